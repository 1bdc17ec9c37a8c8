// The quib tool end to end: the built binary run as a user runs it, on small
// images made here and on the conformance vectors, with the peers' tools of
// netpbm, libtiff-tools and pngcheck reading what it writes and writing what
// it reads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "data_dirs.hpp"
#include "quib/quib.hpp"
#include "test_pbm.hpp"
#include "vector_index.hpp"

namespace {

namespace fs = std::filesystem;

using namespace quib::test;

// Every output format and variant, in both polarities: decoded to it, encoded
// back from it, and decoded to PBM again, the pixels are the page's.
TEST_F(Cli, EveryFormatOutAndBackInKeepsThePixels) {
    // Each pair is an output name and the options that go with it. Names repeat, so the decode
    // below needs --force. The last one has an extension that names no format, so --format alone
    // has to choose PNG.
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"x.pbm", ""},
        {"x.png", ""},
        {"x.png", "--grey"},
        {"x.tif", ""},
        {"x.tiff", "--compression none"},
        {"x.tif", "--compression lzw"},
        {"x.tif", "--compression deflate"},
        {"x.out", "--format png"},
    };
    // The page goes out and back once per polarity, so a reader or writer that mixed up black and
    // white in just one of them could not pass.
    for (const char* polarity : {"black-first", "white-first"}) {
        ok(std::string("encode page.pbm q.quib --force --polarity ") + polarity);
        EXPECT_NE(quib("info q.quib").out.find(polarity), std::string::npos);
        // White is stored as the pixel value that shows white: 1 black-first, 0 white-first.
        quib::Bitmap values;
        // decodeFile hands back the stored values without applying the polarity, so they are
        // mapped before comparing. In a black-first file a PBM 0 (white) must be stored as 1 and a
        // PBM 1 (black) as 0; in a white-first file the two values agree.
        ASSERT_TRUE(quib::decodeFile(at("q.quib").string(), values).ok());
        const quib::Bitmap page = pbm("page.pbm");
        const int whiteValue = std::string(polarity) == "black-first" ? 1 : 0;
        for (std::uint32_t y = 0; y < page.height; ++y) {
            for (std::uint32_t x = 0; x < page.width; ++x)
                ASSERT_EQ(values.pixel(x, y), page.pixel(x, y) == 0 ? whiteValue : 1 - whiteValue);
        }
        for (const auto& [name, options] : outputs) {
            SCOPED_TRACE(std::string(polarity) + " " + name + " " + options);
            ok("decode q.quib " + name + " --force " + options);
            // encode is told no input format, so x.out has to be recognised as PNG without help
            // from its name.
            ok("encode " + name + " back.quib --force --polarity " + polarity);
            ok("decode back.quib back.pbm --force");
            expectPage("back.pbm");
            // Equal pixels are not enough here. With the same polarity and otherwise default
            // options, the file encoded from the converted image must match q.quib byte for byte,
            // so a format that changed the size, the padding or the header would show.
            EXPECT_EQ(readText(at("back.quib")), readText(at("q.quib")));
        }
    }
}

// The encoder's options reach the file, and every combination decodes to the page.
TEST_F(Cli, EncoderOptionsReachTheHeader) {
    struct Case {
        const char* options;
        const char* info;
    };
    // The cases also pin how options combine. --interpolate alone raises the pair flag word from 0
    // to 2, while --no-interpolate leaves a given 7 as it is, and info still names pair flags
    // because it describes the word in the header. 65535 is the largest value 16 bits can hold.
    const Case cases[] = {
        {"", "black-first, order 2, pair flag word 0 (plain rows)"},
        {"--interpolate", "black-first, order 2, pair flag word 2 (row-end carry, pair flags)"},
        {"--order 0 --pair-flag-word 0", "black-first, order 0, pair flag word 0 (plain rows)"},
        {"--polarity white-first --pair-flag-word 1",
         "white-first, order 2, pair flag word 1 (row-end carry)"},
        {"--pair-flag-word 7 --no-interpolate",
         "black-first, order 2, pair flag word 7 (row-end carry, pair flags)"},
        {"--pair-flag-word 65535 --interpolate --order 0",
         "black-first, order 0, pair flag word 65535 (row-end carry, pair flags)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ok(std::string("encode page.pbm q.quib --force ") + c.options);
        const Result info = quib("info q.quib");
        // Only the start of the line is compared, since the escape width and the file size follow
        // it and the size changes with the options.
        EXPECT_NE(info.out.find(std::string("q.quib: 203 x 61 pixels, ") + c.info),
                  std::string::npos)
            << info.out;
        ok("decode q.quib back.pbm --force");
        expectPage("back.pbm");
    }
}

TEST_F(Cli, InfoDescribesEachFileAndGoesOnPastBadOnes) {
    ok("encode page.pbm a.quib --order 0 --polarity white-first --pair-flag-word 2");
    writeText(at("notes.txt"), "notes, longer than a QUIB header\n");
    // a.quib is named first and last, with two unusable files between, so its second line proves
    // that info went on after both failures. One failure is enough to make the status 1.
    const Result text = quib("info a.quib notes.txt missing.quib a.quib");
    EXPECT_EQ(text.status, 1);
    const std::string bytes = std::to_string(fs::file_size(at("a.quib")));
    const std::string line =
        "a.quib: 203 x 61 pixels, white-first, order 0, pair flag word 2 "
        "(row-end carry, pair flags), high-run escape 3 bits, " +
        bytes + " bytes\n";
    // Good files are described on standard output and failures go to standard error, so the two
    // bad names leave no gap or trace between the two equal lines.
    EXPECT_EQ(text.out, line + line);
    EXPECT_EQ(text.err,
              "quib: notes.txt: not a QUIB file\n"
              "quib: missing.quib: cannot open: No such file or directory\n");

    // With --json a bad file keeps its place in the array as an object with an error, in the order
    // of the arguments. The text is the one from standard error without its "quib: " prefix.
    const Result json = quib("info --json a.quib notes.txt");
    EXPECT_EQ(json.status, 1);
    const auto all = nlohmann::json::parse(json.out);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["width"], 203);
    EXPECT_EQ(all[0]["height"], 61);
    EXPECT_EQ(all[0]["polarity"], "white-first");
    EXPECT_EQ(all[0]["order"], 0);
    EXPECT_EQ(all[0]["pairFlagWord"], 2);
    EXPECT_EQ(all[0]["pairFlagClass"], "carry+pair-flags");
    EXPECT_EQ(all[0]["highEscapeBits"], 3);
    EXPECT_EQ(all[0]["bytes"], fs::file_size(at("a.quib")));
    EXPECT_EQ(all[1]["file"], "notes.txt");
    EXPECT_EQ(all[1]["error"], "notes.txt: not a QUIB file");

    const Result piped = shell("cat a.quib | \"$QUIB\" info -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out.substr(0, 3), "-: ");
    // Only the name may differ between the two runs: "a.quib: " is 8 characters and "-: " is 3,
    // and what follows must match. That includes the byte count, which a pipe cannot tell in
    // advance and which has to come from reading it to the end.
    EXPECT_EQ(piped.out.substr(3), line.substr(8));
}

// What we write, the peers' tools read, and see the page's pixels.
TEST_F(Cli, PeersReadWhatWeWrite) {
    ok("encode page.pbm q.quib");
    ok("decode q.quib x.pbm");
    ok("decode q.quib x.tif");
    ok("decode q.quib none.tif --compression none");
    ok("decode q.quib x.png");
    ok("decode q.quib grey.png --grey");
    // grep -q and cmp turn each finding into an exit status. cmp against page.pbm covers the PBM
    // header as well as the raster. The default PNG has a palette, so pngtopnm's output goes
    // through pgmtopbm before it can match, while the --grey one compares directly.
    const char* checks[] = {
        "pnmfile x.pbm | grep -q 'PBM raw, 203 by 61'",
        "tiffinfo x.tif | grep -q 'CCITT Group 4'",
        "tiffinfo none.tif | grep -q 'Compression Scheme: None'",
        "tiffcp x.tif copy.tif && tifftopnm copy.tif > from-tiff.pbm && cmp from-tiff.pbm page.pbm",
        "tifftopnm none.tif > from-none.pbm && cmp from-none.pbm page.pbm",
        "pngcheck x.png | grep -q '1-bit palette'",
        "pngcheck grey.png | grep -q '1-bit grayscale'",
        "pngtopnm grey.png | cmp - page.pbm",
        "pngtopnm x.png | pgmtopbm -threshold | cmp - page.pbm",
    };
    for (const char* check : checks) okShell(check);
}

// What the peers write, we read.
TEST_F(Cli, WeReadWhatPeersWrite) {
    // The writers vary compression, which value means white, bit order, strips and tiles. With 5
    // rows to a strip, 61 rows make 13 strips, the last of a single row. Tiles of 16 x 16 make 13
    // across and 4 down, covering 208 x 64, so the 5 columns and 3 rows of padding must not reach
    // the page.
    const char* writers[] = {
        "pnmtotiff -g4 page.pbm > in.tif",
        "pnmtotiff -g3 -2d page.pbm > in.tif",
        "pnmtotiff -lzw -minisblack page.pbm > in.tif",
        "pnmtotiff -flate -miniswhite -rowsperstrip 5 page.pbm > in.tif",
        "pnmtotiff -packbits page.pbm > a.tif && tiffcp -f lsb2msb a.tif in.tif",
        "pnmtotiff -none page.pbm > in.tif",
        "pnmtotiff page.pbm > a.tif && tiffcp -t -w 16 -l 16 -c g4 a.tif in.tif",
        "pnmtotiff page.pbm > a.tif && tiffcp -f lsb2msb -c g3 a.tif in.tif",
        "pnmtopng page.pbm > in.png",
        "pnmtopng -interlace page.pbm > in.png",
    };
    for (const char* writer : writers) {
        SCOPED_TRACE(writer);
        // The old inputs go first, because the next line prefers in.tif whenever it exists. A TIFF
        // left by an earlier writer would be encoded again in place of the PNG, and the PNG cases
        // would pass without being read.
        okShell(std::string("rm -f in.*; ") + writer);
        const std::string input = fs::exists(at("in.tif")) ? "in.tif" : "in.png";
        ok("encode " + input + " q.quib --force");
        ok("decode q.quib back.pbm --force");
        expectPage("back.pbm");
    }
}

// Greyscale and colour PNG are refused without --threshold, and made
// bi-level with it; transparent pixels are the white page.
TEST_F(Cli, GreyAndColourPngNeedAThreshold) {
    writeLevels();
    okShell("pnmtopng grey.pgm > grey.png && pnmtopng colour.ppm > colour.png");
    // Transparent where the page has ink.
    okShell("pnmtopng -alpha=<(pbmtopgm 1 1 page.pbm) grey.pgm > alpha.png");
    // This image has just two colours, so it becomes a 1-bit palette PNG, but neither colour is
    // pure black or white. One bit per pixel is therefore not enough to be accepted as bi-level.
    okShell("pnmdepth 255 page.pbm | pgmtoppm rgb:30/50/10-rgb:f0/f8/e0 | pnmtopng > two.png");
    struct Case {
        const char* input;
        const char* refusal;
    };
    const Case cases[] = {
        {"grey.png", "grey.png: an 8-bit greyscale PNG is not bi-level"},
        {"colour.png", "colour.png: a colour PNG (8-bit RGB) is not bi-level"},
        {"alpha.png", "PNG is not bi-level"},
        {"two.png", "two.png: a 1-bit palette PNG is not bi-level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The helper is given the refusal to expect and leaves its result in back.pbm, which the
        // checks below read.
        expectNeedsThreshold(c.input, c.refusal);
        // Where the page is black, the alpha image is transparent: white.
        if (std::string(c.input) == "alpha.png") {
            const quib::Bitmap back = pbm("back.pbm");
            // The ink is transparent and the rest of the page is light, so nothing stays black and
            // every byte of the bitmap is 0. Comparing with page.pbm would be wrong for this
            // input.
            EXPECT_TRUE(
                std::all_of(back.bits.begin(), back.bits.end(), [](auto b) { return b == 0; }));
        } else {
            expectPage("back.pbm");
        }
    }
}

TEST_F(Cli, MultiPageTiffNeedsAPage) {
    // The second page has other pixels than the first, so taking the wrong page, or counting pages
    // from 0, cannot pass the comparisons below.
    writeText(at("other.pbm"), pbmText(sampleImage(2)));
    okShell(
        "pnmtotiff -g4 page.pbm > a.tif && pnmtotiff -g4 other.pbm > b.tif && "
        "tiffcp a.tif b.tif two.tif");
    const Result refused = quib("encode two.tif q.quib");
    // The status is 1 and not 2: the command line is well formed, and only the file's contents
    // make --page necessary.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "quib: two.tif: a TIFF of 2 pages; --page N (1 to 2) chooses one\n");
    const Result missing = quib("encode two.tif q.quib --page 3");
    EXPECT_EQ(missing.err, "quib: two.tif: no page 3 in a TIFF of 2 pages\n");
    ok("encode two.tif q.quib --page 2");
    ok("decode q.quib back.pbm");
    expectPage("back.pbm", "other.pbm");
    // q.quib holds page 2 by now, so this run must replace it.
    ok("encode two.tif q.quib --page 1 --force");
    ok("decode q.quib back.pbm --force");
    expectPage("back.pbm");
}

// "-" reads standard input and writes standard output, also through pipes
// that cannot seek (TIFF is spooled).
TEST_F(Cli, StandardInputAndOutput) {
    ok("encode page.pbm q.quib");
    // The output has no extension to choose a format from, and without --format the result is PBM.
    // Here standard input is a plain file that can seek; the next command uses pipes on both
    // sides.
    okShell("\"$QUIB\" decode - - < q.quib > a.pbm");
    expectPage("a.pbm");
    okShell("cat page.pbm | \"$QUIB\" encode - - | \"$QUIB\" decode - - > b.pbm");
    expectPage("b.pbm");
    // --format is needed for anything but PBM on standard output. The QUIB data arrives through a
    // pipe, and libtiff's own tool then reads the TIFF that comes out.
    okShell("cat q.quib | \"$QUIB\" decode - - --format tiff > c.tif && tifftopnm c.tif > c.pbm");
    expectPage("c.pbm");
    // Here the PNG itself goes into a pipe. The default PNG has a palette, hence pgmtopbm before
    // the comparison.
    okShell("\"$QUIB\" decode q.quib - --format png | pngtopnm | pgmtopbm -threshold > d.pbm");
    expectPage("d.pbm");
    // A TIFF keeps its directory at an offset given in its header, so reading one means seeking.
    // This is the input direction of the spooling.
    okShell("pnmtotiff -g4 page.pbm | \"$QUIB\" encode - e.quib && \"$QUIB\" decode e.quib e.pbm");
    expectPage("e.pbm");
    okShell("pnmtopng page.pbm | \"$QUIB\" encode - - > f.quib && \"$QUIB\" decode f.quib f.pbm");
    expectPage("f.pbm");
}

// The truncated vectors: decoded as far as they go, reported with the row, and
// kept only when asked, with the rows after the damage white.
TEST_F(Cli, TruncatedFilesSayHowFarTheyDecoded) {
    int seen = 0;
    for (const Vector& v : vectors()) {
        if (v.entry["mend"] != "D1") continue;
        SCOPED_TRACE(v.name);
        ++seen;
        const nlohmann::json& vector = v.doc;
        // The vector lists one delivery for each row decoded, so their number is the row the
        // message must name: 14 deliveries for a height of 40 read "truncated after row 14 of 40".
        const std::size_t rows = vector["expect"]["deliveries"].size();
        const std::size_t height = vector["load"]["height"];
        const std::string file = vectorPath(v.name + ".quib");
        const std::string message = "quib: " + file + ": truncated after row " +
                                    std::to_string(rows) + " of " + std::to_string(height);

        // All three writers are tried, since each could leave its own debris. The listing must
        // show page.pbm alone, which is also why the kept outputs are removed at the end of each
        // round.
        for (const char* output : {"out.pbm", "out.png", "out.tif"}) {
            const Result r = quib("decode " + file + " " + output);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind(message + "; nothing written to " + output, 0), 0u) << r.err;
            EXPECT_EQ(lines(r.err), "1");
            EXPECT_EQ(listing(), std::vector<std::string>{"page.pbm"});
        }

        // --keep-partial changes what is left on disk, not the verdict: the status stays 1 so that
        // a script still notices the damage.
        const Result kept = quib("decode " + file + " out.pbm --keep-partial");
        EXPECT_EQ(kept.status, 1);
        EXPECT_EQ(kept.err, message + "; kept in out.pbm: " + std::to_string(rows) +
                                " rows read, the rest white\n");
        // The vector's image holds the delivered pixel values; the files are
        // white-first, so a value 1 is black, a PBM 1.
        quib::ImageInfo info;
        // The width comes from the file's header and not from the vector's image, because a vector
        // cut before its first row has no image to read.
        ASSERT_TRUE(quib::probeFile(file, info).ok());
        ASSERT_TRUE(info.whiteFirst);
        // With no rows delivered, expected stays a bitmap of height 0. The loop below does not
        // touch it then, because y < rows is false for every y.
        quib::Bitmap expected(info.width, 0);
        if (rows != 0) {
            ASSERT_TRUE(
                readPbm(vectorPath(vector["expect"]["image"].get<std::string>()), expected));
        }
        const quib::Bitmap partial = pbm("out.pbm");
        ASSERT_EQ(partial.height, height);
        ASSERT_EQ(partial.width, expected.width);
        for (std::uint32_t y = 0; y < partial.height; ++y) {
            // The kept page has its full height, and each pixel is compared: the delivered values
            // up to the cut, then 0, which is white in a PBM.
            for (std::uint32_t x = 0; x < partial.width; ++x) {
                const int want = y < rows ? expected.pixel(x, y) : 0;
                ASSERT_EQ(partial.pixel(x, y), want) << x << "," << y;
            }
        }
        // Without this the next vector's listing would find out.pbm and fail.
        fs::remove(at("out.pbm"));

        // A partial TIFF has to be finished properly, with a directory that tiffinfo can read, and
        // not just broken off. The same command removes it for the next round.
        const Result tiff = quib("decode " + file + " out.tif --keep-partial");
        EXPECT_EQ(tiff.status, 1);
        okShell("tiffinfo out.tif >/dev/null && rm out.tif");
    }
    // The count guards the filter above: if no vector matched, the loop would check nothing and
    // still pass.
    EXPECT_EQ(seen, 5);
}

TEST_F(Cli, TruncatedImagesAreNotEncoded) {
    const std::string full = readText(at("page.pbm"));
    // A row of 203 pixels takes 26 bytes, since 203 / 8 is rounded up, so dropping 26 * 10 bytes
    // removes exactly the last 10 rows and leaves 51 of 61.
    writeText(at("cut.pbm"), full.substr(0, full.size() - 26 * 10));
    const Result r = quib("encode cut.pbm q.quib");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quib: cut.pbm: truncated after row 51 of 61; nothing written to q.quib "
              "(--keep-partial keeps the rows read)\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"cut.pbm", "page.pbm"}));

    okShell("pnmtopng page.pbm > x.png && head -c 300 x.png > cut.png");
    const Result png = quib("encode cut.png q.quib");
    EXPECT_EQ(png.status, 1);
    // How many rows 300 compressed bytes hold depends on the PNG encoder, so the row number is
    // left out of the comparison.
    EXPECT_EQ(png.err.rfind("quib: cut.png: truncated after row ", 0), 0u) << png.err;
    EXPECT_FALSE(fs::exists(at("q.quib")));

    // The file is written this time and must decode without complaint, yet the status is still 1
    // because the input was damaged.
    const Result kept = quib("encode cut.pbm q.quib --keep-partial");
    EXPECT_EQ(kept.status, 1);
    ok("decode q.quib back.pbm");
    const quib::Bitmap back = pbm("back.pbm");
    const quib::Bitmap page = pbm("page.pbm");
    ASSERT_EQ(back.height, page.height);
    // The first 51 * 26 = 1326 bytes are the rows that were read, and the remaining 260 bytes are
    // the 10 lost rows, filled with white.
    EXPECT_TRUE(std::equal(page.bits.begin(), page.bits.begin() + 51 * 26, back.bits.begin()));
    EXPECT_TRUE(
        std::all_of(back.bits.begin() + 51 * 26, back.bits.end(), [](auto b) { return b == 0; }));
}

// Killed while it writes, the tool leaves no temporary behind: neither its own
// nor the one the library's encoder makes beside it. The input is a pipe fed
// part of a page and held open, so that the kill comes mid-encode.
TEST_F(Cli, TerminationRemovesTemporaries) {
    // The braces keep the background job in this shell, so that kill and wait can reach it through
    // $q. Opening descriptor 3 lets the encoder's own open of the pipe return, and keeping it open
    // means the encoder waits for more data and never sees an end. The 400 bytes carry the header
    // and about 15 of 61 rows. The loop polls for the temporary for some ten seconds, then the
    // kill follows.
    const Result r = shell(
        "mkfifo in.pbm && { \"$QUIB\" encode in.pbm out.quib & q=$!; } && exec 3>in.pbm && "
        "head -c 400 page.pbm >&3 && "
        "for i in $(seq 1000); do ls -a | grep -q '^\\.out\\.quib\\.' && break; "
        "sleep 0.01; done && ls -a | grep -c '^\\.out\\.quib' && kill -TERM $q; "
        "wait $q; echo status $?; exec 3>&-");
    // The 1 is grep's count of temporaries just before the kill, which shows there was something
    // to clean up. 143 is 128 + 15, the shell's status for a process ended by SIGTERM, so the tool
    // cleans up and still dies of the signal.
    EXPECT_EQ(r.out, "1\nstatus 143\n") << r.err;
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.pbm", "page.pbm"}));
}

// Each failure is one line that names the file and the cause.
TEST_F(Cli, ErrorsNameTheFileAndTheCause) {
    ok("encode page.pbm q.quib");
    // The name says text but the contents are a small PPM, so the message for it below shows that
    // the contents decide.
    writeText(at("notes.txt"), "P3\n1 1\n255\n0 0 0\n");
    fs::create_directories(at("folder"));
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    // Status 2 is for mistakes in the command line, status 1 for files that cannot be read or
    // written. "folder" gets --format because without an extension it would stop earlier, as a
    // usage error. /dev/full opens normally and fails on writing, which tests that each format's
    // writer notices errors that come only when its data is flushed.
    const std::vector<Case> cases = {
        {"decode q.quib out.jpg", 2, "out.jpg: unknown extension \".jpg\""},
        {"decode q.quib out", 2, "out: no extension to choose the output format from"},
        {"decode q.quib out.quib", 2, "out.quib: decode writes PBM, PNG or TIFF"},
        {"encode page.pbm out.png", 2, "out.png: encode writes QUIB, not PNG"},
        {"decode missing.quib out.pbm", 1, "missing.quib: cannot open: No such file or directory"},
        {"decode folder out.pbm", 1, "folder: cannot"},
        {"decode page.pbm out.pbm", 1, "page.pbm: not a QUIB file"},
        {"encode notes.txt out.quib", 1,
         "notes.txt: a PPM (colour) file; PBM and PGM are read, or PNG with --threshold"},
        {"decode q.quib no-such-folder/out.pbm", 1,
         "no-such-folder/out.pbm: cannot create: No such file or directory"},
        {"decode q.quib folder --format pbm", 1, "folder: is a directory"},
        {"decode q.quib /dev/full --format pbm", 1,
         "/dev/full: cannot write: No space left on device"},
        {"decode q.quib /dev/full --format png", 1,
         "/dev/full: cannot write: No space left on device"},
        {"decode q.quib /dev/full --format tiff", 1,
         "/dev/full: cannot write: No space left on device"},
        {"encode page.pbm /dev/full", 1, "/dev/full: cannot write: No space left on device"},
        {"decode q.quib - --format pbm > /dev/full", 1,
         "standard output: cannot write: No space left on device"},
        {"encode page.pbm q2.quib --pair-flag-word 1 --interpolate", 2,
         "--interpolate needs --pair-flag-word 2 or above"},
        {"encode page.pbm q2.quib --order 1", 2, "--order"},
        {"decode q.quib", 2, "OUT is required"},
        {"frobnicate", 2, "quib: unknown command \"frobnicate\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Result r = quib(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A failure at a file must be a single line with the "quib: " prefix. Usage errors may say
        // more, so for them just the message is looked for.
        if (c.status == 1) {
            EXPECT_EQ(r.err.rfind("quib: ", 0), 0u) << r.err;
            EXPECT_EQ(lines(r.err), "1") << r.err;
        }
    }
    // None of the failures may leave an output or a temporary behind, so the folder holds what was
    // there before the loop.
    EXPECT_EQ(listing(), (std::vector<std::string>{"folder", "notes.txt", "page.pbm", "q.quib"}));
    // The device is written, not replaced by a renamed file.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// An option that would change nothing for the output is a usage error
// (status 2) that says why, as are the slips of a row each below; nothing
// is written.
TEST_F(Cli, OptionsThatDoNotApplyAreUsageErrors) {
    ok("encode page.pbm q.quib");
    // 200 inches wide at 300 dpi, and a pixel more.
    okShell("pbmmake -white 60000 1 > widest.pbm && pbmmake -white 60001 1 > wide.pbm");
    // runner is put before the command and is empty unless a case sets it, as the last one does to
    // limit the CPUs.
    struct Case {
        const char* arguments;
        int status;
        const char* said;
        const char* runner = "";
    };
    // The wide page shows the size limit at work: 60001 / 300 is just over 200 inches, though it
    // prints as 200.00, and 60001 / 301 is about 199.3, so 301 is the smallest whole resolution
    // that fits. It gives status 1, since only reading the file shows the problem; the others with
    // an error are usage errors.
    const Case cases[] = {
        {"join x.tif page.pbm --title T", 2,
         "quib: --title does not apply to TIFF output: it sets the document's title (PDF "
         "output)\n"},
        {"join x.tif page.pbm --ocr", 2, "--ocr does not apply to TIFF output"},
        {"join x.pdf page.pbm --lang deu", 2, "quib: --lang does not apply without --ocr: it "},
        {"decode q.quib x.pbm --dpi 300", 2,
         "quib: --dpi does not apply to PBM output: it sets the resolution the output records "
         "(PNG, TIFF or PDF output)\n"},
        {"decode q.quib - --dpi 300", 2, "--dpi does not apply to PBM output"},
        {"convert --to quib --out c page.pbm --dpi 300", 2, "--dpi does not apply to QUIB output"},
        {"decode q.quib x.pbm --grey", 2, "--grey does not apply to PBM output"},
        {"split q.quib c --to tiff --grey", 2, "--grey does not apply to TIFF output"},
        {"decode q.quib x.png --compression lzw", 2, "--compression does not apply to PNG output"},
        {"convert --to png --out c page.pbm --order 0", 2, "--order does not apply to PNG output"},
        {"split q.quib c --to tiff --interpolate", 2, "--interpolate does not apply to TIFF"},
        {"decode q.quib x.png --dpi abc", 2,
         "--dpi: \"abc\" is not a resolution: give N, or XxY across and down (204x98), in pixels "
         "per inch from 1 to 100000\n"},
        {"decode q.quib x.png --dpi 204x0", 2, "--dpi: \"204x0\" is not a resolution"},
        {"join x.png page.pbm", 2, "quib: x.png: join writes PDF or TIFF, not PNG; give --format"},
        {"join x page.pbm", 2, "quib: x: no extension to choose the output format from"},
        {"join wide.pdf wide.pbm", 1,
         "quib: wide.pbm (page 1 of the document): 60001 x 1 pixels at 300 x 300 dpi make a page "
         "of 200.00 x 0.00 inches; a PDF page is at most 200 inches a side; --dpi 301 or more "
         "makes it fit; nothing written to wide.pdf"},
        {"join widest.pdf widest.pbm", 0, ""},
        // The jobs by default are the CPUs the tool may run on: here the
        // first of those this test may.
        {"convert --to pbm --out c q.quib", 0, ", 1 job: 1 converted",
         "taskset -c $(awk -F'[^0-9]+' '/^Cpus_allowed_list/ {print $2}' /proc/self/status) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // For the last case awk splits the kernel's list of allowed CPUs at anything that is not a
        // digit, so "0-3" gives 0 and "4,6" gives 4. Taking the first allowed CPU matters because
        // taskset fails on one that this process may not use.
        const Result r = shell(std::string(c.runner) + "\"$QUIB\" " + c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // The limit of --dpi must read as 100000 in messages, not with six decimals after it.
        EXPECT_EQ(r.err.find("100000.000000"), std::string::npos) << r.err;
    }
    // widest.pdf and c come from the two cases that succeed. Any other name would be an output
    // left by a refused command.
    EXPECT_EQ(listing(), (std::vector<std::string>{"c", "page.pbm", "q.quib", "wide.pbm",
                                                   "widest.pbm", "widest.pdf"}));
    EXPECT_EQ(listing("c"), std::vector<std::string>{"q.pbm"});
}

// A folder with broken files among good ones: the good ones converted, the
// summary and the failures said, the status 1, and nothing replaced.
TEST_F(Cli, ConvertGoesOnPastBrokenFilesAndNeverReplaces) {
    fs::create_directories(at("in"));
    // The pages are different images, so outputs swapped between parallel jobs would fail the
    // comparison further down.
    for (std::uint32_t i = 0; i < 3; ++i) {
        writeText(at("page" + std::to_string(i) + ".pbm"), pbmText(sampleImage(i)));
        ok("encode page" + std::to_string(i) + ".pbm in/page" + std::to_string(i) + ".quib");
    }
    fs::copy_file(vectorPath("d1-truncated-later-block.quib"), at("in/cut.quib"));
    writeText(at("in/notes.tif"), "not a TIFF\n");
    writeText(at("in/readme.txt"), "not taken: no image extension\n");

    const Result r = quib("convert --to png --out out in");
    EXPECT_EQ(r.status, 1);
    // Five files are the three pages, cut.quib and notes.tif. The last is taken for its extension
    // and fails on its contents, while readme.txt is not counted at all.
    EXPECT_EQ(r.err.rfind("quib convert: 5 files to PNG in ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": 3 converted ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("), 2 failed\n"), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find("\n  in/cut.quib: truncated after row 14 of 40; nothing written to out/cut.png"),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\n  in/notes.tif: not a PBM, PNG, TIFF, QUIB or PDF file\n"),
              std::string::npos)
        << r.err;
    // One line for the summary and one for each of the two failures.
    EXPECT_EQ(lines(r.err), "3");
    EXPECT_EQ(listing("out"), (std::vector<std::string>{"page0.png", "page1.png", "page2.png"}));
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        okShell("\"$QUIB\" encode out/page" + n + ".png - | \"$QUIB\" decode - back.pbm --force");
        expectPage("back.pbm", "page" + n + ".pbm");
    }

    // Again: the outputs that exist are skipped, none is touched, and only
    // the real failures are listed.
    writeText(at("out/page1.png"), "mine");
    // page1.png no longer holds a PNG, so any rewriting of it would show. The same five inputs now
    // split into 0 converted, 3 skipped and 2 failed.
    const Result again = quib("convert --to png --out out in -j 2");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find(": 0 converted ("), std::string::npos) << again.err;
    EXPECT_NE(
        again.err.find("), 3 skipped (their outputs exist; --force replaces them), 2 failed\n"),
        std::string::npos)
        << again.err;
    // Skipped files appear only in the summary's count, so there are still three lines.
    EXPECT_EQ(lines(again.err), "3") << again.err;
    EXPECT_EQ(readText(at("out/page1.png")), "mine");

    const Result forced = quib("convert --to png --out out in --force -j 1");
    EXPECT_EQ(forced.status, 1);
    EXPECT_NE(forced.err.find(": 3 converted ("), std::string::npos) << forced.err;
    // pngcheck would reject the text put there before, so it passes only if --force really
    // replaced the file.
    okShell("pngcheck out/page1.png");

    // A folder of good files only: status 0, and two inputs of one name.
    const Result good = quib("convert --to quib --out q page0.pbm page1.pbm out/page2.png");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(listing("q"), (std::vector<std::string>{"page0.quib", "page1.quib", "page2.quib"}));
    // The two inputs differ in folder and extension, but both lead to t/page0.tif. The first one
    // named gets the output and the second is reported as a failure, so neither silently
    // overwrites the other.
    const Result clash = quib("convert --to tiff --out t page0.pbm in/page0.quib");
    EXPECT_EQ(clash.status, 1);
    EXPECT_NE(clash.err.find("  t/page0.tif: also the output of page0.pbm"), std::string::npos)
        << clash.err;
    EXPECT_EQ(listing("t"), std::vector<std::string>{"page0.tif"});
}

// On a terminal the progress bar shows count, rate and time left; off one,
// nothing but the summary.
TEST_F(Cli, ConvertShowsProgressOnlyOnATerminal) {
    fs::create_directories(at("in"));
    for (int i = 0; i < 4; ++i)
        fs::copy_file(at("page.pbm"), at("in/p" + std::to_string(i) + ".pbm"));
    // script runs the command on a pseudo-terminal, and -e passes on its exit status. What the
    // tool shows on that terminal comes back on standard output, so the checks below read
    // terminal.out and not terminal.err.
    const Result terminal =
        shell("script -qec '\"$QUIB\" convert --to quib --out a in -j 2' /dev/null");
    EXPECT_EQ(terminal.status, 0) << terminal.err;
    // A carriage return before the bracket means the bar is redrawn in place on one line.
    EXPECT_NE(terminal.out.find("\r["), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("/4  "), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find(" files/s  "), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find(" left"), std::string::npos) << terminal.out;
    EXPECT_NE(terminal.out.find("quib convert: 4 files to QUIB"), std::string::npos);

    // A new output folder, since in the first one all four files would be skipped.
    const Result plain = quib("convert --to quib --out b in");
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    EXPECT_EQ(lines(plain.err), "1");
}

// One text serves --help, `quib help COMMAND` and the manual page.
TEST_F(Cli, HelpVersionAndManualPage) {
    const Result version = quib("--version");
    EXPECT_EQ(version.status, 0);
    // Only the start is fixed: the versions of the libraries after it depend on the machine.
    EXPECT_EQ(version.out.rfind(std::string("quib ") + quib::version() + " (libpng ", 0), 0u)
        << version.out;
    for (const char* command : {"info", "decode", "encode", "convert", "help"}) {
        SCOPED_TRACE(command);
        const Result help = quib(std::string(command) + " --help");
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("Usage: quib ") + command + " [OPTIONS]"),
                  std::string::npos)
            << help.out;
        EXPECT_EQ(quib(std::string("help ") + command).out, help.out);
    }
    EXPECT_EQ(quib("help").out, quib("--help").out);
    ok("help --man > quib.1");
    const std::string man = readText(at("quib.1"));
    EXPECT_EQ(man.rfind(".TH QUIB 1 ", 0), 0u);
    // In manual page source a hyphen to be shown as a plain minus is written \-, so the options
    // are looked for in that form. The doubled backslashes are C++ escapes.
    for (const char* option : {"\\-\\-keep\\-partial", "\\-\\-threshold", "\\-\\-compression",
                               "\\-\\-pair\\-flag\\-word", "\\-j,\\-\\-jobs", "\\-\\-json"})
        EXPECT_NE(man.find(option), std::string::npos) << option;
    // -ww turns on all of groff's warnings and -z drops the formatted page. Warnings alone do not
    // change the exit status, so standard error has to be empty as well.
    const Result groff = shell("groff -man -Tutf8 -ww -z quib.1");
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");
}

}  // namespace
