// The C++ API's vocabulary and its pull decoder: ErrorCode as the C codes and
// as std::error_code, quib::Decoder's rows over every vector and from every
// source, its output modes and limits, and what its readers' failures give.
// Rows are checked against the vectors' own images. Built as C++17, the
// oldest standard the header supports.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/memory.hpp"
#include "quib/quib.hpp"
#include "test_pbm.hpp"

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a wrong path shows up in
// the test that uses the bytes.
Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string vectorPath(const std::string& name) {
    return std::string(QUIB_VECTORS_DIR) + "/" + name;
}

// Every row of a decoder, packed one after another; the decoder's error at the end.
Bytes allRows(quib::Decoder& d) {
    // The bytes are copied as each row arrives, so the result does not depend on how long a row's
    // data stays valid.
    Bytes rows;
    std::uint32_t expected = 0;
    for (const quib::Row& row : d.rows()) {
        // The indices must count up from 0 without a gap. The loop ends in the same way at the
        // last row and at an error, so callers have to look at d.error() afterwards.
        EXPECT_EQ(row.index, expected++);
        rows.insert(rows.end(), row.data, row.data + row.size);
    }
    // This holds for a decoder that failed before its first row too: both numbers are then 0.
    EXPECT_EQ(d.rowsDelivered(), expected);
    return rows;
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
    // The table pairs the two spellings by hand, so a code renumbered on one side only fails here.
    for (const auto& c : codes) {
        SCOPED_TRACE(quib_strerror(c.c));
        EXPECT_EQ(static_cast<int>(c.code), c.c);
        const std::error_code ec = c.code;  // is_error_code_enum
        EXPECT_EQ(ec.value(), c.c);
        EXPECT_STREQ(ec.category().name(), "quib");
        // std::error_category compares by address, so category() has to return one and the same
        // object for codes to compare equal.
        EXPECT_EQ(&ec.category(), &quib::category());
        EXPECT_EQ(ec.message(), quib_strerror(c.c));
        // An error_code is true when its value is not 0, whatever its category, so ok must have
        // the value 0.
        EXPECT_EQ(static_cast<bool>(ec), c.c != QUIB_OK);
        EXPECT_TRUE(ec == c.code);
        const quib::Error e{c.code, "x"};
        EXPECT_EQ(e.errorCode(), ec);
        EXPECT_EQ(e.ok(), c.c == QUIB_OK);
    }
    // An error code of another category is not quib's.
    EXPECT_FALSE(std::make_error_code(std::errc::io_error) == quib::ErrorCode::eio);
}

// What a decode of the vector gives through the C++ API's whole-image call,
// which the API's other tests hold to the vectors.
struct Reference {
    // Kept even when the decode fails: the rows that came before the error are compared as well.
    Bytes rows;
    quib::ErrorCode end;
};

Reference referenceOf(const Bytes& file) {
    quib::Bitmap image;
    // The error is not checked here. It becomes the reference's end, since some callers pass files
    // that are meant to fail.
    const quib::Error e = quib::decode(file, image);
    return {image.bits, e.code};
}

TEST(ApiDecoder, RowsOfEveryVectorAreTheVectorsImage) {
    std::ifstream index(vectorPath("INDEX.json"));
    ASSERT_TRUE(index) << "no vectors in " << QUIB_VECTORS_DIR;
    int compared = 0;
    const json all = json::parse(index);
    for (const json& entry : all["vectors"]) {
        const std::string name = entry["name"];
        std::ifstream in(vectorPath(name + ".json"));
        const json v = json::parse(in);
        const json& expect = v["expect"];
        // Rows come in the header's size, so a vector is compared only if its header is accepted,
        // it has an image, and its loaded width, height and targetHeight agree with the header.
        if (v["info"]["result"] != 1 || expect["image"].is_null() ||
            v["load"]["width"] != v["info"]["width"] ||
            v["load"]["height"] != v["info"]["height"] ||
            v["load"]["targetHeight"] != v["load"]["height"])
            continue;
        SCOPED_TRACE(name);
        quib::Bitmap want;
        ASSERT_TRUE(quibtest::readPbm(vectorPath(expect["image"]), want));
        const Bytes file = readAll(vectorPath(v["file"]));
        quib::Decoder d = quib::Decoder::fromMemory(file);
        // A vector whose bitstream is damaged must still open without an error; the failure may
        // only appear once the rows are read.
        ASSERT_TRUE(d.error().ok()) << d.error().message;
        EXPECT_EQ(d.info().width, want.width);
        EXPECT_EQ(d.info().fileBytes, file.size());
        const Bytes rows = allRows(d);
        // Comparing inside EXPECT_TRUE keeps a failure to this one message instead of a dump of
        // both byte vectors.
        EXPECT_TRUE(rows == want.bits) << "rows differ from " << expect["image"];
        // Vectors with a result other than 1 are not skipped: their rows have to match the image,
        // and then the decoder must report an error.
        EXPECT_EQ(d.error().ok(), expect["result"] == 1) << d.error().message;
        EXPECT_EQ(d.error().code, referenceOf(file).end);
        // The end stays: another loop gives no row and the same error.
        for (const quib::Row& row : d.rows()) ADD_FAILURE() << "row " << row.index << " again";
        EXPECT_EQ(d.error().code, referenceOf(file).end);
        ++compared;
    }
    // Guards the filter above: if it skipped nearly everything, the loop would pass without having
    // tested much.
    EXPECT_GT(compared, 30);
}

// Gives the data in pieces of up to 5 bytes.
struct PieceReader {
    // Not owned: the vector has to outlive the decoder that holds this reader.
    const Bytes* data;
    std::size_t position = 0;
    std::size_t operator()(std::uint8_t* dst, std::size_t n) {
        // The position never passes the size, so the subtraction cannot wrap. Asked for 8 bytes at
        // a time, 12 bytes of data come as 5, 5 and 2, and then 0 marks the end.
        const std::size_t take = std::min({n, std::size_t{5}, data->size() - position});
        std::memcpy(dst, data->data() + position, take);
        position += take;
        return take;
    }
};

TEST(ApiDecoder, EverySourceGivesTheSameRows) {
    // A truncated file lets one test compare both the rows and the error that ends them.
    const std::string path = vectorPath("d1-truncated-later-block.quib");
    const Bytes file = readAll(path);
    const Reference want = referenceOf(file);
    ASSERT_EQ(want.end, quib::ErrorCode::etruncated);
    std::istringstream stream(std::string(file.begin(), file.end()));
    // The order matters: the path check at the end of the test picks the fromFile decoder by its
    // index, 2. The stream and the bytes are declared earlier, so they outlive the decoders.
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
    // rfind with position 0 can match only at the very start, which makes it a prefix test that
    // C++17 has. Only the decoder opened by path is held to naming it.
    EXPECT_EQ(decoders[2].error().message.rfind(path + ": ", 0), 0u) << decoders[2].error().message;
}

TEST(ApiDecoder, NextGivesRowsThenTheEnd) {
    const Bytes file = readAll(vectorPath("img-width-9.quib"));
    quib::Decoder d = quib::Decoder::fromMemory(file);
    std::uint32_t rows = 0;
    for (;;) {
        const quib::Outcome<quib::Row> next = d.next();
        ASSERT_TRUE(next.ok()) << next.error.message;
        // The end of the image is not an error: the outcome is ok and its row has null data.
        // Testing ok() alone would therefore loop for ever.
        if (next->data == nullptr) break;
        EXPECT_EQ(next->index, rows++);
        // Nine pixels at one bit each need 2 bytes.
        EXPECT_EQ(next->size, 2u);
    }
    EXPECT_EQ(rows, 11u);
    // Asking again after the end is allowed and gives the same empty row.
    EXPECT_TRUE(d.next().ok());
    EXPECT_EQ(d.next()->data, nullptr);
}

TEST(ApiDecoder, OutputModesShowBlackAsThePaletteDoes) {
    for (const char* name : {"img-width-9.quib", "img-text-page.quib"}) {
        SCOPED_TRACE(name);
        const Bytes file = readAll(vectorPath(name));
        // The default output is the raw pixel values, whose meaning depends on the palette; the
        // two other modes are checked against it.
        const Reference packed = referenceOf(file);
        quib::Decoder black = quib::Decoder::fromMemory(file, {}, quib::Output::packedBlack);
        quib::Decoder grey = quib::Decoder::fromMemory(file, {}, quib::Output::grey8);
        const Bytes blackRows = allRows(black);
        const Bytes greyRows = allRows(grey);
        const quib::ImageInfo& info = black.info();
        const std::size_t stride = quib_row_bytes(info.width);
        ASSERT_EQ(blackRows.size(), packed.rows.size());
        // Grey rows have one byte per pixel and no padding: 9 x 11 pixels make 99 bytes, where the
        // packed rows take 22.
        ASSERT_EQ(greyRows.size(), std::size_t{info.width} * info.height);
        for (std::uint32_t y = 0; y < info.height; ++y) {
            for (std::uint32_t x = 0; x < info.width; ++x) {
                // The leftmost pixel is the top bit of its byte. Pixel 8 of a row is bit 7 of byte
                // 1.
                const int value = (packed.rows[y * stride + x / 8] >> (7 - x % 8)) & 1;
                // With whiteFirst, value 0 is white and 1 is black; otherwise it is the other way
                // round. The output modes must hide this: black is 1 in packedBlack and 0 in
                // grey8.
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
    // The size is filled in although the image was refused, so a caller can tell how large it
    // would have been.
    EXPECT_GT(d.info().width, 100u);
    EXPECT_GT(d.info().height, 0u);
    EXPECT_TRUE(allRows(d).empty());
    EXPECT_EQ(d.error().code, quib::ErrorCode::elimits);
}

TEST(ApiDecoder, AReadersFailureIsAnIoErrorAndItsExceptionPassesThrough) {
    const Bytes file = readAll(vectorPath("img-text-page.quib"));
    // The decoders below live in an inner scope, so they are destroyed before the count is
    // compared with this one.
    const std::int32_t before = quib::platform::memLiveBlocks();
    {
        quib::Decoder failing = quib::Decoder::fromReader(
            [&, at = std::size_t{0}](std::uint8_t* dst, std::size_t n) mutable -> std::size_t {
                // The failure waits until 100 bytes have gone out, so the header is read and the
                // factory succeeds; the error then comes from the row loop.
                if (at >= 100) return quib::Decoder::kReadFailed;
                const std::size_t take = std::min(n, file.size() - at);
                std::memcpy(dst, file.data() + at, take);
                at += take;
                return take;
            });
        ASSERT_TRUE(failing.error().ok()) << failing.error().message;
        (void)allRows(failing);
        EXPECT_EQ(failing.error().code, quib::ErrorCode::eio);

        // A reader that claims more than it was asked for is caught at the first read, so the
        // factory already returns a failed decoder.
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
                // There is no check against the file's size: the reader gives up to 199 + 24 = 223
                // bytes before it throws, so the vector has to be at least that long.
                std::memcpy(dst, file.data() + at, take);
                at += take;
                return take;
            });
        ASSERT_TRUE(throwing.error().ok()) << throwing.error().message;
        // The exception leaves the row loop unchanged, and the decoder is then destroyed as usual.
        // The block count at the end shows that its memory went with it.
        EXPECT_THROW((void)allRows(throwing), std::runtime_error);

        // A stream whose buffer fails is bad(): an input error, not the end.
        struct BrokenBuffer : std::streambuf {
            // std::istream catches what its buffer throws and sets badbit, so the decoder sees a
            // bad stream and no exception.
            int_type underflow() override { throw std::runtime_error("disk gone"); }
        } broken;
        std::istream bad(&broken);
        quib::Decoder stream = quib::Decoder::fromStream(bad);
        EXPECT_EQ(stream.error().code, quib::ErrorCode::eio) << stream.error().message;
        std::ifstream closed;  // never opened: no bytes
        EXPECT_EQ(quib::Decoder::fromStream(closed).error().code, quib::ErrorCode::enotquib);
    }
    EXPECT_EQ(quib::platform::memLiveBlocks(), before);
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
    // Two bytes that start like the magic are still too few for a header, which counts as not
    // being the format and not as truncation.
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
        // Starting at -1 keeps a call that writes nothing from passing as a default of 0.
        int value = -1;
        EXPECT_EQ(quib_encoder_get_option(e, f.option, &value), QUIB_OK);
        EXPECT_EQ(value, f.value) << "option " << f.option;
    }
    quib_encoder_free(e);
}

}  // namespace
