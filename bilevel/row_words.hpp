// 64 pixels of a packed row at a time: bit 63 of a word is the first pixel.
#pragma once

#include <cstdint>

#include "entropy/big_endian.hpp"

namespace quib {

// Bytes i to i + 7 of a row whose first `end` bytes may be read (i < end);
// bytes from end on read as 0. Near the end the word is loaded from end - 8
// and shifted, so that no byte at or past end is touched.
inline std::uint64_t loadRowWord(const std::uint8_t* row, std::uint32_t i, std::uint32_t end) {
    if (i + 8 <= end) return loadBigEndian64(row + i);
    if (end >= 8) return loadBigEndian64(row + end - 8) << (8 * (i + 8 - end));
    std::uint64_t w = 0;
    for (std::uint32_t k = i; k < end; ++k)
        w |= static_cast<std::uint64_t>(row[k]) << (56 - 8 * (k - i));
    return w;
}

}  // namespace quib
