// The largest sizes a file and a host can ask for: they must end, and end for
// the right reason. ctest's timeout is the backstop for "end".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decode/image_decoder.hpp"
#include "decode/line_decoder.hpp"
#include "entropy/bit_reader.hpp"
#include "entropy/code_tree.hpp"
#include "entropy/coding_model.hpp"
#include "format/file_header.hpp"
#include "host/entry_points.hpp"
#include "load_runner.hpp"
#include "test_support.hpp"

using namespace quib;
using namespace quib::core;
using quibtest::Bytes;
using quibtest::MemoryFile;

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

// A header that claims 65535 x 65535, with a host that believes it: a few
// bytes of data end the decode long before the rows run out: by running out,
// or by a Stop mode or a corrupt escape on the way.
TEST(Limits, LargestImageWithAFewBytesEndsEarly) {
    struct Case {
        Bytes stream;
        Result end;
    };
    const Case cases[] = {
        {{}, Result::outOfData},
        {{0x00}, Result::outOfData},
        {{0xFF, 0xFF}, Result::corrupt},
        {{0x55, 0x55, 0x55, 0x55}, Result::corrupt},
        {{0xA5, 0x3C, 0x0F}, Result::stop},
        {Bytes(16, 0xFF), Result::corrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stream.size()) + " bytes");
        const Outcome out = load(fileOf(65535, 65535, 2, c.stream), 65535, 65535, 8192);
        EXPECT_EQ(out.result, kLoadStopped);
        EXPECT_EQ(static_cast<int>(out.end), static_cast<int>(c.end));
        EXPECT_LT(out.rows.rows, 65535u);
    }
}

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
        bits += quibtest::codeOf(tree, tree.kEscape);
        for (int i = rawBits - 1; i >= 0; --i) bits += ((v >> i) & 1) != 0 ? '1' : '0';
        treeInsert(tree, v);
    };
    bits += quibtest::codeOf(pairs, LargeTree::kEscape);
    escape(nibbles, kRepeat, 4);
    treeUpdate(nibbles, kRepeat);
    escape(nibbles, kV0, 4);
    escape(repeats, 0, kRepeatEscapeBits);
    return quibtest::bitsToBytes(bits);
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
    const Bytes file = quibtest::readVector("repeat-zero");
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
            quibtest::AllocationFailer fail(0);
            result = fltLoad(request);
            EXPECT_EQ(quibtest::AllocationFailer::seen.load(), c.allocations);
            if (c.allocations != 0) {
                EXPECT_GE(quibtest::AllocationFailer::largest.load(), std::size_t{c.bytesPerLine});
            }
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(memory.opens, 0);
        EXPECT_EQ(rows.rows, 0u);
    }
}
