// The C++ API: every conformance vector decoded through it against the vector's
// own image, each error code with its message and as a std::error_code, and
// the pull decoder from every source, in every output mode, over the limits
// and with failing readers. Built as C++17, the oldest standard the header
// supports.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "core/memory.hpp"
#include "data_dirs.hpp"
#include "files.hpp"
#include "new_watch.hpp"
#include "quib/quib.hpp"
#include "test_pbm.hpp"
#include "vector_index.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using quib::test::NewWatch;
using quib::test::readAll;
using quib::test::vectorPath;
using Bytes = std::vector<std::uint8_t>;

namespace {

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

// Every row of a decoder, packed one after another; the decoder's error at the end.
Bytes allRows(quib::Decoder& d) {
    Bytes rows;
    std::uint32_t expected = 0;
    for (const quib::Row& row : d.rows()) {
        EXPECT_EQ(row.index, expected++);
        rows.insert(rows.end(), row.data, row.data + row.size);
    }
    EXPECT_EQ(d.rowsDelivered(), expected);
    return rows;
}

// What a decode of the vector gives through the C++ API's whole-image call,
// which the API's other tests hold to the vectors.
struct Reference {
    Bytes rows;
    quib::ErrorCode end;
};

Reference referenceOf(const Bytes& file) {
    quib::Bitmap image;
    const quib::Error e = quib::decode(file, image);
    return {image.bits, e.code};
}

TEST(Api, DecodesEveryVectorWhoseHeaderMatchesItsLoad) {
    int compared = 0;
    for (const quib::test::Vector& vector : quib::test::vectors()) {
        const std::string& name = vector.name;
        const json& v = vector.doc;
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
        ASSERT_TRUE(quib::test::readPbm(vectorPath(expect["image"]), want));
        quib::Bitmap got;
        const quib::Error e = quib::decodeFile(vector.path(), got);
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
        const quib::Error m = quib::decode(readAll(vector.path()), fromMemory);
        EXPECT_EQ(m.code, e.code);
        expectRows(fromMemory, want);
        // The same as a pull decoder's range of rows; its end stays.
        const Bytes file = readAll(vector.path());
        quib::Decoder d = quib::Decoder::fromMemory(file);
        ASSERT_TRUE(d.error().ok()) << d.error().message;
        EXPECT_EQ(d.info().width, want.width);
        EXPECT_TRUE(allRows(d) == want.bits) << "the Decoder's rows differ";
        EXPECT_EQ(d.error().code, e.code);
        for (const quib::Row& row : d.rows()) ADD_FAILURE() << "row " << row.index << " again";
        EXPECT_EQ(d.error().code, e.code);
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
        {"short-file-23.quib", quib::ErrorCode::enotquib, "not a QUIB file (23 bytes"},
        {"wrong-magic.quib", quib::ErrorCode::enotquib, "not a QUIB file"},
        {"byte20-2.quib", quib::ErrorCode::enotquib, "not a QUIB file"},
        {"d1-truncated-later-block.quib", quib::ErrorCode::etruncated,
         "truncated after row 14 of 40"},
        {"d2-dup-pair.quib", quib::ErrorCode::ecorrupt, "corrupt data after row 5 of 30"},
        {"stop-in-second-row.quib", quib::ErrorCode::estop, "stop code after row 19 of 30"},
        {"no-such-file.quib", quib::ErrorCode::eio, "cannot open: No such file"},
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
    EXPECT_EQ(e.code, quib::ErrorCode::enotquib);
    EXPECT_EQ(e.message, "not a QUIB file (3 bytes, shorter than its header)");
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
    EXPECT_EQ(quib::encode(empty, {}, out).code, quib::ErrorCode::einval);
    quib::Bitmap wide(70000, 1);
    EXPECT_EQ(quib::encode(wide, {}, out).code, quib::ErrorCode::einval);
    quib::Bitmap badStride(16, 4);
    badStride.stride = 1;
    EXPECT_EQ(quib::encode(badStride, {}, out).code, quib::ErrorCode::einval);

    // A failed encode gives back no bytes, also none that were in out before.
    out.assign(3, 0x5A);
    const quib::Error tooLong = quib::encode(tooLongARun(), {}, out);
    EXPECT_EQ(tooLong.code, quib::ErrorCode::eruntoolong);
    EXPECT_NE(tooLong.message.find("row 0"), std::string::npos) << tooLong.message;
    EXPECT_TRUE(out.empty());

    quib::Bitmap fine(16, 2);
    quib::core::memory::setAllocHook([](std::size_t) { return false; });
    const quib::Error oom = quib::encode(fine, {}, out);
    quib::core::memory::setAllocHook(nullptr);
    EXPECT_EQ(oom.code, quib::ErrorCode::enomem);

    // A source that gives up is reported, not taken for a short image.
    const quib::Error abandoned = quib::encodeRows(
        16, 4, [](std::uint32_t y, std::uint8_t*) { return y < 2; }, {}, out);
    EXPECT_EQ(abandoned.code, quib::ErrorCode::eio);
    EXPECT_NE(abandoned.message.find("row 2"), std::string::npos) << abandoned.message;

    // A writer that cannot take the bytes ends the encode as an I/O error.
    const quib::Error refused = quib::encodeRowsTo(
        16, 4, [](std::uint32_t, std::uint8_t*) { return true; }, {},
        [](const std::uint8_t*, std::size_t) { return false; });
    EXPECT_EQ(refused.code, quib::ErrorCode::eio);
    EXPECT_NE(refused.message, "");
}

TEST(Api, FailedEncodeToFileLeavesNothingBehind) {
    const fs::path dir = fs::temp_directory_path() / ("quib-api-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string target = (dir / "out.quib").string();
    EXPECT_EQ(quib::encodeFile(tooLongARun(), {}, target).code, quib::ErrorCode::eruntoolong);
    EXPECT_TRUE(fs::is_empty(dir));

    const quib::Error missing =
        quib::encodeFile(quib::Bitmap(8, 8), {}, (dir / "no/such/out.quib").string());
    EXPECT_EQ(missing.code, quib::ErrorCode::eio);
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
    EXPECT_EQ(full.code, quib::ErrorCode::eio);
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
    const std::int32_t before = quib::core::memory::liveBlocks();
    quib::RowSink sink;
    sink.row = [](std::uint32_t index, const std::uint8_t*) {
        if (index == 3) throw std::runtime_error("sink full");
    };
    std::uint32_t rows = 0;
    EXPECT_THROW(quib::decodeFileRows(vectorPath("img-text-page.quib"), sink, &rows),
                 std::runtime_error);
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(quib::core::memory::liveBlocks(), before);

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
    EXPECT_EQ(quib::decodeFile("", out).code, quib::ErrorCode::eio);
}

TEST(Api, NoMemoryForTheDecoderIsOutOfMemory) {
    // Every allocation fails, the decoder's handle first.
    const auto file = readAll(vectorPath("height-1.quib"));
    quib::Error e;
    std::thread([&] {
        quib::core::memory::setAllocHook([](std::size_t) { return false; });
        quib::ImageInfo info;
        e = quib::probe(file, info);
        quib::core::memory::setAllocHook(nullptr);
    }).join();
    EXPECT_EQ(e.code, quib::ErrorCode::enomem) << e.message;
}

TEST(Api, CallsOnOneThreadOneAfterAnotherEachStartAfresh) {
    quib::Bitmap out;
    ASSERT_TRUE(quib::decodeFile(vectorPath("height-1.quib"), out).ok());
    ASSERT_TRUE(quib::decode(readAll(vectorPath("height-1.quib")), out).ok());
    quib::ImageInfo info;
    EXPECT_TRUE(quib::probeFile(vectorPath("height-1.quib"), info).ok());
}

TEST(ApiErrors, ErrorCodesAreTheCCodesAndStdErrorCodes) {
    const struct {
        quib::ErrorCode code;
        int c;
    } codes[] = {
        {quib::ErrorCode::ok, QUIB_OK},
        {quib::ErrorCode::enotquib, QUIB_ENOTQUIB},
        {quib::ErrorCode::etruncated, QUIB_ETRUNCATED},
        {quib::ErrorCode::ecorrupt, QUIB_ECORRUPT},
        {quib::ErrorCode::estop, QUIB_ESTOP},
        {quib::ErrorCode::elimits, QUIB_ELIMITS},
        {quib::ErrorCode::einval, QUIB_EINVAL},
        {quib::ErrorCode::enomem, QUIB_ENOMEM},
        {quib::ErrorCode::eio, QUIB_EIO},
        {quib::ErrorCode::eruntoolong, QUIB_ERUNTOOLONG},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(quib_strerror(c.c));
        EXPECT_EQ(static_cast<int>(c.code), c.c);
        const std::error_code ec = c.code;  // is_error_code_enum
        EXPECT_EQ(ec.value(), c.c);
        EXPECT_STREQ(ec.category().name(), "quib");
        EXPECT_EQ(&ec.category(), &quib::category());
        EXPECT_EQ(ec.message(), quib_strerror(c.c));
        EXPECT_EQ(static_cast<bool>(ec), c.c != QUIB_OK);
        EXPECT_TRUE(ec == c.code);
        const quib::Error e{c.code, "x"};
        EXPECT_EQ(e.errorCode(), ec);
        EXPECT_EQ(e.ok(), c.c == QUIB_OK);
    }
    // An error code of another category is not quib's.
    EXPECT_FALSE(std::make_error_code(std::errc::io_error) == quib::ErrorCode::eio);
}

// Gives the data in pieces of up to 5 bytes.
struct PieceReader {
    const Bytes* data;
    std::size_t position = 0;
    std::size_t operator()(std::uint8_t* dst, std::size_t n) {
        const std::size_t take = std::min({n, std::size_t{5}, data->size() - position});
        std::memcpy(dst, data->data() + position, take);
        position += take;
        return take;
    }
};

TEST(ApiDecoder, EverySourceGivesTheSameRows) {
    const std::string path = vectorPath("d1-truncated-later-block.quib");
    const Bytes file = readAll(path);
    const Reference want = referenceOf(file);
    ASSERT_EQ(want.end, quib::ErrorCode::etruncated);
    std::istringstream stream(std::string(file.begin(), file.end()));
    quib::Decoder decoders[] = {
        quib::Decoder::fromMemory(file),   quib::Decoder::fromMemory({file.data(), file.size()}),
        quib::Decoder::fromFile(path),     quib::Decoder::fromReader(PieceReader{&file}),
        quib::Decoder::fromStream(stream),
    };
    for (quib::Decoder& d : decoders) {
        ASSERT_TRUE(d.error().ok()) << d.error().message;
        EXPECT_TRUE(allRows(d) == want.rows);
        EXPECT_EQ(d.error().code, quib::ErrorCode::etruncated);
        EXPECT_NE(d.error().message.find("truncated after row"), std::string::npos)
            << d.error().message;
    }
    EXPECT_EQ(decoders[2].error().message.rfind(path + ": ", 0), 0u) << decoders[2].error().message;
}

TEST(ApiDecoder, NextGivesRowsThenTheEnd) {
    const Bytes file = readAll(vectorPath("img-width-9.quib"));
    quib::Decoder d = quib::Decoder::fromMemory(file);
    std::uint32_t rows = 0;
    for (;;) {
        const quib::Outcome<quib::Row> next = d.next();
        ASSERT_TRUE(next.ok()) << next.error.message;
        if (next->data == nullptr) break;
        EXPECT_EQ(next->index, rows++);
        EXPECT_EQ(next->size, 2u);
    }
    EXPECT_EQ(rows, 11u);
    EXPECT_TRUE(d.next().ok());
    EXPECT_EQ(d.next()->data, nullptr);
}

// The vector, from another encoder, ends at the byte of its last bit; bytes
// after it are not the image's.
TEST(ApiDecoder, DataBytesAreThoseOfTheImageAlone) {
    const Bytes file = readAll(vectorPath("img-width-9.quib"));
    Bytes longer = file;
    longer.insert(longer.end(), 100, 0);
    quib::Decoder d = quib::Decoder::fromMemory(longer);
    std::uint32_t rows = 0;
    while (d.next()->data != nullptr) {
        ++rows;
        if (rows < 11) {
            EXPECT_EQ(d.dataBytes(), 0u) << "before the end, row " << rows;
        }
    }
    EXPECT_EQ(rows, 11u);
    EXPECT_TRUE(d.error().ok());
    EXPECT_EQ(d.dataBytes(), file.size());
}

TEST(ApiDecoder, OutputModesShowBlackAsThePaletteDoes) {
    for (const char* name : {"img-width-9.quib", "img-text-page.quib"}) {
        SCOPED_TRACE(name);
        const Bytes file = readAll(vectorPath(name));
        const Reference packed = referenceOf(file);
        quib::Decoder black = quib::Decoder::fromMemory(file, {}, quib::Output::packedBlack);
        quib::Decoder grey = quib::Decoder::fromMemory(file, {}, quib::Output::grey8);
        const Bytes blackRows = allRows(black);
        const Bytes greyRows = allRows(grey);
        const quib::ImageInfo& info = black.info();
        const std::size_t stride = quib_row_bytes(info.width);
        ASSERT_EQ(blackRows.size(), packed.rows.size());
        ASSERT_EQ(greyRows.size(), std::size_t{info.width} * info.height);
        for (std::uint32_t y = 0; y < info.height; ++y) {
            for (std::uint32_t x = 0; x < info.width; ++x) {
                const int value = (packed.rows[y * stride + x / 8] >> (7 - x % 8)) & 1;
                const bool isBlack = info.whiteFirst ? value == 1 : value == 0;
                ASSERT_EQ((blackRows[y * stride + x / 8] >> (7 - x % 8)) & 1, isBlack ? 1 : 0);
                ASSERT_EQ(greyRows[std::size_t{y} * info.width + x], isBlack ? 0 : 255);
            }
        }
    }
}

TEST(ApiDecoder, AnImageOverTheLimitsIsDescribedAndGivesNoRow) {
    const Bytes file = readAll(vectorPath("img-text-page.quib"));
    quib::Decoder d = quib::Decoder::fromMemory(file, quib::DecodeLimits{100, 0, 0});
    EXPECT_EQ(d.error().code, quib::ErrorCode::elimits);
    EXPECT_GT(d.info().width, 100u);
    EXPECT_GT(d.info().height, 0u);
    EXPECT_TRUE(allRows(d).empty());
    EXPECT_EQ(d.error().code, quib::ErrorCode::elimits);
}

TEST(ApiDecoder, AReadersFailureIsAnIoErrorAndItsExceptionPassesThrough) {
    const Bytes file = readAll(vectorPath("img-text-page.quib"));
    const std::int32_t before = quib::core::memory::liveBlocks();
    {
        quib::Decoder failing = quib::Decoder::fromReader(
            [&, at = std::size_t{0}](std::uint8_t* dst, std::size_t n) mutable -> std::size_t {
                if (at >= 100) return quib::Decoder::kReadFailed;
                const std::size_t take = std::min(n, file.size() - at);
                std::memcpy(dst, file.data() + at, take);
                at += take;
                return take;
            });
        ASSERT_TRUE(failing.error().ok()) << failing.error().message;
        (void)allRows(failing);
        EXPECT_EQ(failing.error().code, quib::ErrorCode::eio);

        quib::Decoder overrunning =
            quib::Decoder::fromReader([](std::uint8_t*, std::size_t n) { return n + 1; });
        EXPECT_EQ(overrunning.error().code, quib::ErrorCode::eio);
        EXPECT_NE(overrunning.error().message.find("more bytes than it was asked for"),
                  std::string::npos)
            << overrunning.error().message;

        quib::Decoder throwing = quib::Decoder::fromReader(
            [&, at = std::size_t{0}](std::uint8_t* dst, std::size_t n) mutable -> std::size_t {
                if (at >= 200) throw std::runtime_error("source gone");
                const std::size_t take = std::min<std::size_t>(n, 24);
                std::memcpy(dst, file.data() + at, take);
                at += take;
                return take;
            });
        ASSERT_TRUE(throwing.error().ok()) << throwing.error().message;
        EXPECT_THROW((void)allRows(throwing), std::runtime_error);

        // A stream whose buffer fails is bad(): an input error, not the end.
        struct BrokenBuffer : std::streambuf {
            int_type underflow() override { throw std::runtime_error("disk gone"); }
        } broken;
        std::istream bad(&broken);
        quib::Decoder stream = quib::Decoder::fromStream(bad);
        EXPECT_EQ(stream.error().code, quib::ErrorCode::eio) << stream.error().message;
        std::ifstream closed;  // never opened: no bytes
        EXPECT_EQ(quib::Decoder::fromStream(closed).error().code, quib::ErrorCode::enotquib);
    }
    EXPECT_EQ(quib::core::memory::liveBlocks(), before);
}

TEST(ApiDecoder, ProbeAndDecodeReturnTheirResults) {
    const std::string path = vectorPath("img-width-9.quib");
    const quib::Outcome<quib::ImageInfo> info = quib::probeFile(path);
    ASSERT_TRUE(info.ok()) << info.error.message;
    EXPECT_EQ(info->width, 9u);
    const quib::Outcome<quib::Bitmap> image = quib::decode(readAll(path));
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->height, 11u);
    const quib::Outcome<quib::Bitmap> missing = quib::decodeFile(path + ".missing");
    EXPECT_EQ(missing.error.code, quib::ErrorCode::eio);
    EXPECT_EQ(quib::probe(Bytes{'Q', 'U'}).error.code, quib::ErrorCode::enotquib);
}

TEST(ApiEncoder, OptionsDefaultsAreTheLibrarys) {
    quib_encoder* e = quib_encoder_new();
    const quib::EncodeOptions o;
    const struct {
        quib_option option;
        int value;
    } fields[] = {
        {QUIB_OPT_WHITE_FIRST, o.whiteFirst ? 1 : 0},
        {QUIB_OPT_ORDER, static_cast<int>(o.order)},
        {QUIB_OPT_PAIR_FLAG_WORD, o.pairFlagWord},
        {QUIB_OPT_INTERPOLATE, o.interpolate ? 1 : 0},
        {QUIB_OPT_HIGH_ESCAPE_BITS, o.highEscapeBits},
        {QUIB_OPT_MIN_REPEAT, o.minRepeat},
    };
    for (const auto& f : fields) {
        int value = -1;
        EXPECT_EQ(quib_encoder_get_option(e, f.option, &value), QUIB_OK);
        EXPECT_EQ(value, f.value) << "option " << f.option;
    }
    quib_encoder_free(e);
}

}  // namespace
