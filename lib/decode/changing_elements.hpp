// A row's changing elements: the ascending positions x < width at which pixel
// x differs from pixel x - 1, with a 1-pixel taken to stand before the row,
// then width twice. An entry at an even index is a change to 0, one at an odd
// index a change to 1. The line decoder finds b1 and b2 in the reference row's
// list instead of scanning its pixels, and writes the list of the row it
// decodes as it goes: the positions where the colour of the spans it makes
// switches, which the next row takes as its reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib {

// Entries of a list of a row of width pixels: at most width changes, while
// the line decoder writes it at most three switches past the width (a last
// step's two and the row's end, which the two ends then replace), and one
// entry before the list. That entry holds kChangeGuard while the list is
// written, and 0 in a reference list, so that a look back from its first
// entry finds no change right of a0.
inline std::size_t changeListEntries(std::uint32_t width) {
    return static_cast<std::size_t>(width) + 4;
}

// In the entry before a list being written: no position equals it.
inline constexpr std::uint32_t kChangeGuard = 0xFFFFFFFF;

// Adds a switch of colour at x to a list being written, top its end: the
// positions come in non-decreasing order, and two switches at one position
// cancel. While the line decoder writes a list it holds the positions past the
// width too (up to the row buffer's end, for the write-out).
inline void appendChange(std::uint32_t*& top, std::uint32_t x) {
    const bool cancels = top[-1] == x;
    *top = x;
    top += cancels ? -1 : 1;
}

// Ends a list written by appendChange from first to top: the positions at and
// past width go (they all lie after the row's last change), and the two ends
// follow.
inline void endChanges(const std::uint32_t* first, std::uint32_t* top, std::uint32_t width) {
    while (top != first && top[-1] >= width) --top;
    top[0] = width;
    top[1] = width;
}

// The list of a packed row, from its pixels.
void listChanges(const std::uint8_t* row, std::uint32_t width, std::uint32_t* list);

}  // namespace quib
