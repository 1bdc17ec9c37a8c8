// Where a step of the line decoder and the encoder looks in the reference row:
// b1 at the row start, b1 after a step and b2 after b1, as both find them in
// the reference row's list of changing elements (listChanges, 64 pixels at a
// time, and changeAfter), against tables worked out by hand and a
// pixel-by-pixel reading of their definitions.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "decode/changing_elements.hpp"

using namespace quib;
using namespace quib::core;

namespace {

using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // [from, to) of 1-pixels

// A reference row of width pixels with the 1-pixels of spans, in a buffer of
// (width + 7) / 8 + 1 bytes as the driver gives it, its last byte 0xFF. Spans
// may go on past the width into the padding bits, which the search ignores.
std::vector<std::uint8_t> referenceRow(const Spans& ones, std::uint32_t width) {
    std::vector<std::uint8_t> row((width + 7) / 8 + 1, 0);
    for (const auto& [from, to] : ones) {
        for (std::uint32_t p = from; p < to && p / 8 < row.size(); ++p) {
            row[p / 8] = static_cast<std::uint8_t>(row[p / 8] | (0x80 >> (p % 8)));
        }
    }
    row.back() = 0xFF;
    return row;
}

// The row's list of changing elements, as the encoder and the decoder make it
// of a row of pixels.
std::vector<std::uint32_t> changesOf(const std::vector<std::uint8_t>& row, std::uint32_t width) {
    std::vector<std::uint32_t> list(changeListEntries(width) - 1);
    listChanges(row.data(), width, list.data());
    return list;
}

// b1 at the start of a row: the list's first entry.
std::uint32_t startB1(const std::vector<std::uint8_t>& row, std::uint32_t width) {
    return changesOf(row, width)[0];
}

// b1 after a step to a0 with the colour: the first entry of the parity that
// leaves the colour (even entries are changes to 0) past a0. A step never
// searches from the width on: b1 is the width there.
std::uint32_t nextB1(const std::vector<std::uint8_t>& row, std::uint32_t a0, int colour,
                     std::uint32_t width) {
    if (a0 >= width) return width;
    const std::vector<std::uint32_t> list = changesOf(row, width);
    return *changeAfter(list.data() + (colour != 0 ? 0 : 1), a0);
}

// b2 after b1: the entry after b1's, the first past b1.
std::uint32_t nextB2(const std::vector<std::uint8_t>& row, std::uint32_t b1, std::uint32_t width) {
    const std::vector<std::uint32_t> list = changesOf(row, width);
    std::size_t i = 0;
    while (list[i] <= b1 && list[i] < width) ++i;
    return list[i];
}

int pixel(const std::vector<std::uint8_t>& row, std::uint32_t p) {
    return (row[p / 8] >> (7 - p % 8)) & 1;
}

// b1 as defined: the first x > a0 below the width where the pixel before x
// has the colour and pixel x has not; else the width.
std::uint32_t b1ByPixels(const std::vector<std::uint8_t>& row, std::uint32_t a0, int colour,
                         std::uint32_t width) {
    for (std::uint32_t x = a0 + 1; x < width; ++x) {
        if (pixel(row, x - 1) == colour && pixel(row, x) != colour) return x;
    }
    return width;
}

// b2 as defined: the first x > b1 whose pixel differs from pixel b1; else the width.
std::uint32_t b2ByPixels(const std::vector<std::uint8_t>& row, std::uint32_t b1,
                         std::uint32_t width) {
    if (b1 >= width) return width;
    for (std::uint32_t x = b1 + 1; x < width; ++x) {
        if (pixel(row, x) != pixel(row, b1)) return x;
    }
    return width;
}

TEST(RowStart, B1IsZeroOnAZeroPixelElseTheFirstOneToZeroChange) {
    struct Case {
        const char* name;
        Spans ones;
        std::uint32_t width, expected;
    };
    const Case cases[] = {
        {"pixel 0 is 0", {{3, 9}}, 16, 0},
        {"an all-0 row", {}, 200, 0},
        {"an all-1 row", {{0, 200}}, 200, 200},
        {"ones to 5", {{0, 5}}, 16, 5},
        {"ones to 64, the first word's end", {{0, 64}}, 200, 64},
        {"ones to 63", {{0, 63}}, 200, 63},
        {"ones to 65", {{0, 65}}, 200, 65},
        {"ones to the width, then padding bits set", {{0, 13}, {13, 16}}, 13, 13},
        {"a 1-pixel wide row", {{0, 1}}, 1, 1},
        {"a 1-pixel wide 0 row", {}, 1, 0},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> row = referenceRow(c.ones, c.width);
        EXPECT_EQ(startB1(row, c.width), c.expected) << c.name;
    }
}

TEST(B1Search, FindsTheFirstChangeAwayFromTheColourRightOfA0) {
    struct Case {
        const char* name;
        Spans ones;
        std::uint32_t width, a0;
        int colour;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"1 to 0 at 64 from 0", {{0, 64}}, 200, 0, 1, 64},
        {"1 to 0 at 64 from 63", {{0, 64}}, 200, 63, 1, 64},
        {"1 to 0 at 64 from 64: none further", {{0, 64}}, 200, 64, 1, 200},
        {"1 to 0 at 63 from 0", {{0, 63}}, 200, 0, 1, 63},
        {"1 to 0 at 65 from 1", {{0, 65}}, 200, 1, 1, 65},
        {"1 to 0 at 127 from 0: two words on", {{0, 127}}, 200, 0, 1, 127},
        {"1 to 0 at 128 from 5", {{0, 128}}, 200, 5, 1, 128},
        {"1 to 0 at 129 from 66", {{0, 129}}, 200, 66, 1, 129},
        {"0 to 1 at 70 from 0", {{70, 130}}, 200, 0, 0, 70},
        {"0 to 1 at 70 from 70: none further", {{70, 130}}, 200, 70, 0, 200},
        {"1 to 0 at 130 from 70", {{70, 130}}, 200, 70, 1, 130},
        {"colour 1 skips the 0 to 1 change", {{70, 130}}, 200, 0, 1, 130},
        {"1 to 0 at a0 itself does not count", {{0, 8}}, 16, 8, 1, 16},
        {"a0 one before the width", {{0, 15}}, 16, 15, 1, 16},
        {"a0 at the width", {{0, 8}}, 16, 16, 1, 16},
        {"1 to 0 just before the width", {{0, 199}}, 200, 100, 1, 199},
        {"a change past the width is not seen", {{0, 20}}, 18, 0, 1, 18},
        {"alternating pixels from 62", {{62, 63}, {64, 65}, {66, 67}}, 200, 62, 1, 63},
        {"alternating pixels from 63", {{62, 63}, {64, 65}, {66, 67}}, 200, 63, 1, 65},
        {"alternating pixels, colour 0 from 63", {{62, 63}, {64, 65}, {66, 67}}, 200, 63, 0, 64},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> row = referenceRow(c.ones, c.width);
        EXPECT_EQ(nextB1(row, c.a0, c.colour, c.width), c.expected) << c.name;
        EXPECT_EQ(b1ByPixels(row, c.a0, c.colour, c.width), c.expected) << c.name << " (pixels)";
    }
}

// One change at every place of a 300-pixel row, looked for from every a0 left
// of it and from a few right of it: every word boundary and offset meets it.
TEST(B1Search, FindsASingleChangeAtEveryPlaceFromEveryA0) {
    constexpr std::uint32_t kWidth = 300;
    for (int colour : {0, 1}) {
        for (std::uint32_t x = 1; x < kWidth; ++x) {
            const Spans ones = colour == 1 ? Spans{{0, x}} : Spans{{x, kWidth}};
            const std::vector<std::uint8_t> row = referenceRow(ones, kWidth);
            for (std::uint32_t a0 = 0; a0 < x; ++a0) {
                ASSERT_EQ(nextB1(row, a0, colour, kWidth), x)
                    << "colour " << colour << ", change at " << x << ", a0 " << a0;
            }
            for (std::uint32_t a0 = x; a0 < kWidth && a0 < x + 70; ++a0) {
                ASSERT_EQ(nextB1(row, a0, colour, kWidth), kWidth)
                    << "colour " << colour << ", change at " << x << ", a0 " << a0;
            }
        }
    }
}

TEST(B1Search, AgreesWithThePixelsOverRandomRows) {
    std::mt19937 random(12);
    for (int round = 0; round < 400; ++round) {
        const std::uint32_t width = 1 + static_cast<std::uint32_t>(random() % 260);
        Spans ones;
        // Runs of random lengths, short and long, so that words hold no
        // change, one change or many.
        std::uint32_t p = 0;
        bool one = random() % 2 == 0;
        while (p < width) {
            const std::uint32_t run =
                1 + static_cast<std::uint32_t>(random() % (random() % 3 == 0 ? 90 : 6));
            if (one) ones.push_back({p, p + run});
            p += run;
            one = !one;
        }
        const std::vector<std::uint8_t> row = referenceRow(ones, width);
        for (int colour : {0, 1}) {
            for (std::uint32_t a0 = 0; a0 <= width; ++a0) {
                ASSERT_EQ(nextB1(row, a0, colour, width), b1ByPixels(row, a0, colour, width))
                    << "round " << round << ", width " << width << ", a0 " << a0 << ", colour "
                    << colour;
            }
        }
    }
}

// b2, where a Pass step ends: the change after b1.
TEST(B2Search, IsTheNextChangeAfterB1) {
    struct Case {
        const char* name;
        Spans ones;
        std::uint32_t width, b1, expected;
    };
    const Case cases[] = {
        {"a 0 run from 64 to 70", {{0, 64}, {70, 200}}, 200, 64, 70},
        {"a 0 run from 8 across two words", {{0, 8}, {140, 200}}, 200, 8, 140},
        {"a 0 run to the width", {{0, 8}}, 200, 8, 200},
        {"a 1 run from 63 to 64", {{63, 64}}, 200, 63, 64},
        {"a 1 run from 0", {{0, 130}}, 200, 0, 130},
        {"b1 one before the width", {{0, 15}}, 16, 15, 16},
        {"a run that the width cuts", {{0, 20}}, 18, 3, 18},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> row = referenceRow(c.ones, c.width);
        EXPECT_EQ(nextB2(row, c.b1, c.width), c.expected) << c.name;
        EXPECT_EQ(b2ByPixels(row, c.b1, c.width), c.expected) << c.name << " (pixels)";
    }
}

}  // namespace
