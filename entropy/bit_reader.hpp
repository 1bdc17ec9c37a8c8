// Bits of the bitstream behind the file header, most significant bit of each
// byte first, read through the thread's read callback in blocks of a fixed
// size (five rows' worth of bytes).
//
// The reader knows how many bytes of its current block are real data. When a
// bit is needed from past them it marks the decode as out of data and gives 0
// bits from then on; the line decoder and driver end such a decode like a stop.
// The check costs nothing on the common path: it is made only when the reader
// moves on to a new byte.
#pragma once

#include <cstdint>

#include "filter/host_records.hpp"

namespace quib {

// Why a decode was ended early by its entropy layer. The first mark stays.
enum class DecodeFault : std::uint8_t {
    none = 0,
    outOfData,  // a bit was needed from past the end of the data
    corrupt,    // an escape brought a value its tree cannot take
};

struct BitReader {
    std::uint8_t* buffer;
    std::uint8_t mask;  // current bit within buffer[position]; 0 before the first bit
    std::int32_t position;
    std::int32_t bufferSize;
    HostWord file;
    std::int32_t validBytes;  // bytes of the current block that the refill supplied
    DecodeFault fault;
};

void resetBitReader(BitReader& reader);

// Moves to the next byte, refilling at the end of the block. Gives false (and
// marks the fault) when that byte is not real data.
bool advanceBitReader(BitReader& reader);

inline void markFault(BitReader& reader, DecodeFault fault) {
    if (reader.fault == DecodeFault::none) reader.fault = fault;
}

inline int readBit(BitReader& reader) {
    reader.mask = static_cast<std::uint8_t>(reader.mask >> 1);
    if (reader.mask == 0 && !advanceBitReader(reader)) return 0;
    return (reader.buffer[reader.position] & reader.mask) != 0 ? 1 : 0;
}

inline int readBits(BitReader& reader, int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) value = (value << 1) | readBit(reader);
    return value;
}

}  // namespace quib
