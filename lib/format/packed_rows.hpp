// Packed rows: pixel p of a row is bit 7 - p % 8 of byte p / 8 (the most
// significant bit first), and a set bit is a pixel of value 1. Also the byte
// orders the file and the row code use.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quib::core {

// Bytes of a packed row of width pixels.
inline constexpr std::size_t rowBytes(std::uint32_t width) {
    return (static_cast<std::size_t>(width) + 7) / 8;
}

// The bits of a row's last byte that are pixels; all 8 when width is a
// multiple of 8.
inline constexpr std::uint8_t tailMask(std::uint32_t width) {
    return static_cast<std::uint8_t>(0xFF00 >> ((width & 7) == 0 ? 8 : (width & 7)));
}

// Clears the bits past the width in the last byte of a row of rowBytes(width).
inline void clearTail(std::uint8_t* row, std::uint32_t width) {
    if ((width & 7) != 0) row[rowBytes(width) - 1] &= tailMask(width);
}

inline constexpr std::array<std::uint8_t, 8> kBitMasks = {128, 64, 32, 16, 8, 4, 2, 1};
// n high-order 1-bits, n = 0..8.
inline constexpr std::array<std::uint8_t, 9> kHeadMasks = {0,   128, 192, 224, 240,
                                                           248, 252, 254, 255};

inline int rowPixel(const std::uint8_t* row, std::uint32_t p) {
    return (row[p >> 3] & kBitMasks[p & 7]) != 0 ? 1 : 0;
}

// Eight bytes as one number, the first byte most significant. Compilers turn
// these into one load or store and a byte swap.
inline std::uint64_t loadBigEndian64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(p[0]) << 56 | static_cast<std::uint64_t>(p[1]) << 48 |
           static_cast<std::uint64_t>(p[2]) << 40 | static_cast<std::uint64_t>(p[3]) << 32 |
           static_cast<std::uint64_t>(p[4]) << 24 | static_cast<std::uint64_t>(p[5]) << 16 |
           static_cast<std::uint64_t>(p[6]) << 8 | static_cast<std::uint64_t>(p[7]);
}

inline void storeBigEndian64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
        v = __builtin_bswap64(v);
#else
        v = ((v & 0x00000000FFFFFFFFull) << 32) | (v >> 32);
        v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
        v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
#endif
    }
    std::memcpy(p, &v, sizeof v);
}

inline void storeBigEndian32(std::uint8_t* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__) || defined(__clang__)
        v = __builtin_bswap32(v);
#else
        v = (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
#endif
    }
    std::memcpy(p, &v, sizeof v);
}

// The file header's multi-byte fields are little-endian.
inline std::uint16_t loadLittleEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t loadLittleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void storeLittleEndian16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void storeLittleEndian32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// 64 pixels of a row at a time, bit 63 the first: bytes i to i + 7 of a row
// whose first `end` bytes may be read (i < end); bytes from end on read as 0.
// Near the end the word is loaded from end - 8 and shifted, so that no byte at
// or past end is touched.
inline std::uint64_t loadRowWord(const std::uint8_t* row, std::uint32_t i, std::uint32_t end) {
    if (i + 8 <= end) return loadBigEndian64(row + i);
    if (end >= 8) return loadBigEndian64(row + end - 8) << (8 * (i + 8 - end));
    std::uint64_t w = 0;
    for (std::uint32_t k = i; k < end; ++k)
        w |= static_cast<std::uint64_t>(row[k]) << (56 - 8 * (k - i));
    return w;
}

}  // namespace quib::core
