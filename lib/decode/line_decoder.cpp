#include "decode/line_decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/cpu_clones.hpp"
#include "decode/changing_elements.hpp"
#include "decode/row_write_out.hpp"

namespace quib::core {

// Up to 64 - p % 8 pixels per word: the run's pixels are made 0 bits, so that
// the leading zeros count them; the bits shifted in at the bottom are not
// pixels and are cut off. A long run goes by in whole words of its value.
QUIB_CPU_CLONES std::uint32_t runLength(const std::uint8_t* row, std::uint32_t p,
                                        std::uint32_t width) {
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
        if (n < valid || x >= width) return (x < width ? x : width) - p;
        // x is at a byte now. Eight bytes of the run's value at a time go by
        // with one compare, in memory order: all 0 or all 1 needs no swap.
        std::uint32_t i = x >> 3;
        while (i + 8 <= end) {
            std::uint64_t w8;
            std::memcpy(&w8, row + i, 8);
            if (w8 != flip) break;
            i += 8;
        }
        // A run to the row's last byte ends here: no word starts at end.
        if (i >= end) return width - p;
        x = 8 * i;
    }
}

namespace {

// One horizontal run length from a (low, mid, high) triple of run trees.
QUIB_CPU_CLONES std::uint32_t decodeRun(SmallTree* trees, BitReader& reader, int highEscapeBits) {
    const int m = treeDecode(trees[0], reader, kLowRunEscapeBits);
    treeUpdate(trees[0], m);
    if (m < kLowRunWhole) return static_cast<std::uint32_t>(m);
    const int t = treeDecode(trees[1], reader, kMidRunEscapeBits);
    treeUpdate(trees[1], t);
    if (t < kMidRunWhole) return composeRun(m, t);
    const int v = treeDecode(trees[2], reader, highEscapeBits);
    treeUpdate(trees[2], v);
    return composeRun(m, t, v);
}

}  // namespace

// The mode-sequencing fields and the carry live in locals for the row, so that
// the calls into the trees do not make the compiler reload them at every step;
// they are written back on every exit.
QUIB_CPU_CLONES Result decodeRow(const std::uint32_t* referenceChanges, std::uint8_t* codingRow,
                                 std::uint32_t* codingChanges, const RowGeometry& geometry,
                                 const RowCoder& coder, CrossRowState& cross) {
    const std::uint32_t width = geometry.width;
    const std::uint32_t limit = 8 * (geometry.bytesPerLine + 1);
    BitReader& reader = coder.reader;
    RowWord* const scratch = coder.rowScratch;
    CodingModel& model = coder.model;

    std::uint32_t repeatCount = model.repeatCount;
    bool secondPending = model.secondPending;
    CodingMode currentMode = model.currentMode;
    CodingMode secondMode = model.secondMode;
    bool carryPending = cross.carryPending;
    CodingMode carriedMode = cross.carriedMode;

    std::uint32_t a0 = 0;
    int colour = 1;  // as the row starts
    // b1's entry: the first reference change right of a0 (at or right of it at
    // the row's start) of the parity that changes to the opposite of colour
    // (an entry at an even index changes to 0). Each mode names the first entry
    // that can be the next b1, of the next b1's parity; the search goes on from
    // there two entries at a time.
    const std::uint32_t* b1At = referenceChanges;
    // Every mode sets next before the search reads it; starting at b1 keeps it defined.
    // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
    const std::uint32_t* next = b1At;
    std::uint32_t b1 = *b1At;
    std::uint32_t* changes = codingChanges;
    changes[-1] = kChangeGuard;
    Result result = Result::ok;

    do {
        if (repeatCount != 0) {
            --repeatCount;  // currentMode stays V0 while a count runs
        } else if (carryPending) {
            carryPending = false;
            currentMode = carriedMode;
        } else if (secondPending) {
            secondPending = false;
            currentMode = secondMode;
        } else {
            secondPending = true;
            // A second mode of Stop or above ends the decode when it is
            // taken, so a context is always one of 0..11.
            decodeModePair(model, reader, secondMode, currentMode, secondMode);
        }
        // One test on the common path for a Repeat, a Stop and a fault.
        if (currentMode >= kRepeat || reader.fault != DecodeFault::none) {
            if (currentMode == kRepeat) {
                const int r = treeDecode(model.repeatTree, reader, kRepeatEscapeBits);
                treeUpdate(model.repeatTree, r);
                currentMode = kV0;
                repeatCount = static_cast<std::uint32_t>(r) - 1;  // 0 owes 2^32 steps
            }
            if (currentMode >= kStop || reader.fault != DecodeFault::none) {
                result = Result::stop;
                break;
            }
        }

        const CodingMode mode = currentMode;
        if (mode <= kVL4) {
            // a1 = b1 + V0 - mode for all nine; only a left code can fall
            // before a0 (b1 >= a0 always), and then gives an empty span.
            // In an int: b1 <= width <= kMaxRowWidth.
            const int at = static_cast<int>(b1) + kV0 - mode;
            std::uint32_t a1 = at < static_cast<int>(a0) ? a0 : static_cast<std::uint32_t>(at);
            if (b1 == width) {
                if (mode < kV0) {
                    a1 = width;
                    carryPending = true;
                    carriedMode = mode;
                } else if (geometry.vlCarry) {
                    a1 = width;
                    if (mode != kV0) {
                        carryPending = true;
                        carriedMode = mode;
                    }
                }
            }
            // a1 <= b1 + kMaxVerticalOffset < limit.
            appendChange(changes, a1);
            maskSwitch(scratch, a1);
            colour ^= 1;
            a0 = a1;
            // The colour turned, so the parity did: a left code can leave the
            // change before b1 right of a0 (the one before the list is 0).
            next = b1At[-1] > a0 ? b1At - 1 : b1At + 1;
        } else if (mode == kHorizontal) {
            SmallTree* firstTrees = colour != 0 ? model.oneRunTrees : model.zeroRunTrees;
            SmallTree* secondTrees = colour != 0 ? model.zeroRunTrees : model.oneRunTrees;
            const std::uint32_t r1 = decodeRun(firstTrees, reader, geometry.highEscapeBits);
            std::uint32_t r2 = decodeRun(secondTrees, reader, geometry.highEscapeBits);
            const std::uint32_t a1 = a0 + r1;
            if (r2 == 0) r2 = a1 < width ? width - a1 : 0;  // the rest of the row
            const std::uint32_t a2 = a1 + r2;
            const std::uint32_t c1 = a1 < limit ? a1 : limit;
            const std::uint32_t c2 = a2 < limit ? a2 : limit;
            appendChange(changes, c1);
            appendChange(changes, c2);
            maskSwitch(scratch, c1);
            maskSwitch(scratch, c2);
            a0 = a2;
            next = b1At;
            // Only this mode reads bits in its step.
            if (reader.fault != DecodeFault::none) {
                result = Result::stop;
                break;
            }
        } else {  // Pass
            std::uint32_t b2;
            if (b1 == width) {
                b2 = width;
                carryPending = true;
                carriedMode = kPass;
            } else {
                b2 = b1At[1];
            }
            a0 = b2;
            next = b1At + 2;  // past b2, which is a0
        }
        if (a0 >= width) break;
        b1At = changeAfter(next, a0);
        b1 = *b1At;
    } while (true);

    if (colour != 0) {  // 0 from a0 on
        const std::uint32_t c = a0 < limit ? a0 : limit;
        appendChange(changes, c);
        maskSwitch(scratch, c);
    }
    writeRow(codingChanges, changes, scratch, geometry.bytesPerLine, codingRow);
    codingChanges[-1] = 0;  // as the next row's reference, for the look back
    endChanges(codingChanges, changes, width);
    model.repeatCount = repeatCount;
    model.secondPending = secondPending;
    model.currentMode = currentMode;
    model.secondMode = secondMode;
    cross.carryPending = carryPending;
    cross.carriedMode = carriedMode;
    return result;
}

}  // namespace quib::core
