// Files whose headers claim the largest image the format holds, 65535 x
// 65535: each API gives the rows the file really has, and a decoder's limits
// refuse the image before its first row. (How every surface ends on such a
// claim from a few bytes: LargestClaim, in robustness/test_limits.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "images.hpp"
#include "quib/quib.h"
#include "quib/quib.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

using quib::test::tallFile;

struct Decoder {
    quib_decoder* d = quib_decoder_new();
    explicit Decoder(const Bytes& file) { quib_decoder_set_memory(d, file.data(), file.size()); }
    ~Decoder() { quib_decoder_free(d); }
};

TEST(LargeHeaders, TheCApiGivesTheRowsThereAreOrRefusesByItsLimits) {
    const Bytes tall = tallFile(65535, 65535);
    std::vector<std::uint8_t> row(65535 / 8 + 1, 0);
    {
        Decoder d(tall);
        for (int y = 0; y < 3; ++y) {
            ASSERT_EQ(quib_decoder_row(d.d, row.data(), row.size()), QUIB_OK);
            EXPECT_EQ(row[0], 0xFF);
            EXPECT_EQ(row[65535 / 8], 0xFE);  // bits past the width are 0
        }
    }
    struct Case {
        const char* name;
        std::uint32_t maxWidth, maxHeight;
        std::uint64_t maxPixels;
    };
    const Case cases[] = {
        {"width", 65534, 0, 0},
        {"height", 0, 8192, 0},
        {"pixels", 0, 0, std::uint64_t{65535} * 65535 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d(tall);
        ASSERT_EQ(quib_decoder_set_limits(d.d, c.maxWidth, c.maxHeight, c.maxPixels), QUIB_OK);
        quib_info info{};
        EXPECT_EQ(quib_decoder_info(d.d, &info), QUIB_ELIMITS);
        EXPECT_EQ(quib_decoder_row(d.d, row.data(), row.size()), QUIB_ELIMITS);
        EXPECT_EQ(quib_decoder_rows(d.d), 0u);
        EXPECT_NE(std::string(quib_decoder_message(d.d)), "");
    }
    Decoder exact(tall);
    ASSERT_EQ(quib_decoder_set_limits(exact.d, 65535, 65535, std::uint64_t{65535} * 65535),
              QUIB_OK);
    EXPECT_EQ(quib_decoder_row(exact.d, row.data(), row.size()), QUIB_OK);
}

TEST(LargeHeaders, TheCppApiLimitsRefuseBeforeTheFirstRow) {
    const Bytes tall = tallFile(65535, 65535);
    const quib::DecodeLimits limits{0, 0, std::uint64_t{1} << 26};
    quib::Bitmap image;
    quib::ImageInfo info;
    const quib::Error e = quib::decode(tall, image, &info, limits);
    EXPECT_EQ(e.code, quib::ErrorCode::elimits);
    EXPECT_NE(e.message, "");
    EXPECT_EQ(image.height, 0u);
    EXPECT_EQ(image.bits.capacity(), 0u);

    std::uint32_t rows = 99;
    quib::RowSink sink;
    sink.row = [](std::uint32_t, const std::uint8_t*) { ADD_FAILURE() << "a row came"; };
    EXPECT_EQ(quib::decodeRows(tall, sink, &rows, quib::DecodeLimits{4096, 0, 0}).code,
              quib::ErrorCode::elimits);
    EXPECT_EQ(rows, 0u);

    // Within the limits the rows come, every one of them.
    const Bytes wide = tallFile(65535, 600);
    std::uint32_t seen = 0;
    sink.row = [&seen](std::uint32_t y, const std::uint8_t* row) {
        EXPECT_EQ(y, seen);
        EXPECT_EQ(row[4096], 0xFF);
        ++seen;
    };
    EXPECT_TRUE(quib::decodeRows(wide, sink, &rows, quib::DecodeLimits{65535, 600, 0}).ok());
    EXPECT_EQ(rows, 600u);
    EXPECT_EQ(seen, 600u);
}

}  // namespace
