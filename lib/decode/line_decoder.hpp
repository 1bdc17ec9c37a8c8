// Decodes one row against the row above it, mode by mode.
#pragma once

#include <cstdint>

#include "decode/row_write_out.hpp"
#include "entropy/coding_model.hpp"
#include "format/packed_rows.hpp"
#include "format/result.hpp"

namespace quib::core {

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

// Pixels of row from p on that equal pixel p, counted no further than width;
// 0 when p >= width.
std::uint32_t runLength(const std::uint8_t* row, std::uint32_t p, std::uint32_t width);

// What a row decode works with: the image's reader and model, and the
// write-out's scratch (rowScratchWords(bytesPerLine) words of
// bilevel/row_write_out.hpp, all 0 between rows).
struct RowCoder {
    BitReader& reader;
    CodingModel& model;
    RowWord* rowScratch;
};

// Decodes the row below the reference row, given by its changing elements
// (decode/changing_elements.hpp, with 0 in the entry before), into codingRow (bytesPerLine + 1
// bytes; the last byte is only ever ORed into), and writes the decoded row's changing elements to
// codingChanges (changeListEntries(width) entries from codingChanges - 1). ok with a complete
// row, or stop: a Stop mode, or a decode that the entropy layer marked as out of data or corrupt
// (the driver tells which from the reader).
Result decodeRow(const std::uint32_t* referenceChanges, std::uint8_t* codingRow,
                 std::uint32_t* codingChanges, const RowGeometry& geometry, const RowCoder& coder,
                 CrossRowState& cross);

}  // namespace quib::core
