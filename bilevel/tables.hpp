// Constant tables shared by the row code. Pixel p of a packed row is the bit
// BitMaskTable[p % 8] of byte p / 8; a set bit is a pixel of value 1.
#pragma once

#include <array>
#include <cstdint>

namespace quib {

namespace detail {
constexpr std::array<std::uint8_t, 256> leadingRunTable(bool ones) {
    std::array<std::uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int n = 0;
        while (n < 8 && (((v >> (7 - n)) & 1) != 0) == ones) ++n;
        table[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(n);
    }
    return table;
}
}  // namespace detail

// Equal bits counted from the most significant bit of a byte.
inline constexpr std::array<std::uint8_t, 256> ZeroRunTable = detail::leadingRunTable(false);
inline constexpr std::array<std::uint8_t, 256> OneRunTable = detail::leadingRunTable(true);
inline constexpr std::array<std::uint8_t, 8> BitMaskTable = {128, 64, 32, 16, 8, 4, 2, 1};
// n high-order 1-bits, n = 0..8.
inline constexpr std::array<std::uint8_t, 9> HeadMaskTable = {0,   128, 192, 224, 240,
                                                              248, 252, 254, 255};

inline int rowPixel(const std::uint8_t* row, std::uint32_t p) {
    return (row[p >> 3] & BitMaskTable[p & 7]) != 0 ? 1 : 0;
}

}  // namespace quib
