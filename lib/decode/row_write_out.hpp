// A decoded row written out from the positions where its colour switches.
//
// The row starts at 1 and switches colour at each position of its list, up to
// and past the width: the positions of the line decoder's list while it is
// written (bilevel/changing_elements.hpp), ascending, at most the buffer's end
// in pixels, 8 * (bytesPerLine + 1); one at the end switches nothing inside the
// buffer. A switch at x flips pixel x and every pixel after it: in its word,
// the mask of x and the bits after it; after its word, the carry, the word's
// last pixel, which the next word starts from. So the decoder XORs each
// switch's mask into the scratch word of its word as it makes the switch
// (maskSwitch), and the write-out gives each word as its masks XOR the carry,
// with no test; a row with few switches for its words reads only the words
// that hold one, found from the list, and fills the words between.
//
// The words are the target's register width (RowWord, 32 bits in a 32-bit
// build, which would otherwise shift and XOR 64-bit words in register pairs):
// the top bit of word w is pixel kRowWordBits * w. The scratch holds one word
// more than the row needs, for a switch at the buffer's end, and is all 0
// between rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace quib::core {

using RowWord = std::conditional_t<(sizeof(void*) >= 8), std::uint64_t, std::uint32_t>;
inline constexpr std::uint32_t kRowWordBits = 8 * sizeof(RowWord);

// Scratch words for rows of bytesPerLine + 1 bytes.
inline std::size_t rowScratchWords(std::uint32_t bytesPerLine) {
    return (static_cast<std::size_t>(bytesPerLine) + 1) / sizeof(RowWord) + 1;
}

// Flips pixel x and every pixel after it in its word: x at most the buffer's
// end in pixels.
inline void maskSwitch(RowWord* scratch, std::uint32_t x) {
    scratch[x / kRowWordBits] ^= ~RowWord{0} >> (x % kRowWordBits);
}

// Writes the row whose switches [first, end) (ascending) maskSwitch has put in
// the scratch into bytes 0 to bytesPerLine - 1 of row, ORs its last byte into
// row[bytesPerLine] (a byte the decoder never clears), and leaves the scratch
// all 0. Two switches at one position may both be in the scratch and neither
// in the list.
void writeRow(const std::uint32_t* first, const std::uint32_t* end, RowWord* scratch,
              std::uint32_t bytesPerLine, std::uint8_t* row);

}  // namespace quib::core
