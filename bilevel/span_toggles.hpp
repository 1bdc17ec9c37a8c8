// A row's pixels as toggle bits.
//
// The row is the running XOR of the bits from its start, from 0: a bit at x
// flips pixel x and every pixel after it. A span [x0, x1) of 1-pixels is two
// bits, at x0 and at x1, whatever its length. The line decoder sets one bit at
// each position where the colour of its spans switches (they come in
// increasing order and never overlap), one at 0 for the 1 it starts with, and
// at the row's end one at a0 when the colour there is 1: the pixels are those
// of painting each span of 1 and leaving the rest 0, up to and past the width.
// Positions are cut at the end of the row buffer, 8 * (bytesPerLine + 1), so a
// span that runs past it stays open to the buffer's end.
//
// The words are the target's register width (ToggleWord, 32 bits in a 32-bit
// build, which would otherwise shift and XOR 64-bit words in register pairs):
// the top bit of word w is pixel kToggleBits * w. They hold one toggle word
// more than the row needs, for a toggle at the buffer's end, and are all 0
// between rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quib {

using ToggleWord = std::conditional_t<(sizeof(void*) >= 8), std::uint64_t, std::uint32_t>;
inline constexpr std::uint32_t kToggleBits = 8 * sizeof(ToggleWord);

// Toggle words for rows of bytesPerLine + 1 bytes.
inline std::size_t spanToggleWords(std::uint32_t bytesPerLine) {
    return (static_cast<std::size_t>(bytesPerLine) + 1) / sizeof(ToggleWord) + 1;
}

inline constexpr ToggleWord kToggleTopBit = ToggleWord{1} << (kToggleBits - 1);

// Flips the bit of x. limit is the buffer's end in pixels.
inline void toggleAt(ToggleWord* toggles, std::uint32_t limit, std::uint32_t x) {
    x = x < limit ? x : limit;
    toggles[x / kToggleBits] ^= kToggleTopBit >> (x % kToggleBits);
}

// Flips x0 and x1 when on is kToggleTopBit; nothing when it is 0.
inline void toggleSpan(ToggleWord* toggles, std::uint32_t limit, std::uint32_t x0, std::uint32_t x1,
                       ToggleWord on) {
    x0 = x0 < limit ? x0 : limit;
    x1 = x1 < limit ? x1 : limit;
    toggles[x0 / kToggleBits] ^= on >> (x0 % kToggleBits);
    toggles[x1 / kToggleBits] ^= on >> (x1 % kToggleBits);
}

// Writes the row the toggles describe into bytes 0 to bytesPerLine - 1 of row,
// ORs its last byte into row[bytesPerLine] (a byte the decoder never clears),
// and leaves the toggles all 0.
void writeToggledRow(ToggleWord* toggles, std::uint32_t bytesPerLine, std::uint8_t* row);

}  // namespace quib
