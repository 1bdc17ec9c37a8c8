// Documents of many pages through the built binary: what join writes is read
// by qpdf, poppler (pdfinfo, pdfimages, pdftotext) and libtiff's tools
// (tiffinfo, tiffsplit, tifftopnm), and split gives the pages back.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "quib/quib.hpp"

namespace {

using namespace quib::test;

// A page of the joined document: the PBM it must equal and the resolution
// its size in the PDF comes from.
struct Page {
    std::string pbm;
    double dpi;
};

class Documents : public Cli {
  protected:
    // Five pages from every kind of input: a PBM and a QUIB file, which record
    // no resolution; a PNG of 150 dpi; a two-page TIFF of 200 dpi.
    void SetUp() override {
        Cli::SetUp();
        std::uint32_t seed = 2;
        for (const char* name : {"p2.pbm", "p3.pbm", "p4.pbm", "p5.pbm"})
            writeText(at(name), pbmText(sampleImage(seed++)));
        ok("encode p2.pbm p2.quib");
        okShell("pnmtopng -size '5906 5906 1' p3.pbm > p3.png");
        okShell(
            "pnmtotiff -g4 -xresolution 200 -yresolution 200 p4.pbm > a.tif && "
            "pnmtotiff -g4 -xresolution 200 -yresolution 200 p5.pbm > b.tif && "
            "tiffcp a.tif b.tif two.tif");
    }

    const std::string inputs_ = "page.pbm p2.quib p3.png two.tif";
    const std::vector<Page> pages_ = {
        {"page.pbm", 100}, {"p2.pbm", 100}, {"p3.pbm", 150}, {"p4.pbm", 200}, {"p5.pbm", 200}};

    // The pixels of a PBM a peer wrote equal those of want (pad bits aside,
    // which peers may leave set).
    void expectPixels(const std::string& got, const std::string& want) {
        quib::Bitmap a = pbm(got), b = pbm(want);
        ASSERT_EQ(a.width, b.width) << got;
        ASSERT_EQ(a.height, b.height) << got;
        const auto pad = static_cast<std::uint8_t>(0xFF00 >> (a.width % 8 == 0 ? 8 : a.width % 8));
        for (std::uint32_t y = 0; y < a.height && a.width % 8 != 0; ++y) {
            a.row(y)[a.stride - 1] &= pad;
            b.row(y)[b.stride - 1] &= pad;
        }
        EXPECT_TRUE(a.bits == b.bits) << got << " differs from " << want;
    }

    // pdfinfo's page count and page sizes, in points.
    void expectPdfPages(const std::string& pdf, const std::vector<Page>& pages) {
        const Result info = shell("pdfinfo -f 1 -l 1000 " + pdf);
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Pages:           " + std::to_string(pages.size()) + "\n"),
                  std::string::npos)
            << info.out;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const quib::Bitmap image = pbm(pages[i].pbm);
            const std::regex line("Page +" + std::to_string(i + 1) +
                                  " size: +([0-9.]+) x ([0-9.]+) pts");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(info.out, m, line)) << info.out;
            EXPECT_NEAR(std::stod(m[1]), image.width * 72 / pages[i].dpi, 0.01) << "page " << i + 1;
            EXPECT_NEAR(std::stod(m[2]), image.height * 72 / pages[i].dpi, 0.01)
                << "page " << i + 1;
        }
    }

    // qpdf finds the PDF sound, and pdfimages gives each page's image as it was.
    void expectPdfImages(const std::string& pdf, const std::vector<Page>& pages) {
        const Result check = shell("qpdf --check " + pdf);
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos);
        okShell("rm -rf img && mkdir img && pdfimages " + pdf + " img/p");
        for (std::size_t i = 0; i < pages.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "img/p-%03zu.pbm", i);
            expectPixels(name, pages[i].pbm);
        }
        EXPECT_EQ(listing("img").size(), pages.size());
    }

    // split to PBM gives the pages back, numbered.
    void expectSplit(const std::string& document, const std::vector<Page>& pages) {
        ok("split " + document + " back --to pbm");
        const std::string stem = document.substr(0, document.find('.'));
        for (std::size_t i = 0; i < pages.size(); ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "back/%s-%04zu.pbm", stem.c_str(), i + 1);
            expectPixels(name, pages[i].pbm);
        }
        EXPECT_EQ(listing("back").size(), pages.size());
        okShell("rm -r back");
    }
};

TEST_F(Documents, JoinedPdfPassesQpdfAndPopplerAndSplitsBack) {
    ok("join doc.pdf " + inputs_ + " --dpi 100 --title 'Five pages'");
    expectPdfPages("doc.pdf", pages_);
    expectPdfImages("doc.pdf", pages_);
    const Result info = shell("pdfinfo doc.pdf");
    EXPECT_NE(info.out.find("Title:           Five pages\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Producer:        quib "), std::string::npos) << info.out;
    // Every image is Group 4, one a page.
    const Result list = shell("pdfimages -list doc.pdf | tail -n +3 | awk '{print $9}' | uniq -c");
    EXPECT_EQ(list.out, "      5 ccitt\n");
    expectSplit("doc.pdf", pages_);

    // The default resolution; a joined PDF joins again, its pages' resolution kept.
    ok("join doc300.pdf page.pbm doc.pdf");
    std::vector<Page> again = {{"page.pbm", 300}};
    again.insert(again.end(), pages_.begin(), pages_.end());
    expectPdfPages("doc300.pdf", again);
    expectPdfImages("doc300.pdf", again);
}

TEST_F(Documents, JoinedTiffIsSeenByLibtiffToolsAndSplitsBack) {
    ok("join doc.tif " + inputs_ + " --dpi 100");
    const Result info = shell("tiffinfo doc.tif");
    ASSERT_EQ(info.status, 0) << info.err;
    for (const char* field : {"TIFF Directory at offset", "Compression Scheme: CCITT Group 4",
                              "Photometric Interpretation: min-is-white"}) {
        std::size_t count = 0;
        for (std::size_t at = info.out.find(field); at != std::string::npos;
             at = info.out.find(field, at + 1))
            ++count;
        EXPECT_EQ(count, pages_.size()) << field << "\n" << info.out;
    }
    for (const char* resolution :
         {"Resolution: 100, 100 pixels/inch", "Resolution: 150, 150 pixels/inch",
          "Resolution: 200, 200 pixels/inch"})
        EXPECT_NE(info.out.find(resolution), std::string::npos) << resolution;
    okShell(
        "mkdir parts && cd parts && tiffsplit ../doc.tif p && for f in p*.tif; do tifftopnm "
        "$f > ${f%.tif}.pbm 2>/dev/null; done");
    const char* names[] = {"paaa", "paab", "paac", "paad", "paae"};
    for (std::size_t i = 0; i < pages_.size(); ++i)
        expectPixels(std::string("parts/") + names[i] + ".pbm", pages_[i].pbm);
    expectSplit("doc.tif", pages_);

    // split keeps each page's resolution in PNG and TIFF.
    ok("split doc.tif dpi --to tiff");
    EXPECT_NE(shell("tiffinfo dpi/doc-0003.tif").out.find("Resolution: 150, 150 pixels/inch"),
              std::string::npos);
    ok("split doc.tif dpi --to png");
    EXPECT_NE(shell("pngcheck -v dpi/doc-0004.png").out.find("7874x7874 pixels/meter (200 dpi)"),
              std::string::npos);
}

// --dpi reaches PNG's pHYs and TIFF's resolution, and a recorded resolution
// goes through convert; QUIB has no field for it.
TEST_F(Documents, ResolutionIsReadAndWritten) {
    struct Case {
        const char* command;
        const char* check;
        const char* expected;
    };
    const Case cases[] = {
        {"decode p2.quib x.png --dpi 300", "pngcheck -v x.png",
         "11811x11811 pixels/meter (300 dpi)"},
        {"decode p2.quib x.tif --dpi 300", "tiffinfo x.tif", "Resolution: 300, 300 pixels/inch"},
        {"convert --to tiff --out c p3.png", "tiffinfo c/p3.tif",
         "Resolution: 150, 150 pixels/inch"},
        {"convert --to png --out c two.tif --page 2", "pngcheck -v c/two.png",
         "7874x7874 pixels/meter (200 dpi)"},
        {"convert --to png --out c page.pbm --dpi 72", "pngcheck -v c/page.png",
         "2835x2835 pixels/meter (72 dpi)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Result made = quib(c.command);
        EXPECT_EQ(made.status, 0) << made.err;
        const Result r = shell(c.check);
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << r.out;
    }
}

// Across and down have resolutions of their own (a fax's 204 by 98 dpi),
// in the unit the input records them: the page's size follows each, and a
// joined TIFF and the pages split from a joined PDF keep them.
TEST_F(Documents, EachAxisKeepsItsResolution) {
    struct Case {
        const char* make;
        const char* input;
        double wide, high;  // the page's size in points
        const char* resolution;
    };
    const Case cases[] = {
        {"pnmtotiff -g4 -xresolution 204 -yresolution 98 page.pbm > fax.tif", "fax.tif", 71.647,
         44.816, "Resolution: 204, 98 pixels/inch"},
        // 40 and 80 pixels a centimetre.
        {"pnmtotiff -g4 -resolutionunit centimeter -xresolution 40 -yresolution 80 page.pbm > "
         "cm.tif",
         "cm.tif", 143.858, 21.614, "Resolution: 101.6, 203.2 pixels/inch"},
        // A page so small that its box, to a thousandth of a point, moves
        // the resolution it implies by more than a hundredth.
        {"pnmcut -width 16 -height 4 page.pbm | pnmtotiff -g4 -xresolution 204 -yresolution 98 > "
         "tiny.tif",
         "tiny.tif", 5.647, 2.939, "Resolution: 204, 98 pixels/inch"},
        // 204 and 98 dpi to the nearest pixel a metre.
        {"pnmtopng -size '8031 3858 1' page.pbm > fax.png", "fax.png", 71.647, 44.816,
         "Resolution: 204, 98 pixels/inch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        okShell(c.make);
        ok(std::string("join j.pdf ") + c.input);
        const Result info = shell("pdfinfo j.pdf");
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(info.out, m, std::regex("Page size: +([0-9.]+) x ([0-9.]+) pts")))
            << info.out;
        EXPECT_NEAR(std::stod(m[1]), c.wide, 0.01);
        EXPECT_NEAR(std::stod(m[2]), c.high, 0.01);
        ok(std::string("join j.tif ") + c.input);
        EXPECT_NE(shell("tiffinfo j.tif").out.find(c.resolution), std::string::npos);
        ok("split j.pdf s --to tiff");
        EXPECT_NE(shell("tiffinfo s/j-0001.tif").out.find(c.resolution), std::string::npos);
        okShell("rm -r s j.pdf j.tif");
    }
}

// A fax page of 204 by 98 dpi keeps its shape through QUIB, which records no
// resolution (--dpi gives it back, an axis each), into PDF and TIFF, and
// split gives it back with both resolutions, whether libtiff's tiffcp or our
// own writer made the TIFF.
TEST_F(Documents, AFaxPageKeepsItsShapeThroughQuib) {
    const char* makers[] = {
        "pnmtotiff -g4 -xresolution 204 -yresolution 98 page.pbm > a.tif && tiffcp a.tif fax.tif",
        "\"$QUIB\" encode page.pbm a.quib && \"$QUIB\" decode a.quib fax.tif --dpi 204x98",
    };
    const char* const faxTiff = "Resolution: 204, 98 pixels/inch";
    const char* const faxPng = "8031x3858 pixels/meter";  // 204 and 98 dpi, to the nearest
    for (const char* make : makers) {
        SCOPED_TRACE(make);
        okShell(make);
        EXPECT_NE(shell("tiffinfo fax.tif").out.find(faxTiff), std::string::npos);
        ok("encode fax.tif fax.quib");
        ok("join fax.pdf fax.quib --dpi 204x98");
        const Result info = shell("pdfinfo fax.pdf");
        std::smatch m;
        ASSERT_TRUE(
            std::regex_search(info.out, m, std::regex("Page size: +([0-9.]+) x ([0-9.]+) pts")))
            << info.out;
        EXPECT_NEAR(std::stod(m[1]), 203 * 72 / 204.0, 0.01);
        EXPECT_NEAR(std::stod(m[2]), 61 * 72 / 98.0, 0.01);
        ok("join fax-doc.tif fax.quib --dpi 204x98");
        EXPECT_NE(shell("tiffinfo fax-doc.tif").out.find(faxTiff), std::string::npos);
        ok("split fax.pdf s --to tiff");
        ok("split fax.pdf s --to png");
        EXPECT_NE(shell("tiffinfo s/fax-0001.tif").out.find(faxTiff), std::string::npos);
        EXPECT_NE(shell("pngcheck -v s/fax-0001.png").out.find(faxPng), std::string::npos);
        okShell("tifftopnm s/fax-0001.tif > s/back.pbm 2>/dev/null");
        expectPixels("s/back.pbm", "page.pbm");
        EXPECT_EQ(quib("convert --to png --out c fax.quib --dpi 204x98").status, 0);
        EXPECT_NE(shell("pngcheck -v c/fax.png").out.find(faxPng), std::string::npos);
        okShell("rm -r s c fax*");
    }
}

// The bundled sample is the top of bash(1): its headings are known words.
TEST_F(Documents, OcrLaysFindableTextOverTheSameImage) {
    ok("decode '" QUIB_SAMPLE "' sample.pbm");
    ok("join plain.pdf sample.pbm --dpi 200");
    okShell("qpdf --check plain.pdf");
    ok("join ocr.pdf sample.pbm --dpi 200 --ocr --lang eng");
    const Result text = shell("pdftotext ocr.pdf -");
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* word : {"BASH(1)", "BASH_CMDS", "BASH_COMMAND", "associative", "unset"})
        EXPECT_NE(text.out.find(word), std::string::npos) << word << " in\n" << text.out;
    EXPECT_EQ(shell("pdftotext plain.pdf -").out.find("BASH"), std::string::npos);
    // The page is the image as it was; the text is drawn invisible (render mode 3).
    expectPdfImages("ocr.pdf", {{"sample.pbm", 200}});
    expectPdfPages("ocr.pdf", {{"sample.pbm", 200}});
    EXPECT_EQ(shell("qpdf --qdf --object-streams=disable ocr.pdf - | grep -ac ' 3 Tr'").out, "1\n");
    // The text lies over its word: the heading at the top left of the page,
    // its box, in pixels at 200 dpi, over ink.
    const Result boxes = shell("pdftotext -bbox ocr.pdf -");
    const std::regex heading(
        "xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">BASH\\(1\\)<");
    std::smatch box;
    ASSERT_TRUE(std::regex_search(boxes.out, box, heading)) << boxes.out;
    const auto pixel = [&box](int i) {
        return static_cast<std::uint32_t>(std::stod(box[i]) * 200 / 72);
    };
    const quib::Bitmap page = pbm("sample.pbm");
    EXPECT_LT(pixel(3), page.width / 4) << boxes.out;
    EXPECT_LT(pixel(4), page.height / 8) << boxes.out;
    std::uint32_t ink = 0;
    for (std::uint32_t y = pixel(2); y < pixel(4) && y < page.height; ++y)
        for (std::uint32_t x = pixel(1); x < pixel(3) && x < page.width; ++x)
            ink += page.pixel(x, y) != 0;
    EXPECT_GT(ink * 20, (pixel(3) - pixel(1)) * (pixel(4) - pixel(2)))
        << "under 5% ink in " << box[0];

    // A language without its data names the folder searched and the package
    // that holds it where Debian ships one, also beside one that has it
    // (which Tesseract would go on with); nothing is written.
    struct Missing {
        const char* environment;
        const char* lang;
        const char* said;
    };
    const Missing cases[] = {
        {"", "xyz_abc",
         "Tesseract has no data for it in /usr/share/tesseract-ocr/5/tessdata/; no Debian "
         "package holds xyz_abc ("},
        {"", "eng+xyz_abc", "; no Debian package holds xyz_abc ("},
        {"TESSDATA_PREFIX=empty/ ", "deu+chi_sim+script/Latin+xyz",
         "in empty/; install the Debian packages tesseract-ocr-deu tesseract-ocr-chi-sim "
         "tesseract-ocr-script-latn; no Debian package holds xyz ("},
    };
    okShell("mkdir empty");
    for (const Missing& c : cases) {
        SCOPED_TRACE(c.lang);
        const Result missing = shell(std::string(c.environment) +
                                     "\"$QUIB\" join none.pdf sample.pbm --ocr --lang " + c.lang);
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.err.find(c.said), std::string::npos) << missing.err;
        EXPECT_EQ(missing.err.find("tesseract-ocr-xyz"), std::string::npos) << missing.err;
        EXPECT_FALSE(fs::exists(at("none.pdf")));
    }
}

// Pages are recognised side by side and written in page order: the whole
// sample first, which takes longest, then two of its lines. One worker or
// three, the document is the same to the byte, each page with its own words.
TEST_F(Documents, OcrOnManyCoresWritesTheSameDocumentInPageOrder) {
    ok("decode '" QUIB_SAMPLE "' sample.pbm");
    okShell(
        "pamcut -top 400 -height 80 sample.pbm > line2.pbm && "
        "pamcut -top 660 -height 100 sample.pbm > line3.pbm");
    const std::string pages = " sample.pbm line2.pbm line3.pbm --dpi 200 --ocr";
    // Whatever date a PDF may carry stays the same from run to run.
    okShell("export SOURCE_DATE_EPOCH=1000000000 && \"$QUIB\" join one.pdf -j 1" + pages +
            " && \"$QUIB\" join three.pdf -j 3" + pages);
    EXPECT_EQ(shell("cmp one.pdf three.pdf").status, 0);
    // Each page's words: BASH_CMDS is on the first alone.
    const std::vector<const char*> words = {"BASH_CMDS", "BASH_EXECUTION_STRING",
                                            "BASH_LOADABLES_PATH"};
    for (std::size_t page = 1; page <= words.size(); ++page) {
        const std::string number = std::to_string(page);
        const Result text = shell("pdftotext -f " + number + " -l " + number + " three.pdf -");
        EXPECT_NE(text.out.find(words[page - 1]), std::string::npos) << page << ":\n" << text.out;
        EXPECT_EQ(text.out.find("BASH_CMDS") != std::string::npos, page == 1) << page << ":\n"
                                                                              << text.out;
    }
}

// Greyscale and colour TIFF are refused without --threshold, and made
// bi-level with it, as PNG is.
TEST_F(Documents, GreyAndColourTiffNeedAThreshold) {
    writeLevels();
    okShell(
        "pnmtotiff -lzw grey.pgm > grey.tif && pnmtotiff -flate colour.ppm > colour.tif && "
        "pnmtotiff deep.pgm > deep.tif && pnmtotiff -miniswhite grey.pgm > inverse.tif && "
        "tiffcp -t -w 32 -l 16 grey.tif tiled.tif");
    struct Case {
        const char* input;
        const char* refusal;
    };
    const Case cases[] = {
        {"grey.tif", "grey.tif: an 8-bit greyscale TIFF is not bi-level"},
        {"colour.tif", "colour.tif: a colour TIFF (8-bit RGB) is not bi-level"},
        {"deep.tif", "deep.tif: a 16-bit greyscale TIFF is not bi-level"},
        {"inverse.tif", "inverse.tif: an 8-bit greyscale TIFF is not bi-level"},
        {"tiled.tif", "tiled.tif: an 8-bit greyscale TIFF is not bi-level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        expectNeedsThreshold(c.input, c.refusal);
        expectPage("back.pbm");
        ok(std::string("join j.pdf ") + c.input + " --threshold 128 --force");
        expectPdfImages("j.pdf", {{"page.pbm", 300}});
    }
}

// --threshold N makes black what is darker than N; colour is weighed as
// libpng weighs it (0.2126 red, 0.7152 green, 0.0722 blue), in TIFF as in
// PNG, whether as RGB or through a palette; what is transparent shows the
// white page.
TEST_F(Documents, ThresholdBlackensWhatIsDarkerThanN) {
    // Grey 127 and 128 either side of N = 128; green (0, 200, 0) weighs 143,
    // sky blue (0, 150, 255) 126 and orange (255, 120, 0) 140, each of which
    // other weights put on the other side.
    using namespace std::string_literals;
    writeText(at("colour.ppm"), "P6\n6 1\n255\n"s + "\x7F\x7F\x7F\x80\x80\x80"s + "\0\xC8\0"s +
                                    "\0\x96\xFF"s + "\xFF\x78\0"s + "\0\0\0"s);
    writeText(at("colour.want"), "P4\n6 1\n\x94"s);
    writeText(at("grey.pgm"), "P5\n4 1\n255\n\0\x7F\x80\xFF"s);
    writeText(at("grey.want"), "P4\n4 1\n\xC0"s);
    okShell(
        "pnmtopng colour.ppm > palette.png && pnmtopng -force colour.ppm > rgb.png && "
        "pnmtotiff colour.ppm > palette.tif && pnmtotiff -truecolor colour.ppm > rgb.tif && "
        "pnmtopng grey.pgm > grey.png && pnmtotiff grey.pgm > grey.tif && "
        "pnmtotiff -miniswhite grey.pgm > inverse.tif");
    // Grey and alpha: clear black shows the white page, opaque black is
    // black, black at alpha 128 weighs 127, grey 100 at alpha 100 over 128
    // whether premultiplied or not.
    writeText(at("alpha.raw"), "\0\0\0\xFF\0\x80\x64\x64"s);
    writeText(at("alpha.want"), "P4\n4 1\n\x60"s);
    okShell(
        "raw2tiff -w 4 -l 1 -b 2 -p minisblack alpha.raw alpha.tif && "
        "cp alpha.tif premultiplied.tif && tiffset -s 338 1 2 alpha.tif && "
        "tiffset -s 338 1 1 premultiplied.tif");
    const std::pair<const char*, const char*> cases[] = {
        {"palette.png", "colour.want"},      {"rgb.png", "colour.want"},
        {"rgb.tif", "colour.want"},          {"palette.tif", "colour.want"},
        {"grey.png", "grey.want"},           {"grey.tif", "grey.want"},
        {"inverse.tif", "grey.want"},        {"alpha.tif", "alpha.want"},
        {"premultiplied.tif", "alpha.want"},
    };
    for (const auto& [input, want] : cases) {
        SCOPED_TRACE(input);
        ok(std::string("join j.tif ") + input + " --threshold 128");
        ok("split j.tif s --to pbm");
        expectPage("s/j-0001.pbm", want);
        okShell("rm -r s j.tif");
    }
}

// A page that cannot be read is named with its page; nothing is written, an
// existing output stays as it was, unless --skip-bad leaves the page out.
TEST_F(Documents, BadPagesStopTheJoinUnlessSkipped) {
    ok("encode p3.pbm p3.quib");
    okShell("head -c 120 p3.quib > cut.quib && echo not an image > junk.png");
    // A two-page TIFF whose second page is of 4 bits, which is not read.
    writeText(at("four.pgm"), "P2\n4 2\n15\n0 5 10 15\n15 10 5 0\n");
    okShell("pnmtotiff four.pgm > four.tif && tiffcp a.tif four.tif mixed.tif && rm four.*");
    writeText(at("old.pdf"), "an older document");
    // A page that does not decode stops the join in its turn; a file that is
    // not an image stops it before the first page.
    const std::pair<const char*, const char*> cases[] = {
        {"page.pbm two.tif cut.quib", "quib: cut.quib (page 4 of the document): truncated after "},
        {"page.pbm two.tif cut.quib junk.png",
         "quib: junk.png (page 5 of the document): not a PBM, PNG, TIFF, QUIB or PDF file"},
        {"page.pbm mixed.tif two.tif",
         "quib: mixed.tif page 2 (page 3 of the document): a TIFF of 1 sample of 4 bits per "
         "pixel; "},
    };
    for (const auto& [inputs, message] : cases) {
        SCOPED_TRACE(inputs);
        const Result failed = quib(std::string("join old.pdf --force ") + inputs);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.err.rfind(message, 0), 0u) << failed.err;
        EXPECT_NE(failed.err.find("; nothing written to old.pdf (--skip-bad leaves such pages "
                                  "out)\n"),
                  std::string::npos)
            << failed.err;
        EXPECT_EQ(readText(at("old.pdf")), "an older document");
        EXPECT_EQ(listing(),
                  (std::vector<std::string>{"a.tif", "b.tif", "cut.quib", "junk.png", "mixed.tif",
                                            "old.pdf", "p2.pbm", "p2.quib", "p3.pbm", "p3.png",
                                            "p3.quib", "p4.pbm", "p5.pbm", "page.pbm", "two.tif"}));
    }

    for (const char* format : {"pdf", "tiff"}) {
        SCOPED_TRACE(format);
        const Result skipped = quib(std::string("join kept.") + format +
                                    " page.pbm mixed.tif two.tif cut.quib junk.png --skip-bad");
        EXPECT_EQ(skipped.status, 1);
        EXPECT_NE(skipped.err.find(std::string("quib join: kept.") + format +
                                   ": 4 pages written, 3 left out:\n"
                                   "  mixed.tif page 2 (page 3 of the document): a TIFF of 1 "
                                   "sample of 4 bits per pixel; "),
                  std::string::npos)
            << skipped.err;
        EXPECT_NE(skipped.err.find("\n  cut.quib (page 6 of the document): truncated after row "),
                  std::string::npos)
            << skipped.err;
        EXPECT_NE(skipped.err.find("\n  junk.png (page 7 of the document): not a PBM, PNG, TIFF, "
                                   "QUIB or PDF file\n"),
                  std::string::npos)
            << skipped.err;
    }
    // With no page left, nothing is written either.
    const std::vector<std::string> before = listing();
    const Result none = quib("join none.pdf cut.quib junk.png --skip-bad");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("none.pdf: no page could be read; nothing written"), std::string::npos)
        << none.err;
    EXPECT_EQ(listing(), before);
    const std::vector<Page> kept = {
        {"page.pbm", 300}, {"p4.pbm", 200}, {"p4.pbm", 200}, {"p5.pbm", 200}};
    expectPdfImages("kept.pdf", kept);
    expectSplit("kept.tiff", kept);
}

// split reads back the PDFs join writes; a PDF of other pages is refused at
// once, naming the page.
TEST_F(Documents, SplitRefusesOtherPdfs) {
    // Hand-written PDFs, their cross-reference tables rebuilt by qpdf.
    const std::string head = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    const std::string pages =
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n3 0 obj << /Type /Page "
        "/Parent 2 0 R /MediaBox [0 0 72 72] /Contents 4 0 R";
    const std::string tail = "trailer << /Root 1 0 R >>\n%%EOF\n";
    writeText(at("text.src"), head + pages +
                                  " /Resources << >> >> endobj\n4 0 obj << /Length 8 >> stream\n"
                                  "0 0 m S\nendstream endobj\n" +
                                  tail);
    writeText(at("raw.src"),
              head + pages +
                  " /Resources << /XObject << /Im0 5 0 R >> >> >> endobj\n4 0 obj << /Length 10 "
                  ">> stream\n/Im0 Do Q\nendstream endobj\n5 0 obj << /Type /XObject /Subtype "
                  "/Image /Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 /Length 1 "
                  ">> stream\nA\nendstream endobj\n" +
                  tail);
    okShell("qpdf text.src text.pdf; qpdf raw.src raw.pdf; test -s text.pdf && test -s raw.pdf");
    struct Case {
        const char* pdf;
        const char* message;
    };
    const Case cases[] = {
        {"text.pdf", "quib: text.pdf page 1: not one image; "},
        {"raw.pdf", "quib: raw.pdf page 1: its image is not in Group 4; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pdf);
        const Result r = quib(std::string("split ") + c.pdf + " out");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("other PDFs are not supported"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(at("out")));
    }
}

// A joined PDF whose image is marked to show the other way round (BlackIs1
// true, a Decode of [1 0], or both, which cancel) splits into the pixels
// pdfimages shows.
// A document joined before each page image had its digest splits as it did
// then; one joined since, whose image lost its digest key, is damaged.
TEST_F(Documents, SplitReadsDocumentsJoinedBeforeDigests) {
    ok("split '" QUIB_DOCUMENTS_DIR "/joined-before-digests.pdf' s --to pbm");
    expectPixels("s/joined-before-digests-0001.pbm",
                 QUIB_DOCUMENTS_DIR "/joined-before-digests.pbm");
    ok("join new.pdf '" QUIB_DOCUMENTS_DIR "/joined-before-digests.pbm'");
    std::string doc = readText(at("new.pdf"));
    const std::size_t key = doc.find("/QuibDigest ");
    ASSERT_NE(key, std::string::npos);
    doc[key + 1] = '_';
    writeText(at("new.pdf"), doc);
    const Result r = quib("split new.pdf t --to pbm");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quib: new.pdf: damaged PDF: its image has no digest, which join gives "
              "every image\n");
}

TEST_F(Documents, SplitShowsTheImageAsPopplerDoes) {
    ok("join doc.pdf page.pbm");
    okShell(
        "qpdf --qdf --object-streams=disable doc.pdf doc.qdf && pnminvert page.pbm > negative.pbm");
    const std::string blackIs1 = "s|/BlackIs1 false|/BlackIs1 true|;";
    const std::string decode = "s|/BitsPerComponent 1|/BitsPerComponent 1 /Decode [1 0]|;";
    const std::pair<std::string, const char*> cases[] = {
        {blackIs1, "negative.pbm"}, {decode, "negative.pbm"}, {blackIs1 + decode, "page.pbm"}};
    for (const auto& [edit, shown] : cases) {
        SCOPED_TRACE(edit);
        okShell("sed '" + edit +
                "' doc.qdf | fix-qdf > v.pdf && qpdf --check v.pdf && rm -rf img && mkdir img && "
                "pdfimages v.pdf img/p");
        expectPixels("img/p-000.pbm", shown);
        ok("split v.pdf s --to pbm");
        expectPixels("s/v-0001.pbm", "img/p-000.pbm");
        okShell("rm -r s");
    }
}

// "-" writes a document to standard output (PDF unless --format says
// otherwise) and split reads one from standard input.
TEST_F(Documents, StandardInputAndOutput) {
    okShell("\"$QUIB\" join - page.pbm two.tif > std.pdf && qpdf --check std.pdf");
    okShell("\"$QUIB\" join - page.pbm two.tif --format tiff > std.tif");
    for (const char* document : {"std.pdf", "std.tif"}) {
        SCOPED_TRACE(document);
        okShell(std::string("cat ") + document + " | \"$QUIB\" split - std --to pbm");
        expectPixels("std/page-0001.pbm", "page.pbm");
        expectPixels("std/page-0003.pbm", "p5.pbm");
        EXPECT_EQ(listing("std").size(), 3u);
        okShell("rm -r std");
    }
}

// On a terminal, join shows the pages done; the help and manual page tell
// the new commands.
TEST_F(Documents, ProgressHelpAndManualPage) {
    const Result terminal = shell("script -qec '\"$QUIB\" join t.pdf " + inputs_ + "' /dev/null");
    EXPECT_EQ(terminal.status, 0) << terminal.err;
    okShell("qpdf --check t.pdf");
    EXPECT_NE(terminal.out.find("/5  "), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find(" pages/s  "), std::string::npos) << terminal.out;
    for (const char* command : {"join", "split"}) {
        const Result help = quib(std::string(command) + " --help");
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("Usage: quib ") + command + " [OPTIONS]"),
                  std::string::npos);
        EXPECT_EQ(quib(std::string("help ") + command).out, help.out);
    }
    ok("help --man > quib.1");
    const std::string man = readText(at("quib.1"));
    for (const char* text :
         {"quib join [OPTIONS] OUT FILES...", "quib split [OPTIONS] IN OUTDIR", "\\-\\-ocr",
          "\\-\\-skip\\-bad", "\\-\\-lang", "\\-\\-title", "\\-\\-dpi"})
        EXPECT_NE(man.find(text), std::string::npos) << text;
}

// qpdf and Tesseract come in quib's PDF and OCR module, loaded when a command
// first needs PDF or OCR: the other commands start without them, and without
// the module (the executable copied alone) they work, while PDF work fails
// naming the module and leaves nothing behind.
TEST_F(Documents, PdfAndOcrLibrariesLoadOnlyWhenNeeded) {
    ok("join t.pdf page.pbm");
    // The libraries the dynamic linker loads, as LD_DEBUG=libs lists them
    // (libtiff, which quib links, shows that the list is there).
    const auto loaded = [&](const std::string& arguments) {
        const Result r = shell("LD_DEBUG=libs \"$QUIB\" " + arguments + " 2>&1 >/dev/null");
        return r.out;
    };
    for (const char* arguments : {"info p2.quib", "decode p2.quib d.pbm", "encode page.pbm e.quib",
                                  "convert --to png --out c p2.quib", "join t.tif page.pbm"}) {
        SCOPED_TRACE(arguments);
        const std::string libraries = loaded(arguments);
        EXPECT_NE(libraries.find("libtiff"), std::string::npos) << libraries;
        for (const char* library : {"libqpdf", "libtesseract", "liblept", "documents.so"})
            EXPECT_EQ(libraries.find(library), std::string::npos) << library;
    }
    for (const char* arguments : {"--version", "split t.pdf s", "join u.pdf page.pbm"}) {
        SCOPED_TRACE(arguments);
        EXPECT_NE(loaded(arguments).find("libqpdf"), std::string::npos);
    }
    EXPECT_NE(loaded("join o.pdf page.pbm --ocr").find("libtesseract"), std::string::npos);

    okShell("mkdir alone && cp \"$QUIB\" alone/quib");
    okShell(
        "alone/quib info p2.quib && alone/quib join alone.tif page.pbm && "
        "alone/quib convert --to pbm --out alone p2.quib");
    const Result version = shell("alone/quib --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("; no PDF and OCR: "), std::string::npos) << version.out;
    for (const char* arguments :
         {"join alone.pdf page.pbm", "join alone.pdf page.pbm --ocr", "split t.pdf alone/pages"}) {
        SCOPED_TRACE(arguments);
        const Result r = shell(std::string("alone/quib ") + arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("/documents.so: cannot load quib's PDF and OCR module: cannot open "
                             "shared object file"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(fs::exists(at("alone.pdf")));
    EXPECT_FALSE(fs::exists(at("alone/pages")));
}

}  // namespace
