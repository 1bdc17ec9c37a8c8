// Eight bytes as one number, the first byte most significant.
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

}  // namespace quib
