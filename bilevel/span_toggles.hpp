// A row's painted spans as toggle bits.
//
// The spans that the line decoder paints into one row come in increasing order
// and never overlap: each starts at or after a0 and a0 moves to its end (a0 is
// brought back to the width only when the row ends). So a span [x0, x1) can be
// recorded as two flipped bits, at x0 and at x1, and the row is the running
// XOR of those bits from its start: the same pixels as painting, including
// spans that end past the width, at two XORs a span whatever its length.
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

// Flips x0 and x1 when on is kToggleTopBit; nothing when it is 0. limit is the
// buffer's end in pixels.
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
