// The largest sizes a file and a host can ask for: they must end, and end for
// the right reason. ctest's timeout is the backstop for "end".
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "allocation_failer.hpp"
#include "cli_fixture.hpp"
#include "core/memory.hpp"
#include "decode/image_decoder.hpp"
#include "decode/line_decoder.hpp"
#include "entropy/bit_reader.hpp"
#include "entropy/code_tree.hpp"
#include "entropy/coding_model.hpp"
#include "format/file_header.hpp"
#include "host/entry_points.hpp"
#include "load_runner.hpp"
#include "new_watch.hpp"
#include "quib/quib.h"
#include "quib/quib.hpp"
#include "test_support.hpp"

using namespace quib;
using namespace quib::core;
using quib::test::Bytes;
using quib::test::MemoryFile;

namespace {

Bytes fileOf(std::uint16_t width, std::uint16_t height, std::uint16_t pairFlagWord,
             const Bytes& bitstream) {
    FileHeader header{kMagic, width, height, kHeaderVersion, 0, pairFlagWord};
    std::uint8_t bytes[kHeaderBytes];
    serializeFileHeader(header, bytes);
    Bytes file(kHeaderBytes + bitstream.size());
    std::memcpy(file.data(), bytes, kHeaderBytes);
    if (!bitstream.empty())
        std::memcpy(file.data() + kHeaderBytes, bitstream.data(), bitstream.size());
    return file;
}

struct Counted {
    std::uint32_t rows = 0;
    std::uint32_t width = 0;
    bool allOnes = true;  // every delivered row 1 over its width
};

std::int32_t QUIB_CALL countRow(HostWord, HostWord, HostWord row, HostWord, HostWord, HostWord,
                                HostWord data) {
    auto* c = wordAsPointer<Counted>(data);
    const auto* bytes = wordAsPointer<const std::uint8_t>(row);
    for (std::uint32_t x = 0; x < c->width && c->allOnes; ++x) {
        c->allOnes = (bytes[x / 8] & (0x80 >> (x % 8))) != 0;
    }
    ++c->rows;
    return 1;
}

struct Outcome {
    std::int32_t result;
    Result end;  // how the codec's decode of the same rows ended
    Counted rows;
};

// The codec's own decode with the host's sizes, for the reason it ended.
Result decodeEnd(const Bytes& file, std::uint32_t width, std::int32_t height,
                 std::uint32_t bytesPerLine) {
    MemoryFile memory(file);
    ImageDecoder decoder;
    if (imageDecoderInit(decoder, width, bytesPerLine) != Result::ok) return Result::outOfMemory;
    FileHeader header;
    Result end = readFileHeader(memory.source(), header);
    if (end == Result::ok) {
        imageDecoderBegin(decoder, memory.source(), header, height);
        const std::uint8_t* row = nullptr;
        while ((end = nextRow(decoder, &row)) == Result::ok) {
        }
    }
    imageDecoderRelease(decoder);
    return end;
}

// fltLoad, and the codec's decode of the same for the reason it ended; rows
// are counted, not kept.
Outcome load(const Bytes& file, std::uint32_t width, std::int32_t height,
             std::uint32_t bytesPerLine) {
    MemoryFile memory(file);
    HostWord loadInfo[LoadInfo::kWords] = {};
    loadInfo[LoadInfo::kWidth] = width;
    loadInfo[LoadInfo::kHeight] = static_cast<HostWord>(height);
    loadInfo[LoadInfo::kBytesPerLine] = bytesPerLine;
    loadInfo[LoadInfo::kPaletteSize] = 2;
    Outcome out{};
    out.rows.width = width;
    HostWord request[LoadRequest::kWords] = {};
    request[LoadRequest::kFileName] = pointerWord("limits.quib");
    request[LoadRequest::kLoadInfo] = pointerWord(loadInfo);
    request[LoadRequest::kRowCallback] = pointerWord(&countRow);
    request[LoadRequest::kCallbackData] = pointerWord(&out.rows);
    request[LoadRequest::kHostIo] = pointerWord(memory.hostIo());
    out.result = fltLoad(request);
    if (loadInfo[LoadInfo::kPalette] != 0) fltPaletteFree(loadInfo[LoadInfo::kPalette]);
    out.end = decodeEnd(file, width, height, bytesPerLine);
    return out;
}

// A header that claims 65535 x 65535, the largest image the format holds,
// from a few bytes, through every surface that believes it: each ends long
// before the rows run out, with the cause. fltLoad, with a host that takes
// the claim, ends by running out of data, by a Stop mode or by a corrupt
// escape on the way (the codec's decode of the same says which); the C API
// allocates at most 1 MiB for it and frees it all; the C++ API reserves
// nothing from the claim and holds little more than the rows that come; the
// tool says so at once and writes nothing. (bench/rows_memory.cpp prints the
// peak resident memory of the same files.)
enum class Surface { filter, cApi, cppApi, cli };

// C and C++ API: the rows decoded before the end, always fewer than 1000.
enum class Rows { none, some, any };

// C and C++ API: a code of 0 is any of the damage codes.
constexpr int kDamage = 0;

struct Claim {
    Surface surface;
    const char* name;
    std::uint16_t pairFlagWord;
    Bytes data;          // after the header
    Result end;          // filter: how the codec's decode ends
    int code;            // C API: the code; C++ API: the quib::ErrorCode
    const char* said;    // C and C++ API, tool: what the message names
    const char* output;  // tool: the outputs decoded to, space-separated
    Rows rows = Rows::none;
};

const char* surfaceName(Surface s) {
    switch (s) {
        case Surface::filter:
            return "filter";
        case Surface::cApi:
            return "c_api";
        case Surface::cppApi:
            return "cpp_api";
        case Surface::cli:
            return "cli";
    }
    return "";
}

void PrintTo(const Claim& c, std::ostream* os) {
    *os << surfaceName(c.surface) << " " << c.name;
}

Claim onFilter(const char* name, Bytes data, Result end) {
    return {Surface::filter, name, 2, std::move(data), end, 0, "", ""};
}

// An API's claim that ends in one of the damage codes, after rows as given.
Claim damaged(Surface surface, const char* name, Bytes data, Rows rows) {
    return {surface, name, 0, std::move(data), Result::ok, kDamage, "", "", rows};
}

const Claim kClaims[] = {
    onFilter("no_data", {}, Result::outOfData),
    onFilter("one_byte", {0x00}, Result::outOfData),
    onFilter("two_bytes", {0xFF, 0xFF}, Result::corrupt),
    onFilter("four_bytes", {0x55, 0x55, 0x55, 0x55}, Result::corrupt),
    onFilter("a_stop_mode", {0xA5, 0x3C, 0x0F}, Result::stop),
    onFilter("sixteen_bytes", Bytes(16, 0xFF), Result::corrupt),
    {Surface::cApi, "no_data", 0, {}, Result::ok, QUIB_ETRUNCATED, "truncated", ""},
    {Surface::cApi, "two_bytes", 0, {0xFF, 0xFF}, Result::ok, QUIB_ECORRUPT, "corrupt", ""},
    damaged(Surface::cApi, "four_zero_bytes", {0x00, 0x00, 0x00, 0x00}, Rows::any),
    damaged(Surface::cApi, "six_bytes_of_ones", Bytes(6, 0xFF), Rows::any),
    damaged(Surface::cApi, "three_mixed_bytes", {0x5A, 0xC3, 0x0F}, Rows::any),
    damaged(Surface::cApi, "six_mixed_bytes", {0xE5, 0x81, 0x04, 0x05, 0xC0, 0x40}, Rows::any),
    {Surface::cppApi,
     "no_data",
     0,
     {},
     Result::ok,
     static_cast<int>(quib::ErrorCode::etruncated),
     "truncated",
     ""},
    {Surface::cppApi,
     "two_bytes",
     0,
     {0xFF, 0xFF},
     Result::ok,
     static_cast<int>(quib::ErrorCode::ecorrupt),
     "corrupt",
     ""},
    damaged(Surface::cppApi, "four_zero_bytes", {0x00, 0x00, 0x00, 0x00}, Rows::some),
    {Surface::cli,
     "no_data",
     0,
     {},
     Result::ok,
     0,
     "truncated after row 0 of 65535",
     "out.pbm out.png"},
    {Surface::cli, "two_bytes", 0, {0xFF, 0xFF}, Result::ok, 0, "corrupt", "out.tif"},
};

// The claim's file, its header written out byte by byte.
Bytes claimFile(const Claim& c) {
    Bytes file = quib::test::headerBytes(65535, 65535);
    file[22] = static_cast<std::uint8_t>(c.pairFlagWord & 0xFF);
    file[23] = static_cast<std::uint8_t>(c.pairFlagWord >> 8);
    file.insert(file.end(), c.data.begin(), c.data.end());
    return file;
}

void filterEndsEarly(const Claim& c, const Bytes& file) {
    const Outcome out = load(file, 65535, 65535, 8192);
    EXPECT_EQ(out.result, kLoadStopped);
    EXPECT_EQ(static_cast<int>(out.end), static_cast<int>(c.end));
    EXPECT_LT(out.rows.rows, 65535u);
}

// The end of an API's decode, the rows before it and its message, as the claim expects.
void expectEnd(const Claim& c, int code, std::uint32_t rows, const std::string& message) {
    if (c.code == kDamage) {
        EXPECT_TRUE(code == QUIB_ETRUNCATED || code == QUIB_ECORRUPT || code == QUIB_ESTOP) << code;
    } else {
        EXPECT_EQ(code, c.code);
    }
    EXPECT_LT(rows, 1000u) << "a few bytes cannot code so many rows";
    if (c.rows == Rows::none) {
        EXPECT_EQ(rows, 0u);
    } else if (c.rows == Rows::some) {
        EXPECT_GT(rows, 0u);
    }
    EXPECT_NE(message.find(c.said), std::string::npos) << message;
    EXPECT_NE(message.find(" after row " + std::to_string(rows) + " of 65535"), std::string::npos)
        << message;
}

struct DecoderFree {
    void operator()(quib_decoder* d) const { quib_decoder_free(d); }
};

void cApiEndsEarly(const Claim& c, const Bytes& file) {
    const std::int32_t live = memory::liveBlocks();
    {
        quib::test::AllocationFailer count(-1);
        const std::unique_ptr<quib_decoder, DecoderFree> d(quib_decoder_new());
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(quib_decoder_set_memory(d.get(), file.data(), file.size()), QUIB_OK);
        quib_info info{};
        EXPECT_EQ(quib_decoder_info(d.get(), &info), QUIB_OK);
        EXPECT_EQ(info.width, 65535u);
        EXPECT_EQ(info.height, 65535u);
        std::vector<std::uint8_t> row(65535 / 8 + 1);
        std::uint32_t rows = 0;
        int end = QUIB_OK;
        while ((end = quib_decoder_row(d.get(), row.data(), row.size())) == QUIB_OK) {
            ASSERT_LT(++rows, 1000u) << "a few bytes cannot code so many rows";
        }
        EXPECT_EQ(quib_decoder_rows(d.get()), rows);
        expectEnd(c, end, rows, quib_decoder_message(d.get()));
        EXPECT_LE(quib::test::AllocationFailer::largest.load(), 1u << 20);
        EXPECT_LE(quib::test::AllocationFailer::bytes.load(), 1u << 20);
    }
    EXPECT_EQ(memory::liveBlocks(), live);
}

void cppApiReservesNothing(const Claim& c, const Bytes& file) {
    quib::Bitmap image;
    quib::Error e;
    {
        quib::test::NewWatch watch;
        e = quib::decode(file, image);
    }
    expectEnd(c, static_cast<int>(e.code), image.height, e.message);
    if (c.rows == Rows::none) {
        EXPECT_EQ(image.bits.capacity(), 0u);
        EXPECT_LE(quib::test::NewWatch::largest.load(), std::size_t{1} << 20);
    } else {
        EXPECT_LE(quib::test::NewWatch::largest.load(), std::size_t{16} << 20);
    }

    std::uint32_t rows = 99;
    std::uint32_t came = 0;
    quib::RowSink sink;
    sink.row = [&](std::uint32_t index, const std::uint8_t*) {
        EXPECT_EQ(index, came++);
        if (c.rows == Rows::none) ADD_FAILURE() << "a row came";
    };
    EXPECT_EQ(quib::decodeRows(file, sink, &rows).code, e.code);
    EXPECT_EQ(rows, came);
    EXPECT_EQ(rows, image.height);
}

class LargestClaim : public quib::test::Cli, public ::testing::WithParamInterface<Claim> {
  protected:
    void toolWritesNothing(const Claim& c, const Bytes& file) {
        if (std::string(QUIB_CLI_COMMAND).empty()) {
            GTEST_SKIP() << "built without the quib tool (QUIB_BUILD_TOOLS=OFF)";
        }
        quib::test::writeText(at("claim.quib"), std::string(file.begin(), file.end()));
        const quib::test::Result info = quib("info claim.quib");
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("65535 x 65535 pixels"), std::string::npos) << info.out;
        std::istringstream outputs(c.output);
        std::string output;
        while (outputs >> output) {
            SCOPED_TRACE("to " + output);
            const quib::test::Result r = quib("decode claim.quib " + output);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("quib: claim.quib: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("nothing written to " + output), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(at(output)));
        }
    }
};

TEST_P(LargestClaim, EndsLongBeforeTheRowsWithItsCause) {
    const Claim& c = GetParam();
    const Bytes file = claimFile(c);
    ASSERT_EQ(file, fileOf(65535, 65535, c.pairFlagWord, c.data));
    switch (c.surface) {
        case Surface::filter:
            filterEndsEarly(c, file);
            break;
        case Surface::cApi:
            cApiEndsEarly(c, file);
            break;
        case Surface::cppApi:
            cppApiReservesNothing(c, file);
            break;
        case Surface::cli:
            toolWritesNothing(c, file);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Surfaces, LargestClaim, ::testing::ValuesIn(kClaims),
                         [](const ::testing::TestParamInfo<Claim>& param) {
                             return std::string(surfaceName(param.param.surface)) + "_" +
                                    param.param.name;
                         });

// The bits of one mode pair (Repeat, V0) in context 4 and a repeat count of
// 0, which owes 2^32 V0 steps, each coded as the escape of a fresh tree.
Bytes repeatZeroStream() {
    std::string bits;
    LargeTree pairs;
    SmallTree nibbles, repeats;
    treeInit(pairs);
    treeInit(nibbles);
    treeInit(repeats);
    auto escape = [&bits](auto& tree, int v, int rawBits) {
        bits += quib::test::codeOf(tree, tree.kEscape);
        for (int i = rawBits - 1; i >= 0; --i) bits += ((v >> i) & 1) != 0 ? '1' : '0';
        treeInsert(tree, v);
    };
    bits += quib::test::codeOf(pairs, LargeTree::kEscape);
    escape(nibbles, kRepeat, 4);
    treeUpdate(nibbles, kRepeat);
    escape(nibbles, kV0, 4);
    escape(repeats, 0, kRepeatEscapeBits);
    return quib::test::bitsToBytes(bits);
}

// With no flag bits the V0 steps go on across rows without another bit: the
// row count ends the decode, every row all 1 like the reference above it.
TEST(Limits, RepeatCountZeroOnATallImageEndsByItsRowCount) {
    const Bytes file = fileOf(1728, 8, 0, repeatZeroStream());
    for (std::int32_t height : {1, 2, 9, 100000, 1000001}) {
        SCOPED_TRACE(height);
        const Outcome out = load(file, 1728, height, 216);
        EXPECT_EQ(out.result, kLoadComplete);
        EXPECT_EQ(out.end, Result::done);
        EXPECT_EQ(out.rows.rows, static_cast<std::uint32_t>(height));
        EXPECT_TRUE(out.rows.allOnes);
    }
}

// The vector of that name codes flag bits: there the data ends the decode.
TEST(Limits, RepeatZeroVectorWithATallerHostEndsOutOfData) {
    const Bytes file = quib::test::readVector("repeat-zero");
    ASSERT_FALSE(file.empty());
    const Outcome out = load(file, 40, 1000000, 8);
    EXPECT_EQ(out.result, kLoadStopped);
    EXPECT_EQ(out.end, Result::outOfData);
    EXPECT_GE(out.rows.rows, 30u);
}

// A run that reaches the row's end through whole 8-byte words ends there,
// without a word loaded at the end (that load shifted a word by 64 bits).
// This is a trigger for UndefinedBehaviorSanitizer (the asan preset), not a
// value check: x86 takes a shift count modulo 64, so the faulty load gave
// the row's last 8 bytes, which lie inside the run, and every length came out
// right in a release build. The lengths are still checked here, for a target
// or compiler that makes something else of the shift.
TEST(Limits, RunsToTheEndOfTheRowEndAtTheWidth) {
    for (std::uint32_t width : {64u, 65u, 128u, 200u, 1024u, 65535u}) {
        for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
            const Bytes row(width / 8 + 2, fill);
            for (std::uint32_t p : {0u, 1u, 7u, 8u, 63u, 64u, width - 1}) {
                if (p >= width) continue;
                EXPECT_EQ(runLength(row.data(), p, width), width - p)
                    << "width " << width << ", fill " << int{fill} << ", from " << p;
            }
        }
    }
}

}  // namespace

// The largest row a host may ask for is accepted: its decoder's first
// allocation is made (and here fails, so -1), where one byte more is refused
// before anything is allocated (-13).
TEST(Limits, LargestBytesPerLineIsAcceptedAndOneMoreIsABadRequest) {
    struct Case {
        std::uint32_t bytesPerLine;
        std::int32_t result;
        int allocations;
    };
    const Case cases[] = {
        {429496729, kLoadOutOfMemory, 1},
        {429496730, kLoadBadRequest, 0},
        {0xFFFFFFFF, kLoadBadRequest, 0},
    };
    const Bytes file = fileOf(65535, 2, 0, Bytes(8, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytesPerLine);
        MemoryFile memory(file);
        HostWord loadInfo[LoadInfo::kWords] = {};
        loadInfo[LoadInfo::kWidth] = 65535;
        loadInfo[LoadInfo::kHeight] = 2;
        loadInfo[LoadInfo::kBytesPerLine] = c.bytesPerLine;
        loadInfo[LoadInfo::kPaletteSize] = 2;
        Counted rows;
        HostWord request[LoadRequest::kWords] = {};
        request[LoadRequest::kFileName] = pointerWord("limits.quib");
        request[LoadRequest::kLoadInfo] = pointerWord(loadInfo);
        request[LoadRequest::kRowCallback] = pointerWord(&countRow);
        request[LoadRequest::kCallbackData] = pointerWord(&rows);
        request[LoadRequest::kHostIo] = pointerWord(memory.hostIo());
        memory.install();  // the context exists before the count starts
        std::int32_t result;
        {
            quib::test::AllocationFailer fail(0);
            result = fltLoad(request);
            EXPECT_EQ(quib::test::AllocationFailer::seen.load(), c.allocations);
            if (c.allocations != 0) {
                EXPECT_GE(quib::test::AllocationFailer::largest.load(),
                          std::size_t{c.bytesPerLine});
            }
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(memory.opens, 0);
        EXPECT_EQ(rows.rows, 0u);
    }
}
