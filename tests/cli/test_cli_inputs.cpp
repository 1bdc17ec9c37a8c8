// The inputs a scanner workflow has: plain PBM and PGM, grey images that are
// black and white already, grey scans made bi-level by a threshold chosen for
// the page, and multi-page files converted page by page. Every expectation
// comes from netpbm, libtiff's tools or leptonica reading the same file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "images.hpp"

namespace {

namespace fs = std::filesystem;

using namespace quib::test;

class CliInputs : public Cli {
  protected:
    // page.pbm in overlapping grey levels: ink from 10 to 159, paper from 90
    // to 254, scattered, so that Otsu's threshold is one level and not 128.
    void writeNoisy() {
        const quib::Bitmap page = sampleImage(1);
        std::string pgm =
            "P5\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n255\n";
        std::uint32_t state = 12345;
        for (std::uint32_t y = 0; y < page.height; ++y) {
            for (std::uint32_t x = 0; x < page.width; ++x) {
                state = state * 1103515245u + 12345u;
                const std::uint32_t noise = (state >> 16) & 0x7FFF;
                pgm +=
                    static_cast<char>(page.pixel(x, y) != 0 ? 10 + noise % 150 : 90 + noise % 165);
            }
        }
        writeText(at("noisy.pgm"), pgm);
    }

    // encode IN with options, decoded back to back.pbm; its pixels are want.pbm's.
    void expectRead(const std::string& input, const std::string& options) {
        ok("encode " + input + " q.quib --force " + options);
        ok("decode q.quib back.pbm --force");
        expectPage("back.pbm", "want.pbm");
    }
};

// Plain PBM, and PGM of every maxval, binary and plain: black and white as
// they are, grey through --threshold N as pamthreshold -simple makes it with
// a threshold between the samples either side of N/255.
TEST_F(CliInputs, NetpbmInputsAreReadAsNetpbmReadsThem) {
    writeLevels();
    writeNoisy();
    writeText(at("other.pbm"), pbmText(sampleImage(2)));
    struct Case {
        const char* make;  // in.pnm from the work folder's files
        const char* options;
        const char* want;  // want.pbm
    };
    const Case cases[] = {
        {"pnmtopnm -plain page.pbm > in.pnm", "", "cp page.pbm want.pbm"},
        {"pnmdepth 255 page.pbm > in.pnm", "", "cp page.pbm want.pbm"},
        {"pnmdepth 255 page.pbm | pnmtopnm -plain > in.pnm", "", "cp page.pbm want.pbm"},
        {"pnmdepth 65535 page.pbm > in.pnm", "", "cp page.pbm want.pbm"},
        {"cp noisy.pgm in.pnm", "--threshold 100",
         "pamthreshold -simple -threshold 0.3921492 in.pnm | pamtopnm > want.pbm"},
        {"cp deep.pgm in.pnm", "--threshold 100",
         "pamthreshold -simple -threshold 0.3921492 in.pnm | pamtopnm > want.pbm"},
        {"pnmdepth 1000 noisy.pgm | pnmtopnm -plain > in.pnm", "--threshold 200",
         "pamthreshold -simple -threshold 0.7843061 in.pnm | pamtopnm > want.pbm"},
        {"pnmtopnm -plain page.pbm | cat - noisy.pgm other.pbm > in.pnm", "--page 3",
         "cp other.pbm want.pbm"},
        {"pnmtopnm -plain page.pbm | cat - noisy.pgm other.pbm > in.pnm", "--page 2 --threshold 90",
         "pamthreshold -simple -threshold 0.3529335 noisy.pgm | pamtopnm > want.pbm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.make) + " " + c.options);
        okShell(std::string(c.make) + " 2>/dev/null && " + c.want);
        expectRead("in.pnm", c.options);
        // A pipe is read as it comes.
        if (std::string(c.options).find("--page") == std::string::npos) {
            okShell("\"$QUIB\" encode - - " + std::string(c.options) +
                    " < in.pnm | \"$QUIB\" decode - back.pbm --force");
            expectPage("back.pbm", "want.pbm");
        }
    }
}

// Greyscale, colour and 16-bit images whose every pixel is black or white are
// read as they are, without --threshold. Rows are not read ahead: an image
// whose last row has one grey pixel is refused at that row, naming it, and
// nothing is written.
TEST_F(CliInputs, BlackAndWhiteNeedsNoThreshold) {
    okShell(
        "pnmdepth 255 page.pbm > bw.pgm 2>/dev/null && pgmtoppm white bw.pgm > bw.ppm && "
        "pnmdepth 65535 page.pbm > deep.pgm 2>/dev/null && pamtopng bw.pgm > grey.png && "
        "pnmtopng -force -interlace bw.pgm > interlaced.png && pnmtopng -force bw.ppm > rgb.png && "
        "pnmtopng -force deep.pgm > deep.png && pnmtotiff -lzw bw.pgm > grey.tif && "
        "pnmtotiff -truecolor bw.ppm > rgb.tif && pnmtotiff deep.pgm > deep.tif && "
        "pnmtotiff -miniswhite bw.pgm > inverse.tif");
    // The last pixel grey.
    std::string late = readText(at("bw.pgm"));
    late.back() = static_cast<char>(128);
    writeText(at("late.pgm"), late);
    okShell("pnmtopng -force late.pgm > late.png && pnmtotiff late.pgm > late.tif");
    const std::string lastRow = "row 60 has grey at column 202";
    for (const char* input : {"grey.png", "interlaced.png", "rgb.png", "deep.png", "grey.tif",
                              "rgb.tif", "deep.tif", "inverse.tif", "bw.pgm"}) {
        SCOPED_TRACE(input);
        ok(std::string("encode ") + input + " q.quib --force");
        ok("decode q.quib back.pbm --force");
        expectPage("back.pbm");
    }
    for (const char* input : {"late.pgm", "late.png", "late.tif"}) {
        SCOPED_TRACE(input);
        fs::remove(at("q.quib"));
        const Result r = quib(std::string("encode ") + input + " q.quib");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(std::string("quib: ") + input + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("is not bi-level: " + lastRow), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--threshold N"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("q.quib")));
    }
}

// --threshold auto makes the image bi-level as leptonica's Otsu threshold
// over the page does, whatever the format and its layout (strips read again,
// tiles, interlacing, plain samples, a pipe copied aside); a page whose ink
// and paper do not overlap comes out as the page.
TEST_F(CliInputs, ThresholdAutoIsOtsusThreshold) {
#ifndef QUIB_OTSU_REFERENCE
    GTEST_SKIP() << "leptonica (pkg-config lept) was not found: no reference for Otsu's threshold";
#else
    writeNoisy();
    okShell("ASAN_OPTIONS=detect_leaks=0 '" QUIB_OTSU_REFERENCE
            "' noisy.pgm lept.pbm && pnmtopnm lept.pbm > want.pbm");
    // Otsu's threshold is not the middle one here.
    okShell("pgmtopbm -threshold noisy.pgm | cmp -s - want.pbm; test $? = 1");
    okShell(
        "pnmtopng noisy.pgm > noisy.png && pnmtopng -interlace noisy.pgm > interlaced.png && "
        "pnmtotiff -lzw -rowsperstrip 4 noisy.pgm > strips.tif && "
        "tiffcp -t -w 32 -l 16 strips.tif tiled.tif && pnmtopnm -plain noisy.pgm > plain.pgm");
    for (const char* input :
         {"noisy.pgm", "plain.pgm", "noisy.png", "interlaced.png", "strips.tif", "tiled.tif"}) {
        SCOPED_TRACE(input);
        expectRead(input, "--threshold auto");
    }
    for (const char* input : {"noisy.pgm", "noisy.png", "strips.tif"}) {
        SCOPED_TRACE(std::string("a pipe of ") + input);
        okShell(std::string("cat ") + input +
                " | \"$QUIB\" encode - - --threshold auto | \"$QUIB\" decode - back.pbm --force");
        expectPage("back.pbm", "want.pbm");
    }
    writeLevels();
    ok("encode grey.pgm q.quib --force --threshold auto");
    ok("decode q.quib back.pbm --force");
    expectPage("back.pbm");
#endif
}

// --threshold is a level or auto; anything else is a usage error naming it.
TEST_F(CliInputs, ThresholdIsALevelOrAuto) {
    for (const char* value : {"256", "-1", "12x", "Auto", ""}) {
        SCOPED_TRACE(value);
        const Result r = quib(std::string("encode page.pbm q.quib --threshold '") + value + "'");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(std::string("--threshold: \"") + value +
                                  "\" is neither a level from 0 to 255 nor auto\n",
                              0),
                  0u)
            << r.err;
        EXPECT_FALSE(fs::exists(at("q.quib")));
    }
}

// convert writes each page of a multi-page TIFF, PBM or joined PDF as
// NAME-0001.EXT and on, as split names them, and a single page as NAME.EXT;
// --page N is page N of each input, and an input without it fails alone.
TEST_F(CliInputs, ConvertWritesEveryPage) {
    writeText(at("other.pbm"), pbmText(sampleImage(2)));
    okShell(
        "pnmtotiff -g4 page.pbm > a.tif && pnmtotiff -g4 other.pbm > b.tif && "
        "mkdir in && tiffcp a.tif b.tif in/two.tif && cat page.pbm other.pbm > in/many.pbm && "
        "pnmtopng page.pbm > in/single.png");
    ok("join in/j.pdf page.pbm other.pbm");
    ok("encode page.pbm in/q.quib");
    const std::string inputs = " in/two.tif in/many.pbm in/single.png in/j.pdf in/q.quib";
    const Result r = quib("convert -j 2 --to pbm --out o" + inputs);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("5 files to PBM"), std::string::npos) << r.err;
    EXPECT_EQ(listing("o"), (std::vector<std::string>{"j-0001.pbm", "j-0002.pbm", "many-0001.pbm",
                                                      "many-0002.pbm", "q.pbm", "single.pbm",
                                                      "two-0001.pbm", "two-0002.pbm"}));
    for (const char* stem : {"j", "many", "two"}) {
        SCOPED_TRACE(stem);
        expectPage(std::string("o/") + stem + "-0001.pbm");
        expectPage(std::string("o/") + stem + "-0002.pbm", "other.pbm");
    }
    expectPage("o/single.pbm");
    expectPage("o/q.pbm");
    // TIFF outputs read back by libtiff's tools.
    EXPECT_EQ(quib("convert --to tiff --out t in/two.tif").status, 0);
    okShell("tifftopnm t/two-0002.tif > t2.pbm 2>/dev/null");
    expectPage("t2.pbm", "other.pbm");

    const Result again = quib("convert --to pbm --out o" + inputs);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("5 skipped"), std::string::npos) << again.err;

    const Result second = quib("convert --to pbm --out p --page 2" + inputs);
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("\n  in/single.png: no page 2 in a PNG of 1 page\n"),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("\n  in/q.quib: no page 2 in a QUIB file, which holds one\n"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(listing("p"), (std::vector<std::string>{"j.pbm", "many.pbm", "two.pbm"}));
    for (const char* name : {"p/j.pbm", "p/many.pbm", "p/two.pbm"}) expectPage(name, "other.pbm");
}

}  // namespace
