#include "decode/changing_elements.hpp"

#include <bit>
#include <cstring>

#include "core/cpu_clones.hpp"
#include "format/packed_rows.hpp"

namespace quib::core {

namespace {

std::uint64_t toBigEndian(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
    return v;
}

// Appends base + j for every set bit of diff, bit 63 - j standing for pixel base + j.
inline std::uint32_t* appendChanges(std::uint32_t* out, std::uint32_t base, std::uint64_t diff) {
    while (diff != 0) {
        const int j = __builtin_clzll(diff);
        *out++ = base + static_cast<std::uint32_t>(j);
        diff &= ~(std::uint64_t{1} << (63 - j));
    }
    return out;
}

}  // namespace

// A word of 64 pixels at a time: bit 63 - j of word ^ (word >> 1, the pixel
// before it on top) is set where pixel base + j differs from the one before.
QUIB_CPU_CLONES void listChanges(const std::uint8_t* row, std::uint32_t width,
                                 std::uint32_t* list) {
    std::uint32_t* out = list;
    std::uint64_t previous = 1;  // the pixel before the word
    std::uint32_t base = 0;
    for (; width - base >= 64; base += 64) {
        std::uint64_t word;
        std::memcpy(&word, row + base / 8, sizeof word);
        // A word of the pixel before it throughout holds no change: the common
        // case of blank stretches, told before any byte order.
        if (word == 0 - previous) continue;
        word = toBigEndian(word);
        out = appendChanges(out, base, word ^ ((word >> 1) | (previous << 63)));
        previous = word & 1;
    }
    if (base < width) {
        // The row's last bytes alone: the bits past them read as 0 and are cut.
        const std::uint64_t word =
            loadRowWord(row, base / 8, static_cast<std::uint32_t>(rowBytes(width)));
        const std::uint64_t diff = word ^ ((word >> 1) | (previous << 63));
        out = appendChanges(out, base, diff & ~(~std::uint64_t{0} >> (width - base)));
    }
    out[0] = width;
    out[1] = width;
}

}  // namespace quib::core
