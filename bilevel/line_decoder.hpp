// Decodes one row against the row above it, mode by mode.
#pragma once

#include <bit>
#include <cstdint>

#include "entropy/coding_model.hpp"
#include "format/packed_rows.hpp"

namespace quib {

// What one image's rows share: decoded once from the header and the row size.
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

// b1 at the start of a row: position 0 counts as a changing element when its
// pixel is 0, as if a 1-pixel stood before the row.
inline std::uint32_t startB1(const std::uint8_t* referenceRow, std::uint32_t width) {
    return (referenceRow[0] & 0x80) == 0 ? 0 : runLength(referenceRow, 0, width);
}

// b1 after a step: the first changing element of the reference row right of a0
// whose pixel is the opposite of colour, or width. That is the first x > a0
// with pixel x - 1 equal to colour and pixel x not, found 63 pixel pairs at a
// time: in v a set bit marks a pixel equal to colour, and v & ~(v << 1) marks
// the pairs that leave colour.
inline std::uint32_t nextB1(const std::uint8_t* referenceRow, std::uint32_t a0, int colour,
                            std::uint32_t width) {
    if (a0 + 1 >= width) return width;
    const std::uint32_t end = (width >> 3) + ((width & 7) != 0 ? 1 : 0);
    const std::uint64_t flip = colour != 0 ? 0 : ~std::uint64_t{0};
    std::uint32_t y = a0;
    for (;;) {
        const std::uint32_t s = y & 7;
        const std::uint64_t v = (loadRowWord(referenceRow, y >> 3, end) ^ flip) << s;
        // Bit 63 - j holds pixel y + j for j <= 63 - s; a pair needs both of its bits.
        const std::uint64_t leaving = v & ~(v << 1) & (~std::uint64_t{0} << (s + 1));
        if (leaving != 0) {
            const std::uint32_t x = y + static_cast<std::uint32_t>(std::countl_zero(leaving)) + 1;
            return x < width ? x : width;
        }
        y += 63 - s;
        if (y + 1 >= width) return width;
    }
}

// What a row decode works with: the image's reader and model, and the span
// toggles (spanToggleWords(bytesPerLine) words of bilevel/span_toggles.hpp,
// all 0 between rows).
struct RowCoder {
    BitReader& reader;
    CodingModel& model;
    std::uint64_t* spanToggles;
};

// Decodes the row below referenceRow into codingRow (bytesPerLine + 1 bytes
// each; the last byte of codingRow is only ever ORed into). Ends with a
// complete row, or with a stop: a Stop mode, or a decode that the entropy
// layer marked as out of data or corrupt.
RowResult decodeRow(const std::uint8_t* referenceRow, std::uint8_t* codingRow,
                    const RowGeometry& geometry, const RowCoder& coder, CrossRowState& cross);

}  // namespace quib
