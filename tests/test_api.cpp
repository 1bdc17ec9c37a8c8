// The C++ API: every conformance vector decoded through it against the vector's
// own image, and each error code with its message.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/memory.hpp"
#include "new_watch.hpp"
#include "quib/quib.hpp"
#include "test_pbm.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using quibtest::NewWatch;

namespace {

std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string vectorPath(const std::string& name) {
    return std::string(QUIB_VECTORS_DIR) + "/" + name;
}

// A PBM's bits are pixel values here: the vectors' images write a pixel of
// value 1 as a 1 bit.
void expectRows(const quib::Bitmap& got, const quib::Bitmap& want) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (std::uint32_t y = 0; y < want.height; ++y) {
        for (std::uint32_t x = 0; x < want.width; ++x) {
            ASSERT_EQ(got.pixel(x, y), want.pixel(x, y)) << "pixel " << x << " of row " << y;
        }
    }
}

TEST(Api, DecodesEveryVectorWhoseHeaderMatchesItsLoad) {
    std::ifstream index(vectorPath("INDEX.json"));
    ASSERT_TRUE(index) << "no vectors";
    int compared = 0;
    const json all = json::parse(index);
    for (const json& entry : all["vectors"]) {
        const std::string name = entry["name"];
        std::ifstream in(vectorPath(name + ".json"));
        const json v = json::parse(in);
        const json& expect = v["expect"];
        // The API takes the sizes from the header, a host may pass others; only
        // vectors where both agree and that the API accepts are comparable.
        if (v["info"]["result"] != 1 || expect["image"].is_null() ||
            v["load"]["width"] != v["info"]["width"] ||
            v["load"]["height"] != v["info"]["height"] ||
            v["load"]["targetHeight"] != v["load"]["height"]) {
            continue;
        }
        SCOPED_TRACE(name);
        quib::Bitmap want;
        ASSERT_TRUE(quibtest::readPbm(vectorPath(expect["image"]), want));
        quib::Bitmap got;
        const quib::Error e = quib::decodeFile(vectorPath(v["file"]), got);
        if (expect["result"] == 1) {
            EXPECT_TRUE(e.ok()) << e.message;
        } else {
            // A decode that ends early says so, and keeps the rows it delivered.
            EXPECT_FALSE(e.ok());
            EXPECT_NE(e.message.find(" after row " + std::to_string(want.height) + " of "),
                      std::string::npos)
                << e.message;
        }
        expectRows(got, want);
        // The same through memory.
        quib::Bitmap fromMemory;
        const quib::Error m = quib::decode(readAll(vectorPath(v["file"])), fromMemory);
        EXPECT_EQ(m.code, e.code);
        expectRows(fromMemory, want);
        ++compared;
    }
    EXPECT_GT(compared, 30);
}

// A row of 40000 pixels whose first `split` pixels have value `head` and the
// rest the other value, below the all-1 start row.
quib::Bitmap twoRuns(std::uint32_t split, int head) {
    quib::Bitmap image(40000, 1);
    for (std::uint32_t x = 0; x < image.width; ++x) {
        if ((x < split) == (head == 1))
            image.row(0)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    return image;
}

// 35000 pixels of value 1 and then 0s: against the all-1 row above, only a
// horizontal code can end the first run, and that run is longer than any code
// of the format (the high part stops at 63, or its start symbol 64).
quib::Bitmap tooLongARun() {
    return twoRuns(35000, 1);
}

TEST(Api, ALongSecondRunIsSplitAcrossHorizontalCodes) {
    // 35000 pixels of value 0 first: the run of 0s is the second run of a
    // horizontal code, which can go on in the next one.
    const quib::Bitmap image = twoRuns(35000, 0);
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(quib::encode(image, {}, file).ok());
    quib::Bitmap back;
    ASSERT_TRUE(quib::decode(file, back).ok());
    EXPECT_EQ(back.bits, image.bits);
}

struct DecodeErrorCase {
    const char* vector;
    quib::ErrorCode code;
    const char* message;  // a part of it
};

TEST(Api, DecodeErrorsNameTheCause) {
    const DecodeErrorCase cases[] = {
        {"short-file-23.quib", quib::ErrorCode::notQuib, "not a QUIB file (23 bytes"},
        {"wrong-magic.quib", quib::ErrorCode::notQuib, "not a QUIB file"},
        {"byte20-2.quib", quib::ErrorCode::notQuib, "not a QUIB file"},
        {"d1-truncated-later-block.quib", quib::ErrorCode::truncated,
         "truncated after row 14 of 40"},
        {"d2-dup-pair.quib", quib::ErrorCode::corrupt, "corrupt data after row 5 of 30"},
        {"stop-in-second-row.quib", quib::ErrorCode::stopCode, "stop code after row 19 of 30"},
        {"no-such-file.quib", quib::ErrorCode::io, "cannot open: No such file"},
    };
    for (const DecodeErrorCase& c : cases) {
        SCOPED_TRACE(c.vector);
        quib::Bitmap out;
        const quib::Error e = quib::decodeFile(vectorPath(c.vector), out);
        EXPECT_EQ(e.code, c.code);
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        EXPECT_EQ(e.message.rfind(vectorPath(c.vector) + ": ", 0), 0u) << e.message;
        // Row by row, the same error after the rows the bitmap got.
        std::uint32_t rows = 0;
        const quib::Error byRows = quib::decodeFileRows(vectorPath(c.vector), {}, &rows);
        EXPECT_EQ(byRows.code, c.code);
        EXPECT_EQ(byRows.message, e.message);
        EXPECT_EQ(rows, out.height);
    }
    quib::ImageInfo info;
    const std::uint8_t tiny[3] = {'Q', 'U', 'I'};
    const quib::Error e = quib::probe(tiny, info);
    EXPECT_EQ(e.code, quib::ErrorCode::notQuib);
    EXPECT_EQ(e.message, "not a QUIB file (3 bytes, shorter than its header)");
}

// 65535 x 65535 claimed, 512 MiB of rows, and a few bytes of bitstream: the
// bitmap takes nothing from the claim before a row comes, and far less than
// the claim once rows come.
TEST(Api, DecodeTakesLittleFromTheHeadersClaim) {
    const struct {
        std::vector<std::uint8_t> tail;
        bool rowsCome;
    } cases[] = {
        {{}, false},
        {{0x00, 0x00, 0x00, 0x00}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tail.size() << " bytes of bitstream");
        std::vector<std::uint8_t> file(24, 0);
        std::memcpy(file.data(), "QUIB", 4);
        file[16] = file[17] = file[18] = file[19] = 0xFF;
        file[20] = 1;
        file.insert(file.end(), c.tail.begin(), c.tail.end());
        quib::Bitmap out;
        quib::Error e;
        {
            NewWatch watch;
            e = quib::decode(file, out);
        }
        EXPECT_FALSE(e.ok()) << "a few bytes cannot code 65535 rows";
        EXPECT_EQ(out.height != 0, c.rowsCome) << e.message;
        EXPECT_LE(NewWatch::largest.load(), std::size_t{c.rowsCome ? 16u : 1u} << 20);
    }
}

TEST(Api, ProbeDescribesTheHeader) {
    quib::ImageInfo info;
    ASSERT_TRUE(quib::probeFile(vectorPath("img-text-page-black-first-order0.quib"), info).ok());
    EXPECT_EQ(info.width, 320u);
    EXPECT_EQ(info.height, 240u);
    EXPECT_EQ(info.order, 0u);
    EXPECT_FALSE(info.whiteFirst);
    EXPECT_EQ(info.fileBytes, fs::file_size(vectorPath("img-text-page-black-first-order0.quib")));
    ASSERT_TRUE(quib::probeFile(vectorPath("rand-long-runs-6bit.quib"), info).ok());
    EXPECT_EQ(info.highEscapeBits, 6);
}

TEST(Api, EncodeErrorsNameTheCause) {
    std::vector<std::uint8_t> out;
    quib::Bitmap empty(0, 5);
    EXPECT_EQ(quib::encode(empty, {}, out).code, quib::ErrorCode::badParameters);
    quib::Bitmap wide(70000, 1);
    EXPECT_EQ(quib::encode(wide, {}, out).code, quib::ErrorCode::badParameters);
    quib::Bitmap badStride(16, 4);
    badStride.stride = 1;
    EXPECT_EQ(quib::encode(badStride, {}, out).code, quib::ErrorCode::badParameters);

    // A failed encode gives back no bytes, also none that were in out before.
    out.assign(3, 0x5A);
    const quib::Error tooLong = quib::encode(tooLongARun(), {}, out);
    EXPECT_EQ(tooLong.code, quib::ErrorCode::runTooLong);
    EXPECT_NE(tooLong.message.find("row 0"), std::string::npos) << tooLong.message;
    EXPECT_TRUE(out.empty());

    quib::Bitmap fine(16, 2);
    quib::platform::setAllocHook([](std::size_t) { return false; });
    const quib::Error oom = quib::encode(fine, {}, out);
    quib::platform::setAllocHook(nullptr);
    EXPECT_EQ(oom.code, quib::ErrorCode::outOfMemory);

    // A source that gives up is reported, not taken for a short image.
    const quib::Error abandoned = quib::encodeRows(
        16, 4, [](std::uint32_t y, std::uint8_t*) { return y < 2; }, {}, out);
    EXPECT_EQ(abandoned.code, quib::ErrorCode::io);
    EXPECT_NE(abandoned.message.find("row 2"), std::string::npos) << abandoned.message;

    // A writer that cannot take the bytes ends the encode as an I/O error.
    const quib::Error refused = quib::encodeRowsTo(
        16, 4, [](std::uint32_t, std::uint8_t*) { return true; }, {},
        [](const std::uint8_t*, std::size_t) { return false; });
    EXPECT_EQ(refused.code, quib::ErrorCode::io);
    EXPECT_NE(refused.message, "");
}

TEST(Api, FailedEncodeToFileLeavesNothingBehind) {
    const fs::path dir = fs::temp_directory_path() / ("quib-api-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string target = (dir / "out.quib").string();
    EXPECT_EQ(quib::encodeFile(tooLongARun(), {}, target).code, quib::ErrorCode::runTooLong);
    EXPECT_TRUE(fs::is_empty(dir));

    const quib::Error missing =
        quib::encodeFile(quib::Bitmap(8, 8), {}, (dir / "no/such/out.quib").string());
    EXPECT_EQ(missing.code, quib::ErrorCode::io);
    EXPECT_NE(missing.message.find("cannot create"), std::string::npos) << missing.message;

    quib::Bitmap page(100, 10);
    ASSERT_TRUE(quib::encodeFile(page, {}, target).ok());
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
    quib::Bitmap back;
    EXPECT_TRUE(quib::decodeFile(target, back).ok());
    EXPECT_EQ(back.bits, page.bits);
    fs::remove_all(dir);
}

TEST(Api, EncodeToFileKeepsLinksAndDevices) {
    const fs::path dir =
        fs::temp_directory_path() / ("quib-api-links-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const quib::Bitmap page(40, 6);
    // Through a link: the file it names gets the image, the link stays a link.
    const fs::path real = dir / "real.quib";
    std::ofstream(real) << "old";
    fs::create_symlink(real, dir / "link.quib");
    ASSERT_TRUE(quib::encodeFile(page, {}, (dir / "link.quib").string()).ok());
    EXPECT_TRUE(fs::is_symlink(dir / "link.quib"));
    quib::Bitmap back;
    EXPECT_TRUE(quib::decodeFile(real.string(), back).ok());
    // A device is written in place, not replaced by a file.
    ASSERT_TRUE(quib::encodeFile(page, {}, "/dev/null").ok());
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    const quib::Error full = quib::encodeFile(page, {}, "/dev/full");
    EXPECT_EQ(full.code, quib::ErrorCode::io);
    EXPECT_NE(full.message.find("/dev/full: cannot write"), std::string::npos) << full.message;
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir)) entries += entry.exists() ? 1 : 0;
    EXPECT_EQ(entries, 2u);  // no temporary left
    fs::remove_all(dir);
}

// A caller's sink or source that throws: the exception reaches the caller,
// nothing is leaked (the live-block count and LeakSanitizer tell) and no
// temporary file is left.
TEST(Api, ExceptionsFromTheCallerPassThroughCleanly) {
    // The thread's I/O context is made on its first call and stays: make it
    // before counting.
    quib::ImageInfo info;
    ASSERT_TRUE(quib::probeFile(vectorPath("img-text-page.quib"), info).ok());
    const std::int32_t before = quib::platform::memLiveBlocks();
    quib::RowSink sink;
    sink.row = [](std::uint32_t index, const std::uint8_t*) {
        if (index == 3) throw std::runtime_error("sink full");
    };
    std::uint32_t rows = 0;
    EXPECT_THROW(quib::decodeFileRows(vectorPath("img-text-page.quib"), sink, &rows),
                 std::runtime_error);
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(quib::platform::memLiveBlocks(), before);

    const fs::path dir =
        fs::temp_directory_path() / ("quib-api-throw-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    EXPECT_THROW(quib::encodeRowsToFile(
                     64, 8,
                     [](std::uint32_t y, std::uint8_t*) -> bool {
                         if (y == 5) throw std::runtime_error("source gone");
                         return true;
                     },
                     {}, (dir / "out.quib").string()),
                 std::runtime_error);
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

TEST(Api, ReplacingAFileKeepsItsPermissions) {
    const fs::path dir =
        fs::temp_directory_path() / ("quib-api-perm-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path target = dir / "out.quib";
    std::ofstream(target) << "old";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(quib::encodeFile(quib::Bitmap(16, 4), {}, target.string()).ok());
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(dir);
}

TEST(Api, AnEmptyPathIsAFileThatCannotBeOpened) {
    quib::Bitmap out;
    EXPECT_EQ(quib::decodeFile("", out).code, quib::ErrorCode::io);
}

TEST(Api, NoMemoryForTheDecoderIsOutOfMemory) {
    // Every allocation fails, the decoder's handle first.
    const auto file = readAll(vectorPath("height-1.quib"));
    quib::Error e;
    std::thread([&] {
        quib::platform::setAllocHook([](std::size_t) { return false; });
        quib::ImageInfo info;
        e = quib::probe(file, info);
        quib::platform::setAllocHook(nullptr);
    }).join();
    EXPECT_EQ(e.code, quib::ErrorCode::outOfMemory) << e.message;
}

TEST(Api, CallsOnOneThreadOneAfterAnotherEachStartAfresh) {
    quib::Bitmap out;
    ASSERT_TRUE(quib::decodeFile(vectorPath("height-1.quib"), out).ok());
    ASSERT_TRUE(quib::decode(readAll(vectorPath("height-1.quib")), out).ok());
    quib::ImageInfo info;
    EXPECT_TRUE(quib::probeFile(vectorPath("height-1.quib"), info).ok());
}

}  // namespace
