// Decodes one row against the row above it, mode by mode.
#pragma once

#include <cstdint>

#include "entropy/decoder_state.hpp"

namespace quib {

// What one image's rows share: decoded once from the header and LoadInfo.
struct RowGeometry {
    std::uint32_t width;
    std::uint32_t bytesPerLine;  // rows are bytesPerLine + 1 bytes
    int highEscapeBits;          // 3 or 6
    bool vlCarry;                // row-end carry-over of the left vertical codes
};

// Kept by the driver across all rows of an image.
struct CrossRowState {
    bool carryPending;
    CodingMode carriedMode;
};

enum class RowResult { complete, stop };

// Pixels of row from p on that equal pixel p, counted no further than width;
// 0 when p >= width.
std::uint32_t runLength(const std::uint8_t* row, std::uint32_t p, std::uint32_t width);

// Sets pixels x0 <= p < x1 of row to 1, cut at the end of its bytesPerLine + 1
// bytes (not at the width).
void paintSpan(std::uint8_t* row, std::uint32_t bytesPerLine, std::uint32_t x0, std::uint32_t x1);

// b1 at the start of a row: position 0 counts as a changing element when its
// pixel is 0, as if a 1-pixel stood before the row.
inline std::uint32_t startB1(const std::uint8_t* referenceRow, std::uint32_t width) {
    return (referenceRow[0] & 0x80) == 0 ? 0 : runLength(referenceRow, 0, width);
}

// b1 after a step: the first changing element of the reference row right of a0
// whose pixel is the opposite of colour, or width.
inline std::uint32_t nextB1(const std::uint8_t* referenceRow, std::uint32_t a0, int colour,
                            std::uint32_t width) {
    const std::uint32_t c = a0 + runLength(referenceRow, a0, width);
    if (c < width &&
        ((referenceRow[c >> 3] >> (7 - (c & 7))) & 1) == static_cast<unsigned>(colour)) {
        return c + runLength(referenceRow, c, width);
    }
    return c;
}

// Ends with a complete row, or with a stop: a Stop mode, or a decode that the
// entropy layer marked as out of data or corrupt.
RowResult decodeRow(const std::uint8_t* referenceRow, std::uint8_t* codingRow,
                    const RowGeometry& geometry, DecoderState& state, CrossRowState& cross);

}  // namespace quib
