// fltLoad and the decode driver through host callbacks over files in memory:
// row pairs and their flags, deliveries, the palette, and every result code.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "core/memory.hpp"
#include "entropy/coding_model.hpp"
#include "format/file_header.hpp"
#include "host/entry_points.hpp"
#include "stream_builder.hpp"
#include "test_support.hpp"

using namespace quib;
using quibtest::MemoryFile;
using quibtest::StreamBuilder;

namespace {

// Words a test does not set hold this pattern, so a word the load leaves alone can be told from
// one it sets to 0. The cast drops the upper half where HostWord has 32 bits.
constexpr HostWord kFiller = static_cast<HostWord>(0xA5A5A5A5A5A5A5A5ull);

using Bytes = std::vector<std::uint8_t>;

// The bitstream starts right after the header, at offset kHeaderBytes, so tests can patch or cut
// the result by byte position. codingFlags and pairFlagWord are the header fields that the cases
// vary.
Bytes imageFile(const StreamBuilder& stream, std::uint8_t codingFlags = 0,
                std::uint16_t pairFlagWord = 0) {
    std::uint8_t header[kHeaderBytes];
    // The header's own width and height are not what the decode goes by.
    serializeFileHeader(FileHeader{kMagic, 999, 999, kHeaderVersion, codingFlags, pairFlagWord},
                        header);
    Bytes file(header, header + kHeaderBytes);
    const Bytes bits = stream.bytes();
    file.insert(file.end(), bits.begin(), bits.end());
    return file;
}

// Rows that are all 1 against the all-1 start row: one V0 step each.
StreamBuilder allOnes(int rows) {
    StreamBuilder s;
    // One call codes two rows, so an odd count still gets a whole pair: allOnes(1) yields the same
    // stream as allOnes(2).
    for (int r = 0; r < rows; r += 2) s.pair(kV0, kV0, kV0);  // each in the context of a V0
    return s;
}

// What one call of the row callback received. The pixels are copied, so they can be compared after
// the load has returned.
struct Delivery {
    HostWord bitmap, info;
    // Holds bytesPerLine + 1 bytes, one more than the line itself.
    Bytes row;
    std::uint32_t flags;
    std::int32_t index;
    HostWord count;
};

// One host call of fltLoad: its LoadInfo, TargetBitmap and request words, the
// file it serves and the rows it receives.
struct Load {
    MemoryFile file;
    std::vector<HostWord> loadInfo = std::vector<HostWord>(LoadInfo::words, kFiller);
    std::vector<HostWord> target = std::vector<HostWord>(TargetBitmap::words, kFiller);
    std::vector<HostWord> request = std::vector<HostWord>(LoadRequest::words, kFiller);
    std::vector<Delivery> rows;

    // The defaults describe a 16-pixel line in exactly 2 bytes, 4 rows high. Tests then change
    // single words in loadInfo or request before run().
    explicit Load(Bytes bytes, std::int32_t height = 4, std::uint32_t width = 16,
                  std::uint32_t bytesPerLine = 2)
        : file(std::move(bytes)) {
        loadInfo[LoadInfo::width] = width;
        // Goes through handleWord because the height is signed; zero and negative heights are
        // among the cases.
        loadInfo[LoadInfo::height] = handleWord(height);
        loadInfo[LoadInfo::bytesPerLine] = bytesPerLine;
        loadInfo[LoadInfo::paletteSize] = 2;
        request[LoadRequest::fileName] = pointerWord("image.quib");
        request[LoadRequest::loadInfo] = pointerWord(loadInfo.data());
        request[LoadRequest::rowCallback] = reinterpret_cast<HostWord>(&onRow);
        // Comes back as the last argument of onRow, which is how the static callback finds its
        // Load.
        request[LoadRequest::callbackData] = pointerWord(this);
        request[LoadRequest::targetBitmap] = 0;  // no bitmap descriptor: no flag 8
        request[LoadRequest::hostIo] = pointerWord(file.hostIo());
    }
    // request holds the addresses of this object, its file and its vectors, so a copy would still
    // point into the source object.
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    ~Load() {
        // The caller owns the palette. The filler means the load did not get as far as writing the
        // word, and 0 means that no palette was created; neither may be passed to fltPaletteFree.
        if (palette() != kFiller && palette() != 0) fltPaletteFree(palette());
    }

    // Must come before run(). Without it the request's targetBitmap word stays 0 and the load sees
    // no descriptor at all, which differs from a descriptor with height 0.
    void targetHeight(std::int32_t height) {
        target[TargetBitmap::height] = handleWord(height);
        request[LoadRequest::targetBitmap] = pointerWord(target.data());
    }
    std::int32_t run() { return fltLoad(request.data()); }
    HostWord palette() const { return loadInfo[LoadInfo::palette]; }

    std::vector<std::pair<std::int32_t, std::uint32_t>> indicesAndFlags() const {
        std::vector<std::pair<std::int32_t, std::uint32_t>> out;
        for (const Delivery& d : rows) out.emplace_back(d.index, d.flags);
        return out;
    }

    // Its signature has to match what fltLoad calls through the rowCallback word, including the
    // calling convention. It returns 0 and the decode goes on to the next row.
    static std::int32_t QUIB_CALL onRow(HostWord bitmap, HostWord info, HostWord row,
                                        HostWord flags, HostWord index, HostWord count,
                                        HostWord data) {
        Load& self = *wordAsPointer<Load>(data);
        // Takes in the byte after the line as well, so the tests also pin down its value. A line
        // of 2 bytes gives 3 here.
        const std::uint32_t bytes = wordAsUint32(self.loadInfo[LoadInfo::bytesPerLine]) + 1;
        const auto* p = wordAsPointer<const std::uint8_t>(row);
        self.rows.push_back(Delivery{bitmap, info, Bytes(p, p + bytes), wordAsUint32(flags),
                                     wordAsInt32(index), count});
        return 0;
    }
};

using IndexFlags = std::vector<std::pair<std::int32_t, std::uint32_t>>;

TEST(FltLoad, DeliversEveryRowWithItsArguments) {
    Load load(imageFile(allOnes(4), 0x20), 4);
    load.targetHeight(4);
    // Taken after the setup, so a later difference comes from the load itself.
    std::vector<HostWord> before = load.loadInfo;
    EXPECT_EQ(load.run(), 1);
    // The first row has flags 7 and the others 3. Row 3 is the last one of a target of height 4,
    // so it gets 8 on top: 3 + 8 = 11.
    EXPECT_EQ(load.indicesAndFlags(), (IndexFlags{{0, 7}, {1, 3}, {2, 3}, {3, 11}}));
    for (const Delivery& d : load.rows) {
        EXPECT_EQ(d.bitmap, pointerWord(load.target.data()));
        EXPECT_EQ(d.info, pointerWord(load.loadInfo.data()));
        EXPECT_EQ(d.count, 1u);
        // The 16 pixels fill the first two bytes; the third is the byte after the line, which is
        // 0xFF too.
        EXPECT_EQ(d.row, (Bytes{0xFF, 0xFF, 0xFF}));
    }
    // Only order and palette are written.
    EXPECT_EQ(load.loadInfo[LoadInfo::order], 0u);
    EXPECT_NE(load.palette(), 0u);
    // Carrying over the two words that may change lets the single comparison below cover every
    // other word of the block.
    before[LoadInfo::order] = load.loadInfo[LoadInfo::order];
    before[LoadInfo::palette] = load.palette();
    EXPECT_EQ(load.loadInfo, before);
    EXPECT_EQ(load.file.opens, 1);
    EXPECT_EQ(load.file.closes, 1);
}

TEST(FltLoad, TheHeadersIdentityIsNotTested) {
    // What fltInfo rejects fltLoad decodes: a wrong magic, byte 20 other than 1.
    Bytes file = imageFile(allOnes(4));
    file[0] = 'X';
    file[20] = 2;
    Load load(file);
    EXPECT_EQ(load.run(), 1);
    EXPECT_EQ(load.rows.size(), 4u);
}

TEST(FltLoad, HeightZeroOrNegativeReadsTheHeaderAndDeliversNothing) {
    // Odd and even negative heights are both tried, so the result cannot hang on rows being
    // decoded in pairs.
    for (std::int32_t height : {0, -1, -2, -7}) {
        SCOPED_TRACE(height);
        Load load(imageFile(allOnes(4), 0x30), height);
        EXPECT_EQ(load.run(), 1);
        EXPECT_TRUE(load.rows.empty());
        EXPECT_EQ(load.file.opens, 1);
        EXPECT_EQ(load.file.closes, 1);
        EXPECT_EQ(load.file.reads, 3);  // the header's three reads, and no bitstream
        EXPECT_EQ(load.loadInfo[LoadInfo::order], 0u);
        // Neither the filler nor 0: the palette word was written and a palette exists, although no
        // row follows.
        EXPECT_NE(load.palette(), kFiller);
        EXPECT_NE(load.palette(), 0u);
    }
}

TEST(FltLoad, HeightOneIsASingleCodedRowWithoutAFlagBit) {
    struct Case {
        std::uint16_t pairFlagWord;
        std::int32_t targetHeight;  // 0: no descriptor
        std::uint32_t flags;
    };
    // With height 1 the only row has index 0, so a target height of 1 turns 7 into 15, while a
    // target height of 2 would need index 1 and leaves 7. The pairFlagWord makes no difference.
    const Case cases[] = {{0, 0, 7}, {2, 0, 7}, {2, 1, 15}, {0, 1, 15}, {0, 2, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "pairFlagWord " << c.pairFlagWord << " target " << c.targetHeight);
        // A flag bit taken in front of the row would misread the pair.
        Load load(imageFile(allOnes(1), 0, c.pairFlagWord), 1);
        if (c.targetHeight != 0) load.targetHeight(c.targetHeight);
        EXPECT_EQ(load.run(), 1);
        EXPECT_EQ(load.indicesAndFlags(), (IndexFlags{{0, c.flags}}));
        ASSERT_EQ(load.rows.size(), 1u);
        EXPECT_EQ(load.rows[0].row, (Bytes{0xFF, 0xFF, 0xFF}));
    }
}

TEST(FltLoad, FlagBitsLeadEveryPairButTheLastSingleRow) {
    // Height 5 and pairFlagWord 2. Pair 0: flag 0, rows 0 and 1 all 1. Pair 1:
    // flag 1, row 3 coded all 0 (two Horizontal steps), row 2 interpolated
    // between rows 1 and 3. Row 4 alone, no flag: a new pair whose Pass paints
    // it all 1 against row 3.
    StreamBuilder s;
    s.flag(false).pair(kV0, kV0, kV0);
    // The first argument is the mode decoded just before, here the V0 that ended row 1; the other
    // two are the modes being coded.
    s.flag(true).pair(kV0, kHorizontal, kHorizontal);
    // Each Horizontal step takes two runs, a run of 1 and then a run of 0, so the two steps need
    // these four calls.
    s.run(true, 0, 6).run(false, 8, 6).run(true, 0, 6).run(false, 0, 6);
    s.pair(kHorizontal, kPass, kV0);
    Load load(imageFile(s, 0, 2), 5);
    load.targetHeight(5);
    EXPECT_EQ(load.run(), 1);
    EXPECT_EQ(load.indicesAndFlags(), (IndexFlags{{0, 7}, {1, 3}, {2, 3}, {3, 3}, {4, 11}}));
    ASSERT_EQ(load.rows.size(), 5u);
    // The byte after the line stays 0xFF even when all 16 pixels of the row are 0.
    const Bytes ones{0xFF, 0xFF, 0xFF}, zeros{0x00, 0x00, 0xFF};
    EXPECT_EQ(load.rows[0].row, ones);
    EXPECT_EQ(load.rows[1].row, ones);
    EXPECT_EQ(load.rows[2].row, ones);  // interpolated, delivered first
    EXPECT_EQ(load.rows[3].row, zeros);
    EXPECT_EQ(load.rows[4].row, ones);
}

TEST(FltLoad, OnlyTheRowAtTheTargetHeightTakesFlag8) {
    const IndexFlags noFlag8{{0, 7}, {1, 3}, {2, 3}, {3, 3}};
    struct Case {
        bool descriptor;
        std::int32_t targetHeight;
        IndexFlags expected;
    };
    // Flag 8 goes to the row whose index is the target height minus 1. Height 2 marks row 1, so 3
    // becomes 11; height 9 would need row 8, which a load of four rows does not have.
    const Case cases[] = {
        {false, 0, noFlag8},
        {true, 0, noFlag8},
        {true, 1, {{0, 15}, {1, 3}, {2, 3}, {3, 3}}},
        {true, 2, {{0, 7}, {1, 11}, {2, 3}, {3, 3}}},
        {true, 4, {{0, 7}, {1, 3}, {2, 3}, {3, 11}}},
        {true, 9, noFlag8},
        {true, -1, noFlag8},
        {true, INT32_MIN, noFlag8},  // its height minus 1 is not a 32-bit value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "descriptor " << c.descriptor << " height " << c.targetHeight);
        Load load(imageFile(allOnes(4)), 4);
        if (c.descriptor) load.targetHeight(c.targetHeight);
        EXPECT_EQ(load.run(), 1);
        EXPECT_EQ(load.indicesAndFlags(), c.expected);
    }
}

TEST(FltLoad, AStopEndsTheDecodeAndTheRowUnderWayIsNotDelivered) {
    struct Case {
        const char* name;
        StreamBuilder stream;
        IndexFlags expected;
    };
    StreamBuilder secondRow;
    // The V0 completes row 0, which is delivered; the stop then stands where row 1 would begin.
    secondRow.pair(kV0, kV0, kStop);
    // Row 1 is VL4 (pixels 0 to 11) and a V0 from a split pair whose second
    // mode, the start symbol, is row 2's first step.
    StreamBuilder thirdRow;
    // The second pair is coded in the context of VL4, the mode before it. Its V0 finishes row 1,
    // so two rows are out before the stop.
    thirdRow.pair(kV0, kV0, kVL4).pair(kVL4, kV0, SmallTree::kStartSymbol);
    const Case cases[] = {
        {"in the second row of a pair", secondRow, {{0, 7}}},
        {"in the first row of the second pair", thirdRow, {{0, 7}, {1, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load load(imageFile(c.stream), 4);
        EXPECT_EQ(load.run(), 0);
        EXPECT_EQ(load.indicesAndFlags(), c.expected);
        EXPECT_EQ(load.file.closes, 1);
    }
}

TEST(FltLoad, DataThatRunsOutEndsTheDecodeAfterTheRowsBeforeIt) {
    // Rows 0 and 1 take the first byte; row 2's pair lies in the byte cut off.
    Bytes cutPair = imageFile(allOnes(4));
    // Makes sure that the stream is two bytes long, so dropping the last one removes the second
    // pair and leaves the first whole.
    ASSERT_EQ(cutPair.size(), kHeaderBytes + 2);
    cutPair.pop_back();
    // A Repeat of 64 makes rows without bits, so the byte holds six flag bits
    // and pair 6's flag is the first bit past the data: that pair's row, which
    // would need no bit of its own, is not delivered.
    StreamBuilder flags;
    flags.flag(false).pair(kV0, kRepeat, kStop).repeat(64);
    for (int pair = 1; pair < 6; ++pair) flags.flag(false);
    // Exactly one full byte: with padding bits after the sixth flag, pair 6 would read one of them
    // as its flag instead of running out.
    ASSERT_EQ(flags.bits.size(), 8u);
    struct Case {
        const char* name;
        Bytes file;
        std::int32_t height;
        std::size_t rows;
    };
    // Height 14 makes seven pairs. The six flags in the byte cover pairs 0 to 5, which is 12 rows,
    // and pair 6 fails at its flag.
    const Case cases[] = {
        {"inside a mode pair", cutPair, 4, 2},
        {"at a flag bit", imageFile(flags, 0, 2), 14, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load load(c.file, c.height);
        // Running out of data gives the same result as a stop code, 0, and the rows already
        // delivered stand.
        EXPECT_EQ(load.run(), 0);
        EXPECT_EQ(load.rows.size(), c.rows);
        EXPECT_EQ(load.file.closes, 1);
    }
}

TEST(FltLoad, PaletteOfTheRequestedSize) {
    using Entry = std::vector<std::uint8_t>;  // red, green, blue, flags
    const Entry black{0, 0, 0, 0}, white{255, 255, 255, 0}, none{0, 0, 0, 0};
    struct Case {
        std::uint32_t paletteSize;
        std::uint8_t codingFlags;
        bool created;
        std::vector<Entry> first;  // the first entries; all later ones are zero
    };
    // Either 0x01 or 0x08 swaps black and white, and 0x0F, with both set, still gives one swap.
    // The upper four bits change nothing. Size 1 keeps just the first colour, and 256 is the
    // largest size that yields a palette.
    const Case cases[] = {
        {2, 0x00, true, {black, white}},  {2, 0x01, true, {white, black}},
        {2, 0x08, true, {white, black}},  {2, 0xF0, true, {black, white}},
        {1, 0x00, true, {black}},         {0, 0x00, true, {}},
        {16, 0x0F, true, {white, black}}, {256, 0x00, true, {black, white}},
        {257, 0x00, false, {}},           {300, 0x00, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "paletteSize " << c.paletteSize << " codingFlags " << int(c.codingFlags));
        Load load(imageFile(allOnes(2), c.codingFlags), 2);
        load.loadInfo[LoadInfo::paletteSize] = c.paletteSize;
        EXPECT_EQ(load.run(), 1);  // the decode goes on either way
        EXPECT_EQ(load.rows.size(), 2u);
        if (!c.created) {
            EXPECT_EQ(load.palette(), 0u);
            continue;
        }
        ASSERT_NE(load.palette(), 0u);
        // Filled with a value that no expected entry contains, so an entry left unwritten shows up
        // as a mismatch.
        std::vector<std::uint8_t> out(4 * 300, 0xEE);
        // Room for 300 entries is offered, but the count returned is the palette's own size.
        ASSERT_EQ(fltPaletteEntries(load.palette(), out.data(), 300), c.paletteSize);
        for (std::uint32_t i = 0; i < c.paletteSize; ++i) {
            const Entry entry(out.begin() + 4 * i, out.begin() + 4 * i + 4);
            EXPECT_EQ(entry, i < c.first.size() ? c.first[i] : none) << "entry " << i;
        }
    }
}

TEST(FltLoad, AFileShorterThanItsHeaderGivesMinus7AndIsClosed) {
    // The sizes end on both sides of the boundaries between the header's reads, up to one byte
    // short of the 24-byte header.
    for (std::size_t size : {0, 3, 4, 10, 21, 22, 23}) {
        SCOPED_TRACE(size);
        Bytes file = imageFile(allOnes(4));
        file.resize(size);
        Load load(file);
        const std::vector<HostWord> before = load.loadInfo;
        EXPECT_EQ(load.run(), -7);
        EXPECT_EQ(load.file.opens, 1);
        EXPECT_EQ(load.file.closes, 1);
        // Order and palette are still untouched, so they are written only once the whole header
        // has been read.
        EXPECT_EQ(load.loadInfo, before);
        EXPECT_TRUE(load.rows.empty());
    }
}

TEST(FltLoad, AFileThatDoesNotOpenGivesMinus14) {
    Load load(imageFile(allOnes(4)));
    load.file.failOpen = 1;
    const std::vector<HostWord> before = load.loadInfo;
    EXPECT_EQ(load.run(), -14);
    EXPECT_EQ(load.file.opens, 1);
    // The failed attempt counts as an open, but it gave no handle, so there is nothing to close.
    EXPECT_EQ(load.file.closes, 0);
    EXPECT_EQ(load.loadInfo, before);
    EXPECT_TRUE(load.rows.empty());
}

TEST(FltLoad, ABadRequestGivesMinus13AndOpensNothing) {
    struct Case {
        const char* name;
        void (*spoil)(Load&);
    };
    // Each entry spoils one word of a request that is otherwise valid. Width 17 is one pixel more
    // than the 16 that fit in 2 bytes.
    const Case cases[] = {
        {"bytesPerLine 0", [](Load& l) { l.loadInfo[LoadInfo::bytesPerLine] = 0; }},
        {"width above 8 x bytesPerLine", [](Load& l) { l.loadInfo[LoadInfo::width] = 17; }},
        {"bytesPerLine 429496730", [](Load& l) { l.loadInfo[LoadInfo::bytesPerLine] = 429496730; }},
        {"bytesPerLine 0xFFFFFFFF",
         [](Load& l) { l.loadInfo[LoadInfo::bytesPerLine] = 0xFFFFFFFF; }},
        {"width 0xFFFFFFFF", [](Load& l) { l.loadInfo[LoadInfo::width] = 0xFFFFFFFF; }},
        {"null LoadInfo", [](Load& l) { l.request[LoadRequest::loadInfo] = 0; }},
        {"null row callback", [](Load& l) { l.request[LoadRequest::rowCallback] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load load(imageFile(allOnes(4)));
        c.spoil(load);
        // Taken after the spoiling, so the comparison shows that the load itself changed nothing.
        const std::vector<HostWord> before = load.loadInfo;
        EXPECT_EQ(load.run(), -13);
        EXPECT_EQ(load.file.opens, 0);
        EXPECT_EQ(load.loadInfo, before);
        EXPECT_TRUE(load.rows.empty());
    }
    EXPECT_EQ(fltLoad(nullptr), -13);
}

TEST(FltLoad, EachAllocationFailingInTurnGivesMinus1AndLeavesNothing) {
    const Bytes file = imageFile(allOnes(4));
    {
        // Without this first load, the count below would include the context's allocations, which
        // later loads on this thread do not repeat, and the failure indices would no longer line
        // up.
        Load warm(file);  // the thread's context exists from here on
        ASSERT_EQ(warm.run(), 1);
    }
    int allocations = 0;
    {
        Load counted(file);
        // The limit is far above what a load needs, so nothing fails and the failer merely counts.
        quibtest::AllocationFailer count(1 << 20);
        ASSERT_EQ(counted.run(), 1);
        allocations = quibtest::AllocationFailer::seen.load();
    }
    ASSERT_GT(allocations, 0);
    int paletteFailures = 0;
    for (int failAt = 0; failAt < allocations; ++failAt) {
        SCOPED_TRACE(testing::Message() << "allocation " << failAt << " of " << allocations);
        // Read before the Load exists and compared after it is destroyed, so a palette that was
        // created has been freed by then.
        const std::int32_t live = platform::memLiveBlocks();
        {
            Load load(file);
            const std::vector<HostWord> before = load.loadInfo;
            std::int32_t result;
            {
                // The inner scope ends the failing before the checks and the follow-up load run.
                quibtest::AllocationFailer fail(failAt);
                result = load.run();
            }
            EXPECT_EQ(load.file.closes, load.file.opens);
            // Which allocation failed is worked out from its effects: no open, an open without a
            // palette, or a palette without rows. The test therefore does not depend on the order
            // of the allocations.
            if (load.file.opens == 0) {
                // The decoder state: nothing is opened or written.
                EXPECT_EQ(result, -1);
                EXPECT_EQ(load.loadInfo, before);
            } else if (load.palette() == 0) {
                // No palette is no error.
                ++paletteFailures;
                EXPECT_EQ(result, 1);
                EXPECT_EQ(load.rows.size(), 4u);
            } else {
                EXPECT_EQ(result, -1);
                EXPECT_TRUE(load.rows.empty());
            }
        }
        EXPECT_EQ(platform::memLiveBlocks(), live);
        // A failed load must not spoil the state kept for this thread: the next one has to deliver
        // all four rows.
        Load next(file);
        EXPECT_EQ(next.run(), 1);
        EXPECT_EQ(next.rows.size(), 4u);
    }
    // Shows that the branch for a missing palette was really taken, and for one allocation only.
    EXPECT_EQ(paletteFailures, 1);
}

}  // namespace
