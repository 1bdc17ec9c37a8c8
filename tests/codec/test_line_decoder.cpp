// The line decoder: run lengths and the row write-out on packed rows, and decodeRow over
// small rows whose bitstreams are written with the trees' own codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "decode/changing_elements.hpp"
#include "decode/line_decoder.hpp"
#include "decode/row_write_out.hpp"
#include "entropy/coding_model.hpp"
#include "stream_builder.hpp"
#include "test_support.hpp"

using namespace quib;
using namespace quib::core;
using quib::test::StreamBuilder;

namespace {

using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // [from, to) of 1-pixels

// A packed row of `bytes` bytes with the 1-pixels of spans; pixels past the
// end of the bytes are dropped.
std::vector<std::uint8_t> packed(const Spans& ones, std::size_t bytes) {
    // Pixel 0 is the most significant bit of byte 0, so the span {2, 5} sets 0x20, 0x10 and 0x08
    // and gives 0x38.
    std::vector<std::uint8_t> row(bytes, 0);
    for (const auto& [from, to] : ones) {
        // Callers may name spans that end past the row's bytes: with 3 bytes, {0, 17} also sets
        // the top bit of byte 2, which is how a case describes pixels painted into the last byte.
        for (std::uint32_t p = from; p < to && p / 8 < bytes; ++p) {
            row[p / 8] = static_cast<std::uint8_t>(row[p / 8] | (0x80 >> (p % 8)));
        }
    }
    return row;
}

// Gives a value from 0 to n - 1; n must not be 0, since it is the divisor of the remainder.
std::uint32_t below(std::mt19937& random, std::uint32_t n) {
    return static_cast<std::uint32_t>(random() % n);
}

// There is no bounds check, so byte p / 8 must exist in the row.
int pixel(const std::vector<std::uint8_t>& row, std::uint32_t p) {
    return (row[p / 8] >> (7 - p % 8)) & 1;
}

TEST(RunLength, CountsEqualPixelsUpToTheWidth) {
    struct Case {
        std::vector<std::uint8_t> row;
        std::uint32_t p, width, expected;
    };
    // Each expected value is the number of equal pixels from p on, cut at the width. For 0xE7,
    // bits 11100111, p = 3 stands on the two zeros at 3 and 4, hence 2. For 0x0F 0xFF 0x80 from p
    // = 4 the run takes 4 + 8 + 1 = 13 pixels.
    const Case cases[] = {
        {{0xFF, 0xFF}, 0, 16, 16},
        {{0xFF, 0xFF}, 3, 16, 13},
        {{0xFF, 0xFF, 0xFF}, 0, 12, 12},  // the width cuts a whole byte
        {{0xFF, 0xFF, 0xFF}, 5, 12, 7},
        {{0xFF}, 2, 5, 3},  // the width cuts the first, partial byte
        {{0x00, 0x00}, 0, 10, 10},
        {{0xFF, 0xC0}, 9, 10, 1},
        {{0xF0, 0x0F}, 0, 16, 4},
        {{0xF0, 0x0F}, 4, 16, 8},  // zeros across a byte boundary
        {{0xF0, 0x0F}, 12, 16, 4},
        {{0xE7}, 3, 8, 2},  // ends inside the first, partial byte
        {{0xE7}, 1, 8, 2},
        {{0xAA}, 0, 8, 1},
        {{0xAA}, 7, 8, 1},
        {{0xFE, 0x00}, 7, 16, 9},  // from the last bit of a byte on
        {{0xFF, 0x00}, 0, 9, 8},
        {{0x0F, 0xFF, 0x80}, 4, 24, 13},
        {{0x00, 0x00, 0x3F}, 0, 24, 18},
        {{0x00, 0x00, 0x3F}, 2, 24, 16},
        {{0x00, 0x00, 0x00, 0x00, 0x00}, 0, 40, 40},
        {{0xFF, 0xFF}, 16, 16, 0},  // p at the width
        {{0xFF, 0xFF}, 20, 16, 0},
        {{0xFF}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The first byte is converted to int for the message, because a std::uint8_t would be
        // streamed as a character.
        EXPECT_EQ(runLength(c.row.data(), c.p, c.width), c.expected)
            << "p " << c.p << " width " << c.width << " first byte " << int(c.row[0]);
    }
}

TEST(RunLength, AgreesWithAPixelCountOverRandomRows) {
    // A fixed seed makes a failing round come back the same in the next run.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        // Widths run from 0 to 69, so empty rows and rows that end inside a byte both occur.
        const std::uint32_t width = below(random, 70);
        // The extra byte keeps the buffer non-empty at width 0, and it keeps p inside the buffer
        // for the positions tried past the width.
        std::vector<std::uint8_t> row((width + 7) / 8 + 1);
        // Long runs as well as noise: each byte is 0x00, 0xFF or random.
        for (std::uint8_t& b : row) {
            const std::uint32_t kind = below(random, 3);
            b = kind == 0 ? 0x00 : kind == 1 ? 0xFF : static_cast<std::uint8_t>(random());
        }
        // The last three positions are the width itself and two beyond it. The width test in the
        // loop below stops there before a pixel is read, so the expected run is 0.
        for (std::uint32_t p = 0; p < width + 3; ++p) {
            std::uint32_t n = 0;
            while (p + n < width && pixel(row, p + n) == pixel(row, p)) ++n;
            ASSERT_EQ(runLength(row.data(), p, width), n) << "width " << width << " p " << p;
        }
    }
}

// A row written out from its switches of colour as the line decoder makes
// them: cut at the buffer's end, each in the list and in the scratch. Bytes
// before the last are written whole; the last is ORed into.
void writeSwitches(std::uint8_t* row, std::uint32_t bytesPerLine,
                   const std::vector<std::uint32_t>& switches) {
    // The buffer's size in pixels, the last byte included: 24 for 2 bytes per line. Switches at or
    // past it have nothing left to colour.
    const std::uint32_t limit = 8 * (bytesPerLine + 1);
    // Room for the guard in slot 0, for one entry per switch, and for one slot more.
    std::vector<std::uint32_t> list(switches.size() + 2);
    list[0] = kChangeGuard;
    // The list proper starts behind the guard. What top has become after the loop is given to
    // writeRow as the list's end, next to list.data() + 1 as its start.
    std::uint32_t* top = list.data() + 1;
    std::vector<RowWord> scratch(rowScratchWords(bytesPerLine), 0);
    for (std::uint32_t x : switches) {
        // The list and the scratch must be given the same cut position, as both describe the same
        // row to writeRow. Two switches past the end fall together at the limit: with 2 bytes per
        // line, 24 and 30 both become 24 and paint nothing.
        appendChange(top, std::min(x, limit));
        maskSwitch(scratch.data(), std::min(x, limit));
    }
    writeRow(list.data() + 1, top, scratch.data(), bytesPerLine, row);
    // The scratch has to come back as zeros because a caller goes on to the next row with the same
    // words, as runRowCase does. A failure here returns from this helper alone; the calling test
    // still compares its row.
    for (RowWord t : scratch) ASSERT_EQ(t, 0u) << "scratch left behind";
}

// One span of 1-pixels in a row of 0: the row starts at 1, so three switches.
void paintSpan(std::uint8_t* row, std::uint32_t bytesPerLine, std::uint32_t x0, std::uint32_t x1) {
    // The switch at 0 turns the starting colour to 0, x0 turns it to 1 and x1 back to 0. With x0 =
    // 0 the first two cancel and the row begins in 1; with x0 = x1 the span is empty. x0 must not
    // exceed x1, since the switches are to be ascending.
    writeSwitches(row, bytesPerLine, {0, x0, x1});
}

TEST(RowWriteOut, SetsThePixelsOfASpanWithinTheRowBuffer) {
    struct Case {
        std::uint32_t bytesPerLine;
        // Put into every byte of the buffer before the write. In the 0x81 case the whole bytes
        // lose it, while the last byte still shows it afterwards.
        std::uint8_t before;
        std::uint32_t x0, x1;
        std::vector<std::uint8_t> expected;  // bytesPerLine + 1 bytes
    };
    // A span that leaves the row: 10..19 with 2 bytes per line sets pixels 10 to 15 in byte 1,
    // giving 0x3F, and pixels 16 to 18 in the last byte, giving 0xE0.
    const Case cases[] = {
        {2, 0x00, 5, 5, {0x00, 0x00, 0x00}},
        {2, 0x00, 2, 5, {0x38, 0x00, 0x00}},
        {2, 0x00, 8, 9, {0x00, 0x80, 0x00}},
        {2, 0x00, 6, 10, {0x03, 0xC0, 0x00}},
        {2, 0x00, 0, 16, {0xFF, 0xFF, 0x00}},
        {3, 0x00, 3, 19, {0x1F, 0xFF, 0xE0, 0x00}},
        {4, 0x00, 7, 33, {0x01, 0xFF, 0xFF, 0xFF, 0x80}},
        {2, 0x00, 10, 19, {0x00, 0x3F, 0xE0}},  // past a width of 16, into the last byte
        {2, 0x00, 10, 40, {0x00, 0x3F, 0xFF}},  // cut at the buffer's end
        {2, 0x00, 17, 100, {0x00, 0x00, 0x7F}},
        {2, 0x00, 24, 30, {0x00, 0x00, 0x00}},  // begins at the buffer's end
        {1, 0x00, 0, 0xFFFFFFFF, {0xFF, 0xFF}},
        {2, 0x81, 2, 4, {0x30, 0x00, 0x81}},  // the last byte keeps its 1-pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "bytesPerLine " << c.bytesPerLine << " span " << c.x0 << ".." << c.x1);
        // Four bytes behind the buffer, which must never be written.
        std::vector<std::uint8_t> row(c.bytesPerLine + 1 + 4, 0x00);
        std::fill(row.begin(), row.begin() + c.bytesPerLine + 1, c.before);
        paintSpan(row.data(), c.bytesPerLine, c.x0, c.x1);
        std::vector<std::uint8_t> expected = c.expected;
        // Adds the four bytes behind the buffer as zeros, so that one comparison checks the
        // painted pixels and the untouched bytes together.
        expected.resize(row.size(), 0x00);
        EXPECT_EQ(row, expected);
    }
}

TEST(RowWriteOut, AgreesWithPixelByPixelPaintingOverRandomSwitches) {
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        // Ascending, repeats among them (two at one position cancel), some
        // past the buffer's end; many to a word, or few to a row (written by
        // the words that hold them) in clusters that share words.
        const bool few = round % 2 == 0;
        const std::uint32_t bytesPerLine = 1 + below(random, few ? 700 : 70);
        // In a sparse round the count stays at or below bytesPerLine / 32 + 1, so 700 bytes get at
        // most 22 switches. A dense round puts up to 199 of them into at most 70 bytes.
        std::vector<std::uint32_t> switches(below(random, few ? bytesPerLine / 32 + 2 : 200));
        std::uint32_t centre = 0;
        for (std::uint32_t& x : switches) {
            // Dense rounds draw a new position for every switch. Sparse rounds keep the old centre
            // about two times in three, so that neighbours fall within 24 pixels of each other.
            // The range reaches past the buffer's end, which lies at 8 * bytesPerLine + 8.
            if (!few || below(random, 3) == 0) centre = below(random, 8 * bytesPerLine + 16);
            x = few ? centre + below(random, 24) : centre;
        }
        // Both the write-out and the pixel loop below take the switches in ascending order.
        std::sort(switches.begin(), switches.end());
        std::vector<std::uint8_t> row(bytesPerLine + 1 + 2);
        // The AND of two random values leaves about a quarter of the bits set, so the last byte
        // holds 1-pixels to be kept as well as zeros to be painted over.
        for (std::uint8_t& b : row) b = static_cast<std::uint8_t>(random() & random());
        std::vector<std::uint8_t> expected = row;
        // Just the whole bytes start from 0 in the expectation; the last byte and the two behind
        // the buffer keep their random contents.
        std::fill(expected.begin(), expected.begin() + bytesPerLine, 0);
        std::size_t next = 0;
        int colour = 1;
        for (std::uint32_t p = 0; p < 8 * (bytesPerLine + 1); ++p) {
            // A loop and not a single test, because several switches may share a position: two of
            // them turn the colour and turn it back.
            while (next < switches.size() && switches[next] == p) {
                colour ^= 1;
                ++next;
            }
            // Colour 0 writes nothing, so a 1-pixel already in the last byte stays there even
            // under a run of zeros.
            if (colour != 0)
                expected[p / 8] = static_cast<std::uint8_t>(expected[p / 8] | (0x80 >> (p % 8)));
        }
        writeSwitches(row.data(), bytesPerLine, switches);
        ASSERT_EQ(row, expected) << "bytesPerLine " << bytesPerLine << ", " << switches.size()
                                 << " switches";
    }
}

// What the mode-sequencing fields and the cross-row state hold before the
// first call, so that a step can take its mode without reading bits.
struct Sequencing {
    // V0 steps still owed by a Repeat, counted modulo 2^32. After a Repeat of 0 and two rows of
    // one step, it must hold 0xFFFFFFFE.
    std::uint32_t repeatCount = 0;
    // A step put off at the end of one row that the next row has to begin with. The carried mode
    // has meaning while this is set, and is compared just then.
    bool carryPending = false;
    CodingMode carriedMode = kVR4;
    // The second mode of a pair already read from the stream and not yet carried out. Setting it
    // lets a case start with a chosen mode without spending bits on a pair.
    bool secondPending = false;
    // Compared after the run even when nothing is pending. It also gives the context of the next
    // pair, so a case that ends a pair on VL2 writes the following one with kVL2 as the first
    // argument.
    CodingMode secondMode = kV0;  // the start value
};

// One scripted run for runRowCase: the geometry and state before it, the bits to read, and the row
// and state expected after it. The cases use designated initialisers, which must follow the order
// of declaration, so moving a member here breaks the table.
struct RowCase {
    const char* name;
    std::uint32_t width = 16;
    std::uint32_t bytesPerLine = 2;
    // Decides what a VL mode does when b1 is the row end. Set, the mode is put off to the next
    // row; clear, it acts at once, so VL2 in a row of 16 ends the run at 14. VR1 and Pass are put
    // off there either way.
    bool vlCarry = false;
    // Has to match the last argument of the case's s.run calls, or the stream is written with one
    // escape width and read with another.
    int highEscapeBits = 6;
    Spans reference{};
    Sequencing before{};
    // Null gives an empty stream, for cases whose steps all come from pending or carried modes;
    // the test then expects that no bits were taken.
    void (*stream)(StreamBuilder&) = nullptr;  // the bits, in the order they are read
    // The model, the carry state and the change lists run on from call to call; the row's bytes
    // are refilled before each.
    int rows = 1;                              // calls, each against the same reference
    Result result = Result::ok;                // of the last call; the earlier ones complete
    Spans decoded{};                           // the row of the last call
    Sequencing after{};
    DecodeFault fault = DecodeFault::none;
};

// Written by the test around each decoded row: the driver's last byte and
// bytes that lie behind the row buffer.
constexpr std::uint8_t kLastByte = 0x5A;
constexpr std::uint8_t kBehind = 0x00;
// Enough behind the last byte to show a write past the row buffer in the comparison of whole rows.
constexpr std::size_t kBehindBytes = 4;

// Bits taken so far, while the reader is in its first block (0 before it).
std::size_t bitsTaken(const BitReader& reader) {
    // Nothing has been loaded yet, so nothing can have been taken.
    if (reader.validBytes == 0) return 0;
    // Bytes loaded from the block, in bits, less the bits still held: position 3 with 9 bits held
    // means 24 - 9 = 15 taken.
    return 8 * static_cast<std::size_t>(reader.position) - static_cast<std::size_t>(reader.bits);
}

// Builds the stream, sets the model and the carry state as the case asks, decodes the rows with
// one scratch and one pair of lists, then compares. The row is compared in every outcome; the
// change lists need a completed row, and the sequencing state a run without a fault.
void runRowCase(const RowCase& c) {
    SCOPED_TRACE(c.name);
    StreamBuilder stream;
    if (c.stream != nullptr) c.stream(stream);

    CodingModel model;
    codingModelInit(model);
    quib::test::MemoryBitReader in(stream.bytes(),
                                   static_cast<std::int32_t>(kRowsPerReadBlock * c.bytesPerLine));
    // bitsTaken counts within the first block alone, so the whole stream has to fit in one buffer.
    ASSERT_LT(stream.bits.size(), 8 * static_cast<std::size_t>(in.reader.bufferSize));
    std::vector<RowWord> scratch(rowScratchWords(c.bytesPerLine), 0);
    const RowCoder coder{in.reader, model, scratch.data()};
    // The case's values have to follow codingModelInit, which sets up the fresh model they are
    // meant to change.
    model.repeatCount = c.before.repeatCount;
    model.secondPending = c.before.secondPending;
    model.secondMode = c.before.secondMode;
    CrossRowState cross{c.before.carryPending, c.before.carriedMode};

    std::vector<std::uint8_t> reference = packed(c.reference, c.bytesPerLine + 1);
    // Written after packing, so the pixels beyond the row's bytes are 1 whatever the spans say; in
    // a row of 2 bytes these are pixels 16 to 23.
    reference[c.bytesPerLine] = 0xFF;
    const RowGeometry geometry{c.width, c.bytesPerLine, c.highEscapeBits, c.vlCarry};
    std::vector<std::uint8_t> row(c.bytesPerLine + 1 + kBehindBytes, kBehind);
    quib::test::RowChangeLists lists(reference.data(), c.width);
    Result result = Result::ok;
    for (int call = 0; call < c.rows; ++call) {
        // Left-overs that the decoder has to clear.
        std::fill(row.begin(), row.begin() + c.bytesPerLine, 0xA5);
        // Restored for each call because painting past the row's bytes adds to this byte: without
        // it, the ones of an earlier row would still be there in the next.
        row[c.bytesPerLine] = kLastByte;
        result = decodeRow(lists.referenceList(), row.data(), lists.codingList(), geometry, coder,
                           cross);
        // The last call may be meant to stop, so its result is checked after the loop. An earlier
        // one that does not complete ends the case, since the later rows build on its state.
        if (call + 1 < c.rows) {
            ASSERT_EQ(result, Result::ok) << "call " << call;
        }
    }
    EXPECT_EQ(result, c.result);

    std::vector<std::uint8_t> expected = packed(c.decoded, c.bytesPerLine + 1);
    // The last byte is ORed into, so its old pixels show beside the painted ones. In the VR2 case
    // the span {0, 17} gives 0x80, and the byte must read 0x80 | 0x5A = 0xDA.
    expected[c.bytesPerLine] |= kLastByte;
    expected.resize(row.size(), kBehind);
    EXPECT_EQ(row, expected);
    // A row cut short by a stop has no finished list of changes to hold against its pixels.
    if (result == Result::ok) {
        EXPECT_EQ(lists.written(c.width),
                  quib::test::RowChangeLists::ofPixels(row.data(), c.width));
    }

    EXPECT_EQ(in.reader.fault, c.fault);
    if (c.fault == DecodeFault::none) {
        // Equality catches a decoder that leaves bits unread as well as one that reads too many;
        // the message shows the stream's bits.
        EXPECT_EQ(bitsTaken(in.reader), stream.bits.size()) << stream.bits;
        EXPECT_EQ(model.repeatCount, c.after.repeatCount);
        EXPECT_EQ(cross.carryPending, c.after.carryPending);
        if (c.after.carryPending) {
            EXPECT_EQ(cross.carriedMode, c.after.carriedMode);
        }
        EXPECT_EQ(model.secondPending, c.after.secondPending);
        EXPECT_EQ(model.secondMode, c.after.secondMode);
    }
}

constexpr std::uint32_t kNoRepeat = 0;
// Without a change before the width, b1 is the row end and a single V0 completes the row. The
// cases with several rows use this to make rows and steps count alike.
const Spans kAllOnes{{0, 16}};
// Pixels 0, 1, 4, 5, 8, 9 and 12 to 15 are 1.
const Spans kStripes{{0, 2}, {4, 6}, {8, 10}, {12, 16}};

// A pair is written whole before the runs of its first mode. In the colour 0 case the pending V0
// goes to 4, then the pair (Horizontal, V0) is read, then the runs: zeros up to 6, ones up to 9.
// The waiting V0 fills the rest with 0. Where a Horizontal is itself pending, its runs come first
// in the stream.
const RowCase kRowCases[] = {
    {.name = "first row: pair (V0, V0), and the second V0 is the next row's first step",
     .reference = kAllOnes,
     .stream = [](StreamBuilder& s) { s.pair(4, kV0, kV0); },
     .rows = 2,
     .decoded = kAllOnes,
     .after = {.secondMode = kV0}},
    {.name = "carried VR1 meets b1 = 4, then V0 steps",
     .reference = {{0, 4}, {8, 16}},
     .before = {.carryPending = true, .carriedMode = kVR1},
     .stream = [](StreamBuilder& s) { s.pair(4, kV0, kV0); },
     .decoded = {{0, 5}, {8, 16}},
     .after = {.secondMode = kV0}},
    {.name = "VL2 at the row end without the VL carry stops two short of it",
     .reference = kAllOnes,
     .before = {.secondPending = true, .secondMode = kVL2},
     .stream = [](StreamBuilder& s) { s.pair(kVL2, kV0, kV0); },
     .decoded = {{0, 14}},
     .after = {.secondPending = true, .secondMode = kV0}},
    {.name = "VL2 at the row end with the VL carry is carried, and carried again",
     .vlCarry = true,
     .reference = kAllOnes,
     .before = {.secondPending = true, .secondMode = kVL2},
     .rows = 2,
     .decoded = kAllOnes,
     .after = {.carryPending = true, .carriedMode = kVL2, .secondMode = kVL2}},
    {.name = "VL2 inside the row with the VL carry, then V0 at the row end is not carried",
     .vlCarry = true,
     .reference = {{0, 8}},
     .before = {.secondPending = true, .secondMode = kVL2},
     .stream = [](StreamBuilder& s) { s.pair(kVL2, kV0, kV0); },
     .decoded = {{0, 6}},
     .after = {.secondPending = true, .secondMode = kV0}},
    {.name = "VR1 at the row end is carried without the VL carry",
     .reference = kAllOnes,
     .before = {.secondPending = true, .secondMode = kVR1},
     .decoded = kAllOnes,
     .after = {.carryPending = true, .carriedMode = kVR1, .secondMode = kVR1}},
    {.name = "VR2 near the row end paints into the last byte",
     .reference = {{0, 15}},
     .before = {.secondPending = true, .secondMode = kVR2},
     .decoded = {{0, 17}},
     .after = {.secondMode = kVR2}},
    {.name = "VL3 at b1 = 0 paints nothing and changes the colour",
     .reference = {{1, 16}},
     .before =
         {.carryPending = true, .carriedMode = kVL3, .secondPending = true, .secondMode = kV0},
     .stream = [](StreamBuilder& s) { s.pair(4, kV0, kV0); },
     .decoded = {{1, 16}},
     .after = {.secondPending = true, .secondMode = kV0}},
    {.name = "VL2 left of a change the b1 search had passed: that change is the next b1",
     // Changes at 2, 4, 5, 7: the Horizontal ends at a0 = 3 with b1 = 5, and
     // VL2 turns the colour at 3, left of the change at 4.
     .reference = {{0, 2}, {4, 5}, {7, 16}},
     .before = {.secondPending = true, .secondMode = kHorizontal},
     .stream =
         [](StreamBuilder& s) {
             // The runs set pixel 0 and clear pixels 1 and 2, so a0 = 3 in colour 1. VL2 then puts
             // a1 at 5 - 2 = 3, an empty run that just turns the colour to 0, and the V0 of the
             // same pair must find the change at 4.
             s.run(true, 1, 6).run(false, 2, 6).pair(kHorizontal, kVL2, kV0);
             // Three of these V0 steps go to 5, 7 and the row end at 16; the fourth is left
             // pending. Had the change at 4 been missed, the steps would no longer fit the row.
             s.pair(kV0, kV0, kV0).pair(kV0, kV0, kV0);
         },
     .decoded = {{0, 1}, {4, 5}, {7, 16}},
     .after = {.secondPending = true, .secondMode = kV0}},
    {.name = "Horizontal r1 = 5, r2 = 0: the second run is the rest of the row",
     .reference = kAllOnes,
     .before = {.secondPending = true, .secondMode = kHorizontal},
     .stream = [](StreamBuilder& s) { s.run(true, 5, 6).run(false, 0, 6); },
     .decoded = {{0, 5}},
     .after = {.secondMode = kHorizontal}},
    {.name = "Horizontal in colour 0 takes a 0-run first and paints the second run",
     .reference = {{0, 4}, {8, 16}},
     .before = {.secondPending = true, .secondMode = kV0},
     .stream =
         [](StreamBuilder& s) { s.pair(4, kHorizontal, kV0).run(false, 2, 6).run(true, 3, 6); },
     .decoded = {{0, 4}, {6, 9}},
     .after = {.secondMode = kV0}},
    {.name = "Horizontal run of 40 (low and mid value) is cut at the buffer's end",
     .reference = kAllOnes,
     .before = {.secondPending = true, .secondMode = kHorizontal},
     .stream = [](StreamBuilder& s) { s.run(true, 40, 6).run(false, 0, 6); },
     .decoded = {{0, 24}},
     .after = {.secondMode = kHorizontal}},
    {.name = "Horizontal run of 104 from m = 40 and t = 3",
     .width = 600,
     .bytesPerLine = 75,
     .reference = {{0, 600}},
     .before = {.secondPending = true, .secondMode = kHorizontal},
     .stream = [](StreamBuilder& s) { s.run(true, 104, 6).run(false, 0, 6); },
     .decoded = {{0, 104}},
     .after = {.secondMode = kHorizontal}},
    {.name = "Horizontal run of 513 with 3-bit high escapes",
     .width = 600,
     .bytesPerLine = 75,
     .highEscapeBits = 3,
     .reference = {{0, 600}},
     .before = {.secondPending = true, .secondMode = kHorizontal},
     .stream = [](StreamBuilder& s) { s.run(true, 513, 3).run(false, 0, 3); },
     .decoded = {{0, 513}},
     .after = {.secondMode = kHorizontal}},
    {.name = "Horizontal run of 1100 with 6-bit high escapes",
     .width = 1200,
     .bytesPerLine = 150,
     .reference = {{0, 1200}},
     .before = {.secondPending = true, .secondMode = kHorizontal},
     .stream = [](StreamBuilder& s) { s.run(true, 1100, 6).run(false, 0, 6); },
     .decoded = {{0, 1100}},
     .after = {.secondMode = kHorizontal}},
    {.name = "Repeat 3 and V0 steps after it reproduce the reference",
     .reference = kStripes,
     .before = {.secondPending = true, .secondMode = kRepeat},
     .stream = [](StreamBuilder& s) { s.repeat(3).pair(kRepeat, kV0, kV0).pair(4, kV0, kV0); },
     .decoded = kStripes,
     .after = {.secondMode = kV0}},
    {.name = "the V0 steps of a Repeat go on into the next rows",
     .reference = kAllOnes,
     .before = {.secondPending = true, .secondMode = kRepeat},
     .stream = [](StreamBuilder& s) { s.repeat(3); },
     .rows = 3,
     .decoded = kAllOnes,
     .after = {.repeatCount = kNoRepeat, .secondMode = kRepeat}},
    {.name = "Repeat 0 owes 2^32 V0 steps",
     .reference = kAllOnes,
     .before = {.secondPending = true, .secondMode = kRepeat},
     .stream = [](StreamBuilder& s) { s.repeat(0); },
     .rows = 2,
     .decoded = kAllOnes,
     .after = {.repeatCount = 0xFFFFFFFEu, .secondMode = kRepeat}},
    {.name = "start symbol 188 of PairTrees is Repeat then a Stop",
     .reference = kStripes,
     .stream = [](StreamBuilder& s) { s.pair(4, kRepeat, kStop).repeat(2); },
     .result = Result::stop,
     .decoded = {{0, 2}},
     .after = {.secondMode = kStop}},
    {.name = "Stop as the first mode of a split pair, whose second symbol is read too",
     .reference = kAllOnes,
     .before = {.secondMode = kVR4},
     .stream =
         [](StreamBuilder& s) { s.pair(0, SmallTree::kStartSymbol, SmallTree::kStartSymbol); },
     .result = Result::stop,
     .decoded = {},
     .after = {.secondPending = true, .secondMode = CodingMode{SmallTree::kStartSymbol}}},
    {.name = "Pass at the row end is carried, and carried again",
     .reference = kAllOnes,
     .before = {.secondPending = true, .secondMode = kPass},
     .rows = 2,
     .decoded = kAllOnes,
     .after = {.carryPending = true, .carriedMode = kPass, .secondMode = kPass}},
    {.name = "Pass inside the row moves a0 to b2 and keeps the colour",
     .reference = {{0, 4}, {8, 16}},
     .before =
         {.carryPending = true, .carriedMode = kPass, .secondPending = true, .secondMode = kV0},
     .decoded = kAllOnes,
     .after = {.secondMode = kV0}},
    {.name = "width 13: VR4 after a Horizontal paints three pixels past the width",
     .width = 13,
     .reference = {{0, 12}},
     .before = {.secondPending = true, .secondMode = kHorizontal},
     .stream =
         [](StreamBuilder& s) { s.run(true, 0, 6).run(false, 10, 6).pair(kHorizontal, kVR4, kV0); },
     .decoded = {{10, 16}},
     .after = {.secondPending = true, .secondMode = kV0}},
    {.name = "width 0: every call runs exactly one step",
     .width = 0,
     .reference = kAllOnes,
     .before = {.secondPending = true, .secondMode = kV0},
     .stream = [](StreamBuilder& s) { s.pair(4, kV0, kV0); },
     .rows = 3,
     .decoded = {},
     .after = {.secondMode = kV0}},
    {.name = "data that runs out ends the row with a stop",
     .reference = kAllOnes,
     .result = Result::stop,
     .decoded = {},
     .fault = DecodeFault::outOfData},
};

TEST(DecodeRow, StepsOverSmallRows) {
    // Each case gets a model, reader and lists of its own. A failed ASSERT inside returns from
    // that case only, and the others still run.
    for (const RowCase& c : kRowCases) runRowCase(c);
}

}  // namespace
