/*
 * Rebuilds one row of packed pixels, leftmost pixel in the top bit, from coding modes that refer
 * to a reference row. decodeRow moves a0 from left to right until the width is reached, with b1 as
 * the matching position in the reference; runLength measures runs there, decodeRun reads run
 * lengths from the data, and paintSpan sets the one runs in a cleared row. Repeats, the second
 * mode of a pair and carried modes outlive a row, so rows have to be decoded in order with the
 * same state and cross.
 */
#include "bilevel/line_decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bilevel/tables.hpp"

namespace quib {

// Up to 64 - p % 8 pixels per word: the run's pixels are made 0 bits, so that
// the leading zeros count them; the bits shifted in at the bottom are not
// pixels and are cut off.
std::uint32_t runLength(const std::uint8_t* row, std::uint32_t p, std::uint32_t width) {
    if (p >= width) return 0;
    const std::uint32_t end = (width >> 3) + ((width & 7) != 0 ? 1 : 0);
    const std::uint64_t flip = rowPixel(row, p) != 0 ? ~std::uint64_t{0} : 0;
    std::uint32_t x = p;
    for (;;) {
        const std::uint32_t s = x & 7;
        const std::uint64_t w = (loadRowWord(row, x >> 3, end) ^ flip) << s;
        const std::uint32_t valid = 64 - s;
        const auto zeros = static_cast<std::uint32_t>(std::countl_zero(w));
        const std::uint32_t n = zeros < valid ? zeros : valid;
        x += n;
        // Padding bits of the last byte may match the run, so x is cut to width: with width 10 and
        // p = 8 the result is at most 2.
        if (n < valid || x >= width) return (x < width ? x : width) - p;
    }
}

void paintSpan(std::uint8_t* row, std::uint32_t bytesPerLine, std::uint32_t x0, std::uint32_t x1) {
    const std::uint64_t limit = 8 * (static_cast<std::uint64_t>(bytesPerLine) + 1);
    if (x1 > limit) x1 = static_cast<std::uint32_t>(limit);
    if (x1 <= x0) return;
    // For x0 = 3 and x1 = 20 the 17 pixels split into 5 in the first byte, one full byte and 4
    // through HeadMaskTable[4].
    std::uint32_t n = x1 - x0;
    std::uint8_t* byte = row + (x0 >> 3);
    const std::uint32_t s = x0 & 7;
    if (s != 0) {
        if (n < 8 - s) {
            *byte |= static_cast<std::uint8_t>(HeadMaskTable[n] >> s);
            return;
        }
        *byte++ |= static_cast<std::uint8_t>(0xFF >> s);
        n -= 8 - s;
    }
    std::memset(byte, 0xFF, n >> 3);
    byte += n >> 3;
    if ((n & 7) != 0) *byte |= HeadMaskTable[n & 7];
}

namespace {

// One horizontal run length from a (low, mid, high) triple of run trees.
std::uint32_t decodeRun(SmallTree* const trees[3], BitReader& reader, int highEscapeBits) {
    // Each further symbol is read only when the one before is too large to end the run. m = 37 and
    // t = 3 give 37 + 96 - 32 = 101; m = 37, t = 18 and v = 2 give 37 + 576 + 1024 - 544 = 1093.
    const int m = treeDecode(*trees[0], reader, kLowRunEscapeBits);
    treeUpdate(*trees[0], m);
    if (m <= 31) return static_cast<std::uint32_t>(m);
    const int t = treeDecode(*trees[1], reader, kMidRunEscapeBits);
    treeUpdate(*trees[1], t);
    if (t <= 15) return static_cast<std::uint32_t>(m + 32 * t - 32);
    const int v = treeDecode(*trees[2], reader, highEscapeBits);
    treeUpdate(*trees[2], v);
    return static_cast<std::uint32_t>(m + 32 * t + 512 * v - 544);
}

}  // namespace

RowResult decodeRow(const std::uint8_t* referenceRow, std::uint8_t* codingRow,
                    const RowGeometry& geometry, DecoderState& state, CrossRowState& cross) {
    const std::uint32_t width = geometry.width;
    std::memset(codingRow, 0, geometry.bytesPerLine);

    std::uint32_t a0 = 0;
    int colour = 1;
    std::uint32_t b1 = startB1(referenceRow, width);

    do {
        // The order counts: a running repeat goes first, then a mode carried from the previous
        // row, then the second of a pair, and only then is a new pair read.
        if (state.repeatCount != 0) {
            --state.repeatCount;  // currentMode stays V0 while a count runs
        } else if (cross.carryPending) {
            cross.carryPending = false;
            state.currentMode = cross.carriedMode;
        } else if (state.secondPending) {
            state.secondPending = false;
            state.currentMode = state.secondMode;
        } else {
            state.secondPending = true;
            decodeModePair(state, state.secondMode, state.currentMode, state.secondMode);
        }
        if (state.currentMode == kRepeat) {
            const int r = treeDecode(*state.repeatTree, state.reader, kRepeatEscapeBits);
            treeUpdate(*state.repeatTree, r);
            state.currentMode = kV0;
            // This step is itself the first V0 of the count, so a count of 3 leaves 2 to go.
            state.repeatCount = static_cast<std::uint32_t>(r) - 1;  // 0 owes 2^32 steps
        }
        if (state.currentMode >= kStop || state.reader.fault != DecodeFault::none) {
            return RowResult::stop;
        }

        const CodingMode mode = state.currentMode;
        if (mode <= kVR1) {
            std::uint32_t a1;
            if (b1 == width) {
                a1 = width;
                // At the row end there is no room for the shift, so the run is cut at width and
                // the mode is used again as the first step of the next row.
                cross.carryPending = true;
                cross.carriedMode = mode;
            } else {
                a1 = b1 + 4 - static_cast<std::uint32_t>(mode);
            }
            if (colour != 0) paintSpan(codingRow, geometry.bytesPerLine, a0, a1);
            colour = 1 - colour;
            a0 = a1;
        } else if (mode <= kVL4) {
            std::uint32_t a1;
            if (b1 == width && geometry.vlCarry) {
                a1 = width;
                if (mode != kV0) {
                    cross.carryPending = true;
                    cross.carriedMode = mode;
                }
            } else {
                // Signed, because the shift may go left of a0 or even of 0: a0 = 10, b1 = 11 and a
                // shift of 3 give 8, which is raised to 10, an empty run.
                const std::int64_t at = static_cast<std::int64_t>(b1) - (mode - kV0);
                a1 = at < static_cast<std::int64_t>(a0) ? a0 : static_cast<std::uint32_t>(at);
            }
            if (colour != 0) paintSpan(codingRow, geometry.bytesPerLine, a0, a1);
            colour = 1 - colour;
            a0 = a1;
        } else if (mode == kHorizontal) {
            // The first run has the current colour and the second the other, so colour is the same
            // again after both.
            SmallTree* const* firstTrees = colour != 0 ? state.oneRunTrees : state.zeroRunTrees;
            SmallTree* const* secondTrees = colour != 0 ? state.zeroRunTrees : state.oneRunTrees;
            const std::uint32_t r1 = decodeRun(firstTrees, state.reader, geometry.highEscapeBits);
            std::uint32_t r2 = decodeRun(secondTrees, state.reader, geometry.highEscapeBits);
            const std::uint32_t a1 = a0 + r1;
            if (r2 == 0) r2 = a1 < width ? width - a1 : 0;  // the rest of the row
            const std::uint32_t a2 = a1 + r2;
            if (colour != 0)
                paintSpan(codingRow, geometry.bytesPerLine, a0, a1);
            else
                paintSpan(codingRow, geometry.bytesPerLine, a1, a2);
            a0 = a2;
        } else {  // Pass
            std::uint32_t b2;
            if (b1 == width) {
                b2 = width;
                cross.carryPending = true;
                cross.carriedMode = kPass;
            } else {
                b2 = b1 + runLength(referenceRow, b1, width);
            }
            if (colour != 0) paintSpan(codingRow, geometry.bytesPerLine, a0, b2);
            // colour stays as it is, so the next mode continues the same run from b2.
            a0 = b2;
        }
        // A right shift or a horizontal run may pass the edge; the cut keeps a0 within the row for
        // nextB1.
        if (a0 > width) a0 = width;
        if (state.reader.fault != DecodeFault::none) return RowResult::stop;

        b1 = nextB1(referenceRow, a0, colour, width);
    } while (a0 < width);
    return RowResult::complete;
}

}  // namespace quib
