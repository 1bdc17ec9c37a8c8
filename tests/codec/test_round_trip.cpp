// Encode, decode through the filter's load path, compare pixel for pixel: over
// generated images that force each coding mode and run-length tree, and over
// every corpus page, with each pair-flag class and interpolation on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "data_dirs.hpp"
#include "quib/quib.hpp"
#include "test_pbm.hpp"

namespace {

using quib::Bitmap;

// One generated test image. Its pixel function is called once for each place, and render writes
// any nonzero result as a 1 bit, so a pattern may return any int but must stay within its own
// width and height only by its formula.
struct Generated {
    const char* name;
    std::uint32_t width, height;
    std::function<int(std::uint32_t x, std::uint32_t y)> pixel;
};

// Only ever sets bits, so it relies on a newly made Bitmap being all 0. The leftmost pixel is the
// top bit of its byte: x = 10 goes to byte 1 with mask 0x20.
Bitmap render(const Generated& g) {
    Bitmap b(g.width, g.height);
    for (std::uint32_t y = 0; y < g.height; ++y) {
        for (std::uint32_t x = 0; x < g.width; ++x) {
            if (g.pixel(x, y) != 0) b.row(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return b;
}

// A hash of the position instead of a random generator, so a pixel has the same value whatever
// order the places are asked in. About percent of every 100 pixels come out 0, the rest 1. The
// seed is added to y, so raising it by one gives the same hash field moved up one row.
int noise(std::uint32_t x, std::uint32_t y, std::uint32_t seed, std::uint32_t percent) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + seed) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return (h % 100) < percent ? 0 : 1;
}

std::vector<Generated> generated() {
    std::vector<Generated> all = {
        {"all-white", 100, 20, [](auto, auto) { return 1; }},
        {"all-black", 100, 21, [](auto, auto) { return 0; }},
        {"one-pixel", 64, 9, [](auto x, auto y) { return x == 31 && y == 4 ? 0 : 1; }},
        {"checkerboard", 33, 17, [](auto x, auto y) { return (x + y) % 2; }},
        {"checker-4", 1728, 12, [](auto x, auto y) { return (x / 4 + y / 4) % 2; }},
        // Edges drifting by -4..+4 per row force every vertical offset.
        {"vertical-offsets", 200, 40,
         [](auto x, auto y) {
             const int shift = static_cast<int>(y % 9) - 4;
             // The sum goes negative, and C++ division and remainder then round towards zero, so 2
             // is added before the last remainder to keep the result 0 or 1. At x = 0, y = 36 the
             // shift is -4: -144 / 11 is -13, its remainder is -1, and the pixel is 1.
             return ((static_cast<int>(x) + shift * static_cast<int>(y)) / 11 % 2 + 2) % 2;
         }},
        {"stripes", 31, 7, [](auto x, auto) { return (x / 3) % 2; }},
        // Long runs need the mid and high run trees: 3-bit escapes below 4096
        // pixels, 6-bit ones above.
        {"long-runs-3bit", 4000, 6,
         [](auto x, auto y) { return x < 37 + y * 500 || x > 3990 - y ? 1 : 0; }},
        {"long-runs-6bit", 20000, 4,
         [](auto x, auto y) { return (x > 5 && x < 19000 - y * 3000) == (y % 2 == 0) ? 0 : 1; }},
        {"width-1", 1, 13, [](auto, auto y) { return y % 3 == 0 ? 0 : 1; }},
        {"width-7", 7, 3, [](auto x, auto y) { return noise(x, y, 7, 40); }},
        {"width-8", 8, 2, [](auto x, auto y) { return noise(x, y, 8, 50); }},
        {"width-9", 9, 1, [](auto x, auto y) { return noise(x, y, 9, 50); }},
        {"width-13", 13, 11, [](auto x, auto y) { return noise(x, y, 13, 30); }},
        {"width-2480", 2480, 5, [](auto x, auto y) { return noise(x, y, 2480, 5); }},
        {"width-4097", 4097, 3, [](auto x, auto y) { return noise(x, y, 4097, 2); }},
        {"noise-1", 300, 40, [](auto x, auto y) { return noise(x, y, 1, 1); }},
        {"noise-10", 300, 41, [](auto x, auto y) { return noise(x, y, 2, 10); }},
        {"noise-50", 300, 40, [](auto x, auto y) { return noise(x, y, 3, 50); }},
        {"noise-90", 300, 39, [](auto x, auto y) { return noise(x, y, 4, 90); }},
        // Rows that interpolate exactly from their neighbours: blocks two rows high.
        {"interpolable-blocks", 120, 33, [](auto x, auto y) { return ((x / 10) + (y / 4)) % 2; }},
    };
    return all;
}

struct Mode {
    const char* name;
    std::uint16_t pairFlagWord;
    bool interpolate;
    bool whiteFirst;
};

// RandomSmallImages picks from this table by index, so adding or reordering entries changes which
// mode each random image gets.
constexpr Mode kModes[] = {
    {"pfw0", 0, false, false},       {"pfw1", 1, false, true},       {"pfw2", 2, false, false},
    {"pfw2-interp", 2, true, false}, {"pfw7-interp", 7, true, true},
};

// The sizes are checked first because the loop reads b within a's bounds. Comparing pixels rather
// than bytes leaves the padding bits after the width out of it. The first difference ends the
// function, so a bad image gives one message and not thousands.
void expectSame(const Bitmap& a, const Bitmap& b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    for (std::uint32_t y = 0; y < a.height; ++y) {
        for (std::uint32_t x = 0; x < a.width; ++x) {
            ASSERT_EQ(a.pixel(x, y), b.pixel(x, y)) << "pixel " << x << " of row " << y;
        }
    }
}

// A failed ASSERT leaves only this function, so the callers go on with their next mode or image.
void roundTrip(const Bitmap& image, const Mode& mode) {
    quib::EncodeOptions options;
    options.pairFlagWord = mode.pairFlagWord;
    options.interpolate = mode.interpolate;
    options.whiteFirst = mode.whiteFirst;
    std::vector<std::uint8_t> file;
    const quib::Error encoded = quib::encode(image, options, file);
    ASSERT_TRUE(encoded.ok()) << encoded.message;
    Bitmap back;
    quib::ImageInfo info;
    const quib::Error decoded = quib::decode(file, back, &info);
    ASSERT_TRUE(decoded.ok()) << decoded.message;
    // The decoder is handed nothing but the file's bytes, so these values must have come through
    // the file. EXPECT lets the pixel comparison run even when one is wrong.
    EXPECT_EQ(info.pairFlagWord, mode.pairFlagWord);
    EXPECT_EQ(info.whiteFirst, mode.whiteFirst);
    expectSame(image, back);
}

TEST(RoundTrip, GeneratedImages) {
    for (const Generated& g : generated()) {
        const Bitmap image = render(g);
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(g.name) + " " + mode.name);
            roundTrip(image, mode);
        }
    }
}

TEST(RoundTrip, RandomSmallImages) {
    // The fixed seed repeats the same images on every run. One more or one fewer draw anywhere in
    // the loop changes all the images after it.
    std::mt19937 rng(20261222);
    for (int i = 0; i < 300; ++i) {
        const auto w = static_cast<std::uint32_t>(1 + rng() % 70);
        const auto h = static_cast<std::uint32_t>(1 + rng() % 12);
        // Both ends are reachable: 0 gives an image of only 0 pixels, 100 one of only 1 pixels.
        const auto density = static_cast<std::uint32_t>(rng() % 101);
        Bitmap b(w, h);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                if (rng() % 100 < density)
                    b.row(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        SCOPED_TRACE("random image " + std::to_string(i));
        // The modes take turns, so with five of them each gets 60 of the 300 images.
        roundTrip(b, kModes[i % std::size(kModes)]);
    }
}

class CorpusRoundTrip : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusRoundTrip, EveryModeReproducesThePage) {
    Bitmap page;
    ASSERT_TRUE(quib::test::readPbm(GetParam(), page)) << GetParam();
    // A PBM's 1 bits are black; files store white as pixel value 1.
    for (std::uint8_t& byte : page.bits) byte = static_cast<std::uint8_t>(~byte);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        roundTrip(page, mode);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTrip, ::testing::ValuesIn(quib::test::corpusPages()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             // Test names may hold only letters, digits and underscores, so a page
                             // at dir/page-01.pbm becomes page_01. They must also be unique: two
                             // pages whose names differ only in replaced characters, or only in
                             // their directory, would clash.
                             std::string name = std::filesystem::path(param.param).stem().string();
                             for (char& c : name) {
                                 // The cast is needed because isalnum is undefined for negative
                                 // values, which a plain char can hold for non-ASCII bytes.
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
