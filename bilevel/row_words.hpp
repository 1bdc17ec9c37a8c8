// 64 pixels of a packed row at a time: bit 63 of a word is the first pixel.
#pragma once

#include <cstdint>

namespace quib {

inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
    // Compilers turn this into one load and a byte swap.
    return static_cast<std::uint64_t>(p[0]) << 56 | static_cast<std::uint64_t>(p[1]) << 48 |
           static_cast<std::uint64_t>(p[2]) << 40 | static_cast<std::uint64_t>(p[3]) << 32 |
           static_cast<std::uint64_t>(p[4]) << 24 | static_cast<std::uint64_t>(p[5]) << 16 |
           static_cast<std::uint64_t>(p[6]) << 8 | static_cast<std::uint64_t>(p[7]);
}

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
