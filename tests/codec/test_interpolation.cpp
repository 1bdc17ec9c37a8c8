// The interpolated row between the reference row R and the coding row C.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decode/interpolation.hpp"

using namespace quib;
using namespace quib::core;

namespace {

// Written into the buffer's last byte, which the filter must leave alone.
constexpr std::uint8_t kLastByte = 0x5A;

using Row = std::vector<std::uint8_t>;  // bytesPerLine + 1 bytes

int pixel(const Row& row, std::uint32_t p) {
    return (row[p / 8] >> (7 - p % 8)) & 1;
}
void setPixel(Row& row, std::uint32_t p, int v) {
    const auto bit = static_cast<std::uint8_t>(0x80 >> (p % 8));
    row[p / 8] = static_cast<std::uint8_t>(v != 0 ? row[p / 8] | bit : row[p / 8] & ~bit);
}

// A row from '0' and '1' characters (others ignored); pixels past the text
// take the value `rest`.
Row rowOf(const std::string& text, std::uint32_t bytesPerLine, int rest = 1) {
    Row row(bytesPerLine + 1, rest != 0 ? 0xFF : 0x00);
    std::uint32_t p = 0;
    for (char ch : text) {
        if (ch == '0' || ch == '1') setPixel(row, p++, ch == '1');
    }
    return row;
}

Row interpolate(const Row& r, const Row& c, std::uint32_t width, std::uint32_t bytesPerLine) {
    Row out(bytesPerLine + 1, 0x00);
    out[bytesPerLine] = kLastByte;
    buildInterpolatedRow(r.data(), c.data(), width, bytesPerLine, out.data());
    return out;
}

// The rules pixel by pixel, over the whole width, as they read: with Z the
// row that is 0 at i and O the row that is 1 there, i goes to 0 when Z is 0 at
// i - 1 and i + 1 too and O has a 0 next to i, or diagonally with Z across; the
// neighbours of i go to 0 when O is 0 three pixels away on their side.
Row referenceInterpolation(const Row& r, const Row& c, std::uint32_t width,
                           std::uint32_t bytesPerLine) {
    Row out(bytesPerLine + 1, 0xFF);
    out[bytesPerLine] = kLastByte;
    const auto w = static_cast<std::int64_t>(width);
    for (std::int64_t p :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, w - 1, w - 2, w - 3}) {
        if (p < 0 || p >= w) continue;
        const auto q = static_cast<std::uint32_t>(p);
        if (pixel(r, q) == 0 && pixel(c, q) == 0) setPixel(out, q, 0);
    }
    for (std::int64_t s = 3; s < w - 3; ++s) {
        const auto i = static_cast<std::uint32_t>(s);
        if (pixel(r, i) == 0 && pixel(c, i) == 0) {
            setPixel(out, i, 0);
            continue;
        }
        if (pixel(r, i) == pixel(c, i)) continue;
        const Row& z = pixel(r, i) == 0 ? r : c;
        const Row& o = pixel(r, i) == 0 ? c : r;
        if (pixel(z, i - 1) != 0 || pixel(z, i + 1) != 0) continue;
        const bool centre = pixel(o, i - 1) == 0 || pixel(o, i + 1) == 0 ||
                            (pixel(o, i - 2) == 0 && pixel(z, i + 2) == 0) ||
                            (pixel(o, i + 2) == 0 && pixel(z, i - 2) == 0);
        if (centre) setPixel(out, i, 0);
        if (pixel(o, i - 3) == 0) setPixel(out, i - 1, 0);
        if (pixel(o, i + 3) == 0) setPixel(out, i + 1, 0);
    }
    return out;
}

TEST(Interpolation, Examples) {
    struct Case {
        const char* name;
        std::uint32_t width, bytesPerLine;
        std::string r, c, expected;
        int rest;  // R and C past the text; out past the width is always 1
    };
    const Case cases[] = {
        {"both rows all 1", 16, 2, "1111111111111111", "1111111111111111", "1111111111111111", 1},
        {"both rows all 0 over the width", 13, 2, "0000000000000", "0000000000000",
         "0000000000000111", 0},
        {"the edge lands between those of the two rows", 16, 2, "11111111 00000000",
         "11111111 11100000", "11111111 11000000", 1},
        {"a run of 0 that only one row has vanishes", 16, 2, "11100001 11111111",
         "11111111 11100011", "11111111 11111111", 1},
        {"a single 0 pixel in both rows stays", 16, 2, "11111101 11111111", "11111101 11111111",
         "11111101 11111111", 1},
        {"at the edges 0 only where both rows are 0", 16, 2, "00101111 11111000",
         "01001111 11111100", "01101111 11111100", 1},
        {"bytes beyond the row keep their 1-pixels", 12, 4, "0000 0000 0000", "0000 0000 0000",
         "0000 0000 0000 1111 11111111 11111111 11111111", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Row r = rowOf(k.r, k.bytesPerLine, k.rest);
        const Row c = rowOf(k.c, k.bytesPerLine, k.rest);
        Row expected = rowOf(k.expected, k.bytesPerLine, 1);
        expected[k.bytesPerLine] = kLastByte;
        EXPECT_EQ(interpolate(r, c, k.width, k.bytesPerLine), expected);
        EXPECT_EQ(interpolate(c, r, k.width, k.bytesPerLine), expected) << "R and C exchanged";
    }
}

TEST(Interpolation, RowsOfAtMostSixPixelsTakeOnlyTheEdgeRule) {
    // Every pair of rows of each width: out is 0 exactly where both are 0.
    for (std::uint32_t width = 1; width <= 6; ++width) {
        for (std::uint32_t bits = 0; bits < (1u << (2 * width)); ++bits) {
            Row r(2, 0xFF), c(2, 0xFF), expected(2, 0xFF);
            expected[1] = kLastByte;
            for (std::uint32_t p = 0; p < width; ++p) {
                const int rp = (bits >> p) & 1;
                const int cp = (bits >> (width + p)) & 1;
                setPixel(r, p, rp);
                setPixel(c, p, cp);
                setPixel(expected, p, rp | cp);
            }
            ASSERT_EQ(interpolate(r, c, width, 1), expected)
                << "width " << width << " rows " << bits;
        }
    }
}

TEST(Interpolation, AgreesWithThePixelRulesOverRandomRows) {
    std::mt19937 random(2024);
    const std::uint32_t widths[] = {7, 8, 9, 12, 15, 16, 17, 24, 31, 40, 64, 100, 257};
    for (std::uint32_t width : widths) {
        for (int round = 0; round < 200; ++round) {
            const std::uint32_t bytesPerLine =
                (width + 7) / 8 + static_cast<std::uint32_t>(round % 2);
            // R as runs of random length; C as R with its edges moved by a
            // pixel or two and a few pixels flipped, so that every rule meets
            // cases both ways. Bits past the width are random as well.
            Row r(bytesPerLine + 1), c(bytesPerLine + 1);
            for (std::uint8_t& b : r) b = static_cast<std::uint8_t>(random());
            for (std::uint8_t& b : c) b = static_cast<std::uint8_t>(random());
            int value = static_cast<int>(random() % 2);
            for (std::uint32_t p = 0; p < width;) {
                const std::uint32_t run = 1 + static_cast<std::uint32_t>(random() % 9);
                for (std::uint32_t k = 0; k < run && p < width; ++k, ++p) setPixel(r, p, value);
                value = 1 - value;
            }
            const int shift = static_cast<int>(random() % 5) - 2;
            for (std::uint32_t p = 0; p < width; ++p) {
                const std::int64_t from = static_cast<std::int64_t>(p) + shift;
                int v = from >= 0 && from < static_cast<std::int64_t>(width)
                            ? pixel(r, static_cast<std::uint32_t>(from))
                            : 1;
                if (random() % 11 == 0) v = 1 - v;
                setPixel(c, p, v);
            }
            const Row expected = referenceInterpolation(r, c, width, bytesPerLine);
            ASSERT_EQ(interpolate(r, c, width, bytesPerLine), expected)
                << "width " << width << " round " << round;
            ASSERT_EQ(interpolate(c, r, width, bytesPerLine), expected)
                << "exchanged, width " << width << " round " << round;
        }
    }
}

}  // namespace
