// fltLoad and the decode driver through host callbacks over files in memory:
// row pairs and their flags, deliveries, the palette, every result code, and
// each allocation of the image decoder, of fltLoad and of the C API's decoder
// and encoder failing in turn.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.hpp"
#include "data_dirs.hpp"
#include "decode/image_decoder.hpp"
#include "encode/encoder.hpp"
#include "entropy/coding_model.hpp"
#include "files.hpp"
#include "format/file_header.hpp"
#include "host/entry_points.hpp"
#include "images.hpp"
#include "quib/quib.h"
#include "stream_builder.hpp"
#include "test_support.hpp"

using namespace quib;
using namespace quib::core;
using quib::test::MemoryFile;
using quib::test::StreamBuilder;

namespace {

constexpr HostWord kFiller = static_cast<HostWord>(0xA5A5A5A5A5A5A5A5ull);

using Bytes = std::vector<std::uint8_t>;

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
    for (int r = 0; r < rows; r += 2) s.pair(kV0, kV0, kV0);  // each in the context of a V0
    return s;
}

struct Delivery {
    HostWord bitmap, info;
    Bytes row;
    std::uint32_t flags;
    std::int32_t index;
    HostWord count;
};

// One host call of fltLoad: its LoadInfo, TargetBitmap and request words, the
// file it serves and the rows it receives.
struct Load {
    MemoryFile file;
    std::vector<HostWord> loadInfo = std::vector<HostWord>(LoadInfo::kWords, kFiller);
    std::vector<HostWord> target = std::vector<HostWord>(TargetBitmap::kWords, kFiller);
    std::vector<HostWord> request = std::vector<HostWord>(LoadRequest::kWords, kFiller);
    std::vector<Delivery> rows;

    explicit Load(Bytes bytes, std::int32_t height = 4, std::uint32_t width = 16,
                  std::uint32_t bytesPerLine = 2)
        : file(std::move(bytes)) {
        loadInfo[LoadInfo::kWidth] = width;
        loadInfo[LoadInfo::kHeight] = handleWord(height);
        loadInfo[LoadInfo::kBytesPerLine] = bytesPerLine;
        loadInfo[LoadInfo::kPaletteSize] = 2;
        request[LoadRequest::kFileName] = pointerWord("image.quib");
        request[LoadRequest::kLoadInfo] = pointerWord(loadInfo.data());
        request[LoadRequest::kRowCallback] = reinterpret_cast<HostWord>(&onRow);
        request[LoadRequest::kCallbackData] = pointerWord(this);
        request[LoadRequest::kTargetBitmap] = 0;  // no bitmap descriptor: no flag 8
        request[LoadRequest::kHostIo] = pointerWord(file.hostIo());
    }
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;
    ~Load() {
        if (palette() != kFiller && palette() != 0) fltPaletteFree(palette());
    }

    void targetHeight(std::int32_t height) {
        target[TargetBitmap::kHeight] = handleWord(height);
        request[LoadRequest::kTargetBitmap] = pointerWord(target.data());
    }
    std::int32_t run() { return fltLoad(request.data()); }
    HostWord palette() const { return loadInfo[LoadInfo::kPalette]; }

    std::vector<std::pair<std::int32_t, std::uint32_t>> indicesAndFlags() const {
        std::vector<std::pair<std::int32_t, std::uint32_t>> out;
        for (const Delivery& d : rows) out.emplace_back(d.index, d.flags);
        return out;
    }

    static std::int32_t QUIB_CALL onRow(HostWord bitmap, HostWord info, HostWord row,
                                        HostWord flags, HostWord index, HostWord count,
                                        HostWord data) {
        Load& self = *wordAsPointer<Load>(data);
        const std::uint32_t bytes = wordAsUint32(self.loadInfo[LoadInfo::kBytesPerLine]) + 1;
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
    std::vector<HostWord> before = load.loadInfo;
    EXPECT_EQ(load.run(), 1);
    EXPECT_EQ(load.indicesAndFlags(), (IndexFlags{{0, 7}, {1, 3}, {2, 3}, {3, 11}}));
    for (const Delivery& d : load.rows) {
        EXPECT_EQ(d.bitmap, pointerWord(load.target.data()));
        EXPECT_EQ(d.info, pointerWord(load.loadInfo.data()));
        EXPECT_EQ(d.count, 1u);
        EXPECT_EQ(d.row, (Bytes{0xFF, 0xFF, 0xFF}));
    }
    // Only order and palette are written.
    EXPECT_EQ(load.loadInfo[LoadInfo::kOrder], 0u);
    EXPECT_NE(load.palette(), 0u);
    before[LoadInfo::kOrder] = load.loadInfo[LoadInfo::kOrder];
    before[LoadInfo::kPalette] = load.palette();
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
    for (std::int32_t height : {0, -1, -2, -7}) {
        SCOPED_TRACE(height);
        Load load(imageFile(allOnes(4), 0x30), height);
        EXPECT_EQ(load.run(), 1);
        EXPECT_TRUE(load.rows.empty());
        EXPECT_EQ(load.file.opens, 1);
        EXPECT_EQ(load.file.closes, 1);
        EXPECT_EQ(load.file.reads, 3);  // the header's three reads, and no bitstream
        EXPECT_EQ(load.loadInfo[LoadInfo::kOrder], 0u);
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
    s.flag(true).pair(kV0, kHorizontal, kHorizontal);
    s.run(true, 0, 6).run(false, 8, 6).run(true, 0, 6).run(false, 0, 6);
    s.pair(kHorizontal, kPass, kV0);
    Load load(imageFile(s, 0, 2), 5);
    load.targetHeight(5);
    EXPECT_EQ(load.run(), 1);
    EXPECT_EQ(load.indicesAndFlags(), (IndexFlags{{0, 7}, {1, 3}, {2, 3}, {3, 3}, {4, 11}}));
    ASSERT_EQ(load.rows.size(), 5u);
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
    secondRow.pair(kV0, kV0, kStop);
    // Row 1 is VL4 (pixels 0 to 11) and a V0 from a split pair whose second
    // mode, the start symbol, is row 2's first step.
    StreamBuilder thirdRow;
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
    ASSERT_EQ(cutPair.size(), kHeaderBytes + 2);
    cutPair.pop_back();
    // A Repeat of 64 makes rows without bits, so the byte holds six flag bits
    // and pair 6's flag is the first bit past the data: that pair's row, which
    // would need no bit of its own, is not delivered.
    StreamBuilder flags;
    flags.flag(false).pair(kV0, kRepeat, kStop).repeat(64);
    for (int pair = 1; pair < 6; ++pair) flags.flag(false);
    ASSERT_EQ(flags.bits.size(), 8u);
    struct Case {
        const char* name;
        Bytes file;
        std::int32_t height;
        std::size_t rows;
    };
    const Case cases[] = {
        {"inside a mode pair", cutPair, 4, 2},
        {"at a flag bit", imageFile(flags, 0, 2), 14, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load load(c.file, c.height);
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
        load.loadInfo[LoadInfo::kPaletteSize] = c.paletteSize;
        EXPECT_EQ(load.run(), 1);  // the decode goes on either way
        EXPECT_EQ(load.rows.size(), 2u);
        if (!c.created) {
            EXPECT_EQ(load.palette(), 0u);
            continue;
        }
        ASSERT_NE(load.palette(), 0u);
        std::vector<std::uint8_t> out(4 * 300, 0xEE);
        ASSERT_EQ(fltPaletteEntries(load.palette(), out.data(), 300), c.paletteSize);
        for (std::uint32_t i = 0; i < c.paletteSize; ++i) {
            const Entry entry(out.begin() + 4 * i, out.begin() + 4 * i + 4);
            EXPECT_EQ(entry, i < c.first.size() ? c.first[i] : none) << "entry " << i;
        }
    }
}

TEST(FltLoad, AFileShorterThanItsHeaderGivesMinus7AndIsClosed) {
    for (std::size_t size : {0, 3, 4, 10, 21, 22, 23}) {
        SCOPED_TRACE(size);
        Bytes file = imageFile(allOnes(4));
        file.resize(size);
        Load load(file);
        const std::vector<HostWord> before = load.loadInfo;
        EXPECT_EQ(load.run(), -7);
        EXPECT_EQ(load.file.opens, 1);
        EXPECT_EQ(load.file.closes, 1);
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
    EXPECT_EQ(load.file.closes, 0);
    EXPECT_EQ(load.loadInfo, before);
    EXPECT_TRUE(load.rows.empty());
}

TEST(FltLoad, ABadRequestGivesMinus13AndOpensNothing) {
    struct Case {
        const char* name;
        void (*spoil)(Load&);
    };
    const Case cases[] = {
        {"bytesPerLine 0", [](Load& l) { l.loadInfo[LoadInfo::kBytesPerLine] = 0; }},
        {"width above 8 x bytesPerLine", [](Load& l) { l.loadInfo[LoadInfo::kWidth] = 17; }},
        {"bytesPerLine 429496730",
         [](Load& l) { l.loadInfo[LoadInfo::kBytesPerLine] = 429496730; }},
        {"bytesPerLine 0xFFFFFFFF",
         [](Load& l) { l.loadInfo[LoadInfo::kBytesPerLine] = 0xFFFFFFFF; }},
        {"width 0xFFFFFFFF", [](Load& l) { l.loadInfo[LoadInfo::kWidth] = 0xFFFFFFFF; }},
        {"null LoadInfo", [](Load& l) { l.request[LoadRequest::kLoadInfo] = 0; }},
        {"null row callback", [](Load& l) { l.request[LoadRequest::kRowCallback] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load load(imageFile(allOnes(4)));
        c.spoil(load);
        const std::vector<HostWord> before = load.loadInfo;
        EXPECT_EQ(load.run(), -13);
        EXPECT_EQ(load.file.opens, 0);
        EXPECT_EQ(load.loadInfo, before);
        EXPECT_TRUE(load.rows.empty());
    }
    EXPECT_EQ(fltLoad(nullptr), -13);
}

// Each allocation failing in turn, on each surface that allocates through the
// core's allocator: the call gives that surface's answer to no memory and
// leaves nothing allocated, and the next call works. Counted first with
// nothing failing, after what exists before the call (a thread's context).
struct AllocatingCall {
    const char* surface;
    int fewest, most;  // allocations that the call makes
    void (*before)();
    void (*succeeds)();
    // The call with allocation failAt failing; counts in noError a failure
    // that the surface rightly takes as no error.
    void (*fails)(int failAt, int& noError);
    int noErrors;
};

void PrintTo(const AllocatingCall& c, std::ostream* os) {
    *os << c.surface;
}

// The image decoder: its buffers and the coding model.
void imageDecoderSucceeds() {
    ImageDecoder decoder;
    EXPECT_EQ(imageDecoderInit(decoder, 64, 8), Result::ok);
    EXPECT_EQ(decoder.reader.bufferSize, 40);
    imageDecoderRelease(decoder);
}

void imageDecoderFails(int failAt, int&) {
    ImageDecoder decoder;
    quib::test::AllocationFailer failer(failAt);
    ASSERT_EQ(imageDecoderInit(decoder, 64, 8), Result::outOfMemory);
}

// The encoder: its block (rows, change lists, the bit writer's buffer) and the
// coding model, both when the image begins; the rows and the end allocate
// nothing.
Result encodeNoise(Encoder& encoder) {
    constexpr std::uint32_t kWidth = 64, kHeight = 5;
    static const Bytes image(kWidth / 8 * kHeight, 0x5A);
    const auto sink = [](void*, const std::uint8_t*, std::size_t) { return true; };
    Result r = encoderBegin(encoder, kWidth, kHeight, EncoderParameters{true, 2, 2, true, 0, 20},
                            sink, nullptr);
    for (std::uint32_t y = 0; y < kHeight && r == Result::ok; ++y)
        r = encoderPutRow(encoder, image.data() + y * kWidth / 8);
    return r == Result::ok ? encoderFinish(encoder) : r;
}

void encoderSucceeds() {
    Encoder encoder;
    EXPECT_EQ(encodeNoise(encoder), Result::ok);
    encoderRelease(encoder);
}

void encoderFails(int failAt, int&) {
    Encoder encoder;
    quib::test::AllocationFailer failer(failAt);
    ASSERT_EQ(encodeNoise(encoder), Result::outOfMemory);
}

// fltLoad on a thread whose context exists.
void loadBefore() {
    Load warm(imageFile(allOnes(4)));
    ASSERT_EQ(warm.run(), 1);
}

void loadSucceeds() {
    Load next(imageFile(allOnes(4)));
    EXPECT_EQ(next.run(), 1);
    EXPECT_EQ(next.rows.size(), 4u);
}

void loadFails(int failAt, int& noError) {
    Load load(imageFile(allOnes(4)));
    const std::vector<HostWord> before = load.loadInfo;
    std::int32_t result;
    {
        quib::test::AllocationFailer fail(failAt);
        result = load.run();
    }
    EXPECT_EQ(load.file.closes, load.file.opens);
    if (load.file.opens == 0) {
        // The decoder state: nothing is opened or written.
        EXPECT_EQ(result, -1);
        EXPECT_EQ(load.loadInfo, before);
    } else if (load.palette() == 0) {
        // No palette is no error.
        ++noError;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(load.rows.size(), 4u);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(load.rows.empty());
    }
}

// The C API's decoder of a vector with paired rows and their flags, from
// memory or from its path, to the end: out of memory names the path it reads
// and stays.
struct DecoderFree {
    void operator()(quib_decoder* d) const { quib_decoder_free(d); }
};

const std::string& pairedRowsPath() {
    static const std::string path = quib::test::vectorPath("height-5-flags.quib");
    return path;
}

struct Ended {
    int code = QUIB_ENOMEM;
    bool made = false;  // the handle
    std::string message;
};

// A decoder on the vector, decoded to its end.
Ended cDecode(bool fromPath) {
    static const Bytes file = quib::test::readAll(pairedRowsPath());
    Ended out;
    const std::unique_ptr<quib_decoder, DecoderFree> d(quib_decoder_new());
    if (d == nullptr) return out;
    out.made = true;
    int end = fromPath ? quib_decoder_set_path(d.get(), pairedRowsPath().c_str())
                       : quib_decoder_set_memory(d.get(), file.data(), file.size());
    const std::size_t rowBytes =
        quib_row_bytes(static_cast<std::uint32_t>(file[16] | file[17] << 8));
    Bytes row(rowBytes);
    const auto toEnd = [&] {
        int code = QUIB_OK;
        while ((code = quib_decoder_row(d.get(), row.data(), rowBytes)) == QUIB_OK) {
        }
        return code;
    };
    if (end == QUIB_OK) end = toEnd();
    out.code = end;
    out.message = quib_decoder_message(d.get());
    if (end == QUIB_ENOMEM) {
        EXPECT_EQ(toEnd(), QUIB_ENOMEM) << "out of memory stays";
    }
    return out;
}

template <bool kFromPath>
void cDecoderSucceeds() {
    const Ended end = cDecode(kFromPath);
    EXPECT_EQ(end.code, QUIB_DONE) << end.message;
}

template <bool kFromPath>
void cDecoderFails(int failAt, int&) {
    Ended end;
    {
        quib::test::AllocationFailer failer(failAt);
        end = cDecode(kFromPath);
    }
    EXPECT_EQ(end.code, QUIB_ENOMEM) << end.message;
    if (end.made && end.code == QUIB_ENOMEM) {
        EXPECT_EQ(end.message, kFromPath ? pairedRowsPath() + ": out of memory" : "out of memory");
    }
}

// The C API's encoder of noise, whose file outgrows the memory output's first
// block, to memory or to a path in a folder of its own: out of memory names
// the path it writes, and leaves no file, not even a temporary one.
const std::filesystem::path& encodeFolder() {
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("quib-driver-enomem-" + std::to_string(::getpid()));
    return folder;
}

int cEncode(bool toPath, std::string& message) {
    constexpr std::uint32_t kWidth = 300, kHeight = 200;
    static const Bytes image = quib::test::noiseRows(kWidth, kHeight, 7);
    const std::string target = (encodeFolder() / "page.quib").string();
    quib_encoder* e = quib_encoder_new();
    if (e == nullptr) return QUIB_ENOMEM;
    int code = toPath ? quib_encoder_set_path(e, target.c_str()) : quib_encoder_set_memory(e);
    if (code == QUIB_OK) code = quib_encoder_begin(e, kWidth, kHeight);
    const std::size_t rowBytes = quib_row_bytes(kWidth);
    for (std::uint32_t y = 0; code == QUIB_OK && y < kHeight; ++y)
        code = quib_encoder_row(e, image.data() + y * rowBytes, rowBytes);
    if (code == QUIB_OK) code = quib_encoder_finish(e);
    message = quib_encoder_message(e);
    quib_encoder_free(e);
    return code;
}

template <bool kToPath>
void cEncoderSucceeds() {
    std::filesystem::create_directories(encodeFolder());
    std::string message;
    EXPECT_EQ(cEncode(kToPath, message), QUIB_OK) << message;
    std::filesystem::remove_all(encodeFolder());
}

template <bool kToPath>
void cEncoderFails(int failAt, int&) {
    std::filesystem::create_directories(encodeFolder());
    std::string message;
    int end = QUIB_OK;
    {
        quib::test::AllocationFailer failer(failAt);
        end = cEncode(kToPath, message);
    }
    EXPECT_EQ(end, QUIB_ENOMEM) << message;
    // The first two allocations are the handle and the path's copy.
    if (end == QUIB_ENOMEM && kToPath && failAt > 1) {
        EXPECT_EQ(message, (encodeFolder() / "page.quib").string() + ": out of memory");
    }
    EXPECT_TRUE(std::filesystem::is_empty(encodeFolder())) << "a file was left";
    std::filesystem::remove_all(encodeFolder());
}

// The C API's encoder allocates at least its handle, its path or the memory
// output's first block, and the coder's model.
const AllocatingCall kAllocatingCalls[] = {
    {"codec_image_decoder", 2, 2, nullptr, &imageDecoderSucceeds, &imageDecoderFails, 0},
    {"codec_encoder", 2, 2, nullptr, &encoderSucceeds, &encoderFails, 0},
    {"filter_load", 1, INT_MAX, &loadBefore, &loadSucceeds, &loadFails, 1},
    {"c_api_decoder_memory", 2, 63, nullptr, &cDecoderSucceeds<false>, &cDecoderFails<false>, 0},
    {"c_api_decoder_path", 2, 63, nullptr, &cDecoderSucceeds<true>, &cDecoderFails<true>, 0},
    {"c_api_encoder_memory", 4, 63, nullptr, &cEncoderSucceeds<false>, &cEncoderFails<false>, 0},
    {"c_api_encoder_path", 4, 63, nullptr, &cEncoderSucceeds<true>, &cEncoderFails<true>, 0},
};

class AllocationFailures : public ::testing::TestWithParam<AllocatingCall> {};

TEST_P(AllocationFailures, EachInTurnIsOutOfMemoryAndLeavesNothing) {
    const AllocatingCall& c = GetParam();
    if (c.before != nullptr) c.before();
    const std::int32_t liveBefore = memory::liveBlocks();
    int allocations = 0;
    {
        quib::test::AllocationFailer count(1 << 20);
        c.succeeds();
        allocations = quib::test::AllocationFailer::seen.load();
    }
    ASSERT_GE(allocations, c.fewest);
    ASSERT_LE(allocations, c.most);
    EXPECT_EQ(memory::liveBlocks(), liveBefore);
    int noErrors = 0;
    for (int failAt = 0; failAt < allocations; ++failAt) {
        SCOPED_TRACE(testing::Message() << "allocation " << failAt << " of " << allocations);
        const std::int32_t live = memory::liveBlocks();
        c.fails(failAt, noErrors);
        EXPECT_EQ(memory::liveBlocks(), live);
        c.succeeds();
    }
    EXPECT_EQ(noErrors, c.noErrors);
    EXPECT_EQ(memory::liveBlocks(), liveBefore);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, AllocationFailures, ::testing::ValuesIn(kAllocatingCalls),
                         [](const ::testing::TestParamInfo<AllocatingCall>& param) {
                             return std::string(param.param.surface);
                         });

}  // namespace
