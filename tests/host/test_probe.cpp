// fltInfo: the format probe, its answers and the words it leaves alone.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "context_fixture.hpp"
#include "core/memory.hpp"
#include "host/entry_points.hpp"
#include "host/registry.hpp"
#include "host/thread_context.hpp"
#include "os/platform.hpp"
#include "test_support.hpp"

using namespace quib;
using namespace quib::core;
using namespace quib::test;

namespace {

// FileInfo as an accepted probe leaves it: the written words, the rest as the host had them.
std::vector<HostWord> acceptedInfo(std::uint32_t width, std::uint32_t height,
                                   std::uint32_t imageSize, std::uint32_t order) {
    // Starting from filler lets a comparison of the whole vector catch a write to a word that the
    // probe should leave alone.
    std::vector<HostWord> info(FileInfo::kWords, kFiller);
    info[FileInfo::kFormat] = 31;
    info[FileInfo::kWidth] = width;
    info[FileInfo::kHeight] = height;
    info[FileInfo::kBitsPerPixel] = 1;
    info[FileInfo::kImageSize] = imageSize;
    info[FileInfo::kOrder] = order;
    info[FileInfo::kHostZero] = 0;
    info[FileInfo::kHostOne] = 1;
    // 16 characters and the NUL make 17 bytes, which does not end on a word boundary. The rest of
    // the last word touched keeps its filler, so a probe that padded the text would fail the
    // comparison.
    std::memcpy(&info[FileInfo::kCompression], "QUIB Proprietary", 17);  // with its NUL
    return info;
}

TEST(FltInfo, AcceptsTheHeaderAndDescribesTheImage) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::uint32_t width, height, imageSize, order;
    };
    // Rows are one bit per pixel, rounded up to 4 bytes: width 100 takes 16 bytes, so 50 rows give
    // 800, and width 33 takes 8 bytes, so 2 rows give 16. The order is 0 when bit 0x20 of
    // codingFlags is set and 2 otherwise: 0x2F gives 0, while 0xDF, with every other bit set,
    // gives 2.
    const Case cases[] = {
        {"exactly 24 bytes", headerFile({}), 100, 50, 16 * 50, 2},
        {"bitstream behind the header", headerFile({}, 300), 100, 50, 16 * 50, 2},
        {"width 0", headerFile({.width = 0, .height = 7}), 0, 7, 0, 2},
        {"height 0", headerFile({.width = 9, .height = 0}), 9, 0, 0, 2},
        {"1 x 1", headerFile({.width = 1, .height = 1}), 1, 1, 4, 2},
        {"33 x 2", headerFile({.width = 33, .height = 2}), 33, 2, 16, 2},
        {"65535 x 65535", headerFile({.width = 65535, .height = 65535}), 65535, 65535,
         2048u * 4 * 65535, 2},
        {"codingFlags 0x10", headerFile({.codingFlags = 0x10}), 100, 50, 800, 2},
        {"codingFlags 0x20", headerFile({.codingFlags = 0x20}), 100, 50, 800, 0},
        {"codingFlags 0x30", headerFile({.codingFlags = 0x30}), 100, 50, 800, 0},
        {"codingFlags 0xF0", headerFile({.codingFlags = 0xF0}), 100, 50, 800, 0},
        {"codingFlags 0xCF", headerFile({.codingFlags = 0xCF}), 100, 50, 800, 2},
        {"codingFlags 0xDF", headerFile({.codingFlags = 0xDF}), 100, 50, 800, 2},
        {"codingFlags 0x2F", headerFile({.codingFlags = 0x2F}), 100, 50, 800, 0},
        {"pairFlagWord 0xFFFF", headerFile({.pairFlagWord = 0xFFFF}), 100, 50, 800, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(c.file);
        const Probe p = probe(file.hostIo());
        EXPECT_EQ(p.result, 1);
        EXPECT_EQ(p.info, acceptedInfo(c.width, c.height, c.imageSize, c.order));
        EXPECT_EQ(file.opens, 0);  // the handle is the host's
        EXPECT_EQ(file.closes, 0);
    }
}

TEST(FltInfo, RejectsWhatIsNotOfTheFormatAndWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
    };
    // The first three bytes stay valid, so a check that compared less than the whole magic would
    // accept this file.
    std::vector<std::uint8_t> byte4 = headerFile({});
    byte4[3] = 'C';
    // Apart from the empty file, each case spoils one property of a valid header. 23 bytes is one
    // short of the 24 that are accepted above, and versions 0 and 2 are both refused.
    const Case cases[] = {
        {"23 bytes", headerFile({}, 23)},
        {"empty file", {}},
        {"wrong magic", headerFile({.magic = 0x42495552})},
        {"magic with its bytes reversed", headerFile({.magic = 0x51554942})},
        {"magic with a wrong last byte", byte4},
        {"byte 20 is 2", headerFile({.version = 2})},
        {"byte 20 is 0", headerFile({.version = 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(c.file);
        const Probe p = probe(file.hostIo());
        EXPECT_EQ(p.result, 0);
        // Words filled in before the header was rejected would show up here as lost filler.
        EXPECT_EQ(p.info, std::vector<HostWord>(FileInfo::kWords, kFiller));
    }
}

TEST(FltInfo, ReadsFromTheStartWhereverTheHostLeftTheFile) {
    MemoryFile file(headerFile({.width = 77}, 100));
    // From 61 there are still 39 of the 100 bytes left, enough for a full 24-byte read. Without a
    // seek the probe would therefore not run short but would judge the wrong bytes.
    file.position = 61;
    const Probe p = probe(file.hostIo());
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.info[FileInfo::kWidth], 77u);
    // The probe seeks to 0 and reads 24 bytes, and the position stays where that read ended.
    EXPECT_EQ(file.position, 24u);  // not put back
}

TEST(FltInfo, NullRequestOrInfoGivesZero) {
    EXPECT_EQ(fltInfo(nullptr), 0);
    MemoryFile file(headerFile({}));
    // The zero fill leaves the info word null. File and host block are set to usable values below,
    // so the 0 can be put down to the missing info alone.
    std::vector<HostWord> request(InfoRequest::kWords, 0);
    request[InfoRequest::kFile] = 42;
    request[InfoRequest::kHostIo] = pointerWord(file.hostIo());
    EXPECT_EQ(fltInfo(request.data()), 0);
}

}  // namespace
