// What every operation of the codec gives. Each boundary (the host's result
// codes, the C API's codes, the C++ API's errors) maps it once.
#pragma once

#include <cstdint>

namespace quib::core {

enum class Result : std::int8_t {
    ok = 0,
    done,         // a decode gave its last row
    stop,         // a Stop code ended the decode before its last row
    outOfData,    // the data ended before the last row
    readFailed,   // a read failed before the last row
    corrupt,      // the bitstream cannot be decoded
    shortHeader,  // fewer than 24 bytes
    outOfMemory,
    badArgument,
    runTooLong,   // an image has a run no code of the format can express
    writeFailed,  // the output did not take the encoder's bytes
};

}  // namespace quib::core
