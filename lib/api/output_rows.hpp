// The decoder's output modes (enum quib_output): a decoded packed row, whose
// set bits are pixels of value 1, in the form a caller asked for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::core {

bool isOutputMode(int mode);

// Writes a row at out from the packed row (width bytes for QUIB_OUTPUT_GREY8,
// rowBytes(width) otherwise). The packed row's bits past the width may be
// anything: in packed modes they are written as 0. whiteFirst is the file's
// polarity (value 0 white).
void writeOutputRow(std::uint8_t* out, const std::uint8_t* packed, std::uint32_t width, int mode,
                    bool whiteFirst);

}  // namespace quib::core
