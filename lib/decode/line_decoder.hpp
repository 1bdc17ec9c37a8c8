// Decodes one row against the row above it, mode by mode.
#pragma once

#include <bit>
#include <cstdint>

#include "decode/row_write_out.hpp"
#include "entropy/coding_model.hpp"
#include "format/packed_rows.hpp"

namespace quib {

// The widest row a decode takes: positions and b1 + kV0 fit an int. (Its two
// change lists alone would take 16 GB.)
inline constexpr std::uint32_t kMaxRowWidth = 0x7FFFFFFF - 16;

// What one image's rows share: decoded once from the header and the row size.
struct RowGeometry {
    std::uint32_t width;         // at most kMaxRowWidth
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

// The b1 search's word: the target's register width, so that a 32-bit build
// shifts and counts in one register rather than in a pair.
using ScanWord = RowWord;
inline constexpr std::uint32_t kScanBits = 8 * sizeof(ScanWord);

// Pixels from byte i of a row on, the first in the top bit, as loadRowWord
// gives them: bytes from end on read as 0 and are not touched.
inline ScanWord loadScanWord(const std::uint8_t* row, std::uint32_t i, std::uint32_t end) {
    if constexpr (kScanBits == 64) {
        return loadRowWord(row, i, end);
    } else {
        auto load = [](const std::uint8_t* p) {
            return static_cast<ScanWord>(p[0]) << 24 | static_cast<ScanWord>(p[1]) << 16 |
                   static_cast<ScanWord>(p[2]) << 8 | static_cast<ScanWord>(p[3]);
        };
        if (i + 4 <= end) return load(row + i);
        if (end >= 4) return load(row + end - 4) << (8 * (i + 4 - end));
        ScanWord w = 0;
        for (std::uint32_t k = i; k < end; ++k)
            w |= static_cast<ScanWord>(row[k]) << (24 - 8 * (k - i));
        return w;
    }
}

// b1 after a step: the first changing element of the reference row right of a0
// whose pixel is the opposite of colour, or width. That is the first x > a0
// with pixel x - 1 equal to colour and pixel x not, found kScanBits - 1 pixel
// pairs at a time: in v a set bit marks a pixel equal to colour, and
// v & ~(v << 1) marks the pairs that leave colour.
inline std::uint32_t nextB1(const std::uint8_t* referenceRow, std::uint32_t a0, int colour,
                            std::uint32_t width) {
    if (a0 + 1 >= width) return width;
    const std::uint32_t end = (width >> 3) + ((width & 7) != 0 ? 1 : 0);
    const ScanWord flip = colour != 0 ? 0 : ~ScanWord{0};
    std::uint32_t y = a0;
    for (;;) {
        const std::uint32_t s = y & 7;
        const ScanWord v =
            static_cast<ScanWord>((loadScanWord(referenceRow, y >> 3, end) ^ flip) << s);
        // The top bit less j holds pixel y + j for j <= kScanBits - 1 - s; a
        // pair needs both of its bits.
        const ScanWord leaving = v & ~(v << 1) & (~ScanWord{0} << (s + 1));
        if (leaving != 0) {
            const std::uint32_t x = y + static_cast<std::uint32_t>(std::countl_zero(leaving)) + 1;
            return x < width ? x : width;
        }
        y += kScanBits - 1 - s;
        if (y + 1 >= width) return width;
    }
}

// What a row decode works with: the image's reader and model, and the
// write-out's scratch (rowScratchWords(bytesPerLine) words of
// bilevel/row_write_out.hpp, all 0 between rows).
struct RowCoder {
    BitReader& reader;
    CodingModel& model;
    RowWord* rowScratch;
};

// Decodes the row below the reference row, given by its changing elements
// (bilevel/changing_elements.hpp, with 0 in the entry before), into codingRow (bytesPerLine + 1
// bytes; the last byte is only ever ORed into), and writes the decoded row's changing elements to
// codingChanges (changeListEntries(width) entries from codingChanges - 1). Ends with a complete
// row, or with a stop: a Stop mode, or a decode that the entropy layer marked as out of data or
// corrupt.
RowResult decodeRow(const std::uint32_t* referenceChanges, std::uint8_t* codingRow,
                    std::uint32_t* codingChanges, const RowGeometry& geometry,
                    const RowCoder& coder, CrossRowState& cross);

}  // namespace quib
