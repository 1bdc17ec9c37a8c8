#include "bilevel/span_toggles.hpp"

#include <cstring>

#include "format/packed_rows.hpp"
#include "platform/cpu_clones.hpp"

namespace quib {

namespace {

// Each bit becomes the XOR of itself and every bit above it.
inline ToggleWord prefixXor(ToggleWord v) {
    for (std::uint32_t s = 1; s < kToggleBits; s <<= 1) v ^= v >> s;
    return v;
}

inline void storeWord(std::uint8_t* p, ToggleWord v) {
    if constexpr (kToggleBits == 64)
        storeBigEndian64(p, v);
    else
        storeBigEndian32(p, v);
}

// Writes toggle word w of row; carry is all 1 when the last pixel before the
// word is 1, and becomes that of the word's last pixel.
inline void writeWord(ToggleWord* toggles, std::uint32_t w, std::uint8_t* row, ToggleWord& carry) {
    const ToggleWord t = toggles[w];
    if (t == 0) {
        // Inside a span or between spans: the whole word is the carry.
        storeWord(row + sizeof(ToggleWord) * w, carry);
        return;
    }
    const ToggleWord v = prefixXor(t) ^ carry;
    toggles[w] = 0;
    carry = 0 - (v & 1);
    storeWord(row + sizeof(ToggleWord) * w, v);
}

}  // namespace

QUIB_CPU_CLONES void writeToggledRow(ToggleWord* toggles, std::uint32_t bytesPerLine,
                                     std::uint8_t* row) {
    const std::uint32_t fullWords = bytesPerLine / sizeof(ToggleWord);
    ToggleWord carry = 0;
    std::uint32_t w = 0;
    if constexpr (kToggleBits < 64) {
        // Blank stretches go by two words at a time: a carry is all 0 or all
        // 1, the same bytes in either order.
        for (; w + 2 <= fullWords;) {
            if ((toggles[w] | toggles[w + 1]) == 0) {
                const std::uint64_t both = carry != 0 ? ~std::uint64_t{0} : 0;
                std::memcpy(row + sizeof(ToggleWord) * w, &both, sizeof both);
                w += 2;
                continue;
            }
            writeWord(toggles, w, row, carry);
            ++w;
        }
    }
    for (; w < fullWords; ++w) writeWord(toggles, w, row, carry);
    // The word that holds the rest of the row and its last byte.
    const ToggleWord v = prefixXor(toggles[fullWords]) ^ carry;
    toggles[fullWords] = 0;
    // Where a toggle at the buffer's end lands.
    toggles[(bytesPerLine + 1) / sizeof(ToggleWord)] = 0;
    std::uint8_t* tail = row + sizeof(ToggleWord) * fullWords;
    const auto rest = static_cast<std::uint32_t>(bytesPerLine - sizeof(ToggleWord) * fullWords);
    for (std::uint32_t i = 0; i < rest; ++i)
        tail[i] = static_cast<std::uint8_t>(v >> (kToggleBits - 8 - 8 * i));
    tail[rest] |= static_cast<std::uint8_t>(v >> (kToggleBits - 8 - 8 * rest));
}

}  // namespace quib
