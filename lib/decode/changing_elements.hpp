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

namespace quib::core {

// Entries of a list of a row of width pixels: at most width changes, while
// the line decoder writes it at most three switches past the width (a last
// step's two and the row's end, which the two ends then replace; the encoder
// reads b2 one entry past the ends, where b1 is width and b2 goes unused), and
// one entry before the list. That entry holds kChangeGuard while the list is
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

// The first entry from `at` on, in steps of two (so of one parity), past x:
// how both directions find b1 (and the encoder a1) from where the last step
// left it. x is below the width, so one of the two ends stops the scan.
inline const std::uint32_t* changeAfter(const std::uint32_t* at, std::uint32_t x) {
    while (*at <= x) at += 2;
    return at;
}

// The list of a packed row of width pixels, from its pixels, into
// changeListEntries(width) - 1 entries from list; reads the row's
// (width + 7) / 8 bytes and no further.
void listChanges(const std::uint8_t* row, std::uint32_t width, std::uint32_t* list);

}  // namespace quib::core
