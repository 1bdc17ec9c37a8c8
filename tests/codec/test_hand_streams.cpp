// Rows decoded from bits written out by hand, from the code tables of fresh
// trees and the changes one escape makes to them, so that these expectations
// owe nothing to the tree code that the decoder itself uses:
//
//   a fresh tree:  start symbol "0", escape "1"; an escaped value follows the
//                  escape as raw bits (4 for the split trees and nibbles,
//                  6 for the low run and repeat trees);
//   a pair tree:   symbol 16 * first + second; its start symbol 188 is the
//                  pair (Repeat, Stop); an escaped pair comes as two nibbles,
//                  high first, through the nibble tree;
//   a tree after one escape of v and its count:  start symbol "1",
//                  escape "00", v "01";
//   a repeat tree's start symbol is the count 64.
//
// The first pair of an image is read in context V0 (4); a pair in context
// VR4 (0) or VL4 (8) comes as two symbols of the split trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "decode/line_decoder.hpp"
#include "decode/row_write_out.hpp"
#include "entropy/coding_model.hpp"
#include "format/bitstream.hpp"
#include "test_support.hpp"

using namespace quib;
using namespace quib::core;

namespace {

using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // [from, to) of 1-pixels

constexpr std::uint32_t kWidth = 16;
constexpr std::uint32_t kBytesPerLine = 2;

std::vector<std::uint8_t> packed(const Spans& ones) {
    std::vector<std::uint8_t> row(kBytesPerLine + 1, 0);
    for (const auto& [from, to] : ones) {
        for (std::uint32_t p = from; p < to; ++p) {
            row[p / 8] = static_cast<std::uint8_t>(row[p / 8] | (0x80 >> (p % 8)));
        }
    }
    return row;
}

struct HandCase {
    const char* name;
    Spans reference;
    std::string bits;  // spaces between codes, for reading only
    Spans decoded;
    std::uint32_t repeatAfter = 0;
    bool secondPendingAfter = false;
    CodingMode secondModeAfter = kV0;
};

const HandCase kHandCases[] = {
    {.name = "(V0, V0): pair escape, nibble 4 escaped, then nibble 4 as '01'",
     .reference = {{0, 16}},
     .bits = "1 1 0100 01",
     .decoded = {{0, 16}},
     .secondPendingAfter = true,
     .secondModeAfter = kV0},
    {.name = "the pair tree's start symbol is (Repeat, Stop); the repeat tree's, 64",
     .reference = {{0, 16}},
     .bits = "0 0",
     .decoded = {{0, 16}},
     .repeatAfter = 63,
     .secondPendingAfter = true,
     .secondModeAfter = kStop},
    {.name = "(VR1, V0): VR1 puts a1 one right of b1 = 8",
     .reference = {{0, 8}},
     .bits = "1 1 0011 00 0100",
     .decoded = {{0, 9}}},
    {.name = "(Horizontal, V0): runs of 5 ones and 3 zeros, then V0 to the end in colour 1",
     .reference = {},
     .bits = "1 1 1001 00 0100 1 000101 1 000011",
     .decoded = {{0, 5}, {8, 16}}},
    {.name = "(Pass, V0): b1 = 0 at a 0 pixel, pass to b2 = 2, then V0 to the end",
     .reference = {{2, 16}},
     .bits = "1 1 1010 00 0100",
     .decoded = {{0, 16}}},
    {.name = "(V0, VR4), then a pair of split context VR4: (V0, V0) from the split trees",
     .reference = {{0, 4}, {10, 16}},
     .bits = "1 1 0100 00 0000 1 0100 1 0100",
     .decoded = {{0, 4}, {14, 16}},
     .secondPendingAfter = true,
     .secondModeAfter = kV0},
};

TEST(HandWrittenStreams, RowsDecodeFromTheCodeTables) {
    for (const HandCase& c : kHandCases) {
        SCOPED_TRACE(c.name);
        std::string bits;
        for (char ch : c.bits) {
            if (ch != ' ') bits += ch;
        }
        CodingModel model;
        codingModelInit(model);
        quib::test::MemoryBitReader in(
            quib::test::bitsToBytes(bits),
            static_cast<std::int32_t>(kRowsPerReadBlock * kBytesPerLine));
        std::vector<RowWord> scratch(rowScratchWords(kBytesPerLine), 0);
        const RowCoder coder{in.reader, model, scratch.data()};
        CrossRowState cross{false, kVR4};
        std::vector<std::uint8_t> reference = packed(c.reference);
        reference[kBytesPerLine] = 0xFF;
        std::vector<std::uint8_t> row(kBytesPerLine + 1, 0xA5);
        row[kBytesPerLine] = 0;
        const RowGeometry geometry{kWidth, kBytesPerLine, 6, false};

        quib::test::RowChangeLists lists(reference.data(), kWidth);

        EXPECT_EQ(decodeRow(lists.referenceList(), row.data(), lists.codingList(), geometry, coder,
                            cross),
                  Result::ok);
        EXPECT_EQ(in.reader.fault, DecodeFault::none);
        EXPECT_EQ(row, packed(c.decoded));
        EXPECT_EQ(lists.written(kWidth), quib::test::RowChangeLists::ofPixels(row.data(), kWidth));
        const std::size_t taken = 8 * static_cast<std::size_t>(in.reader.position) -
                                  static_cast<std::size_t>(in.reader.bits);
        EXPECT_EQ(taken, bits.size());
        EXPECT_EQ(model.repeatCount, c.repeatAfter);
        EXPECT_EQ(model.secondPending, c.secondPendingAfter);
        if (c.secondPendingAfter) {
            EXPECT_EQ(model.secondMode, c.secondModeAfter);
        }
        EXPECT_FALSE(cross.carryPending);
    }
}

}  // namespace
