// What the tool guards for the user when work fails or is cut short: outputs
// that already exist stay as they were, convert's check at rename time,
// temporaries on every signal that ends it, kept partial images checked by
// their pixels through the peers' readers, the progress bar's frames, and
// outputs synced to the disk before they are reported done.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>

#include "cli_fixture.hpp"
#include "data_dirs.hpp"

namespace quib::test {
namespace {

// Truncated after row 14 of 40, white-first.
std::string truncatedVector() {
    return vectorPath("d1-truncated-later-block.quib");
}

class CliGuards : public Cli {
  protected:
    // The truncated vector as --keep-partial keeps it: the delivered rows as
    // decoded (a value 1 is black, a PBM 1), the rest white.
    quib::Bitmap expectedPartial() {
        quib::Bitmap delivered;
        EXPECT_TRUE(quib::test::readPbm(vectorPath("d1-truncated-later-block.pbm"), delivered));
        quib::Bitmap partial(delivered.width, 40);
        std::copy(delivered.bits.begin(), delivered.bits.end(), partial.bits.begin());
        EXPECT_EQ(delivered.height, 14u);
        return partial;
    }

    void expectPixels(const std::string& pbmName, const quib::Bitmap& expected) {
        const quib::Bitmap got = pbm(pbmName);
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        for (std::uint32_t y = 0; y < got.height; ++y) {
            for (std::uint32_t x = 0; x < got.width; ++x) {
                ASSERT_EQ(got.pixel(x, y), expected.pixel(x, y)) << pbmName << " " << x << "," << y;
            }
        }
    }
};

// A failed decode, encode or convert leaves an output of the same name as the
// user had it, and no temporary beside it.
TEST_F(CliGuards, FailuresLeaveAnExistingOutputUntouched) {
    writeText(at("notes.txt"), "not an image\n");
    fs::create_directories(at("in"));
    fs::copy_file(truncatedVector(), at("in/cut.quib"));
    fs::create_directories(at("o"));
    struct Case {
        const char* name;
        std::string arguments;
        const char* output;
    };
    const Case cases[] = {
        {"decode of a truncated file to PBM", "decode in/cut.quib out.pbm", "out.pbm"},
        {"decode of a truncated file to PNG", "decode in/cut.quib out.png", "out.png"},
        {"decode of a truncated file to TIFF", "decode in/cut.quib out.tif", "out.tif"},
        {"encode of a file that is no image", "encode notes.txt out.quib", "out.quib"},
        {"encode of a truncated PBM", "encode cut.pbm out.quib", "out.quib"},
        {"convert of a truncated file, with --force", "convert --to png --out o --force in",
         "o/cut.png"},
    };
    const std::string page = readText(at("page.pbm"));
    writeText(at("cut.pbm"), page.substr(0, page.size() - 260));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(at(c.output), "the user's own file\n");
        const auto before = listing();
        const auto beforeInO = listing("o");
        const Result r = quib(c.arguments);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(readText(at(c.output)), "the user's own file\n");
        EXPECT_EQ(listing(), before) << "a temporary was left";
        EXPECT_EQ(listing("o"), beforeInO) << "a temporary was left";
        fs::remove(at(c.output));
    }
}

// A file that appears at convert's output name while the input is still
// being read is not replaced without --force: the rename refuses it too.
TEST_F(CliGuards, ConvertDoesNotReplaceAFileThatAppearsBeforeTheRename) {
    const Result r = shell(
        "mkfifo in.pbm && mkdir o && { \"$QUIB\" convert --to quib --out o in.pbm -j 1 2>err.txt & "
        "q=$!; } && exec 3>in.pbm && head -c 400 page.pbm >&3 && "
        "for i in $(seq 1000); do ls -a o | grep -q '^\\.in\\.quib\\.' && break; sleep 0.01; done "
        "&& echo mine > o/in.quib && tail -c +401 page.pbm >&3 && exec 3>&- && wait $q; "
        "echo status $?");
    EXPECT_EQ(r.out, "status 1\n") << r.err;
    EXPECT_NE(readText(at("err.txt")).find("\n  o/in.quib: exists; --force replaces it\n"),
              std::string::npos)
        << readText(at("err.txt"));
    EXPECT_EQ(readText(at("o/in.quib")), "mine\n");
    EXPECT_EQ(listing("o"), std::vector<std::string>{"in.quib"});
}

// Every signal that ends the tool mid-write leaves no temporary, in each
// command that writes, and the tool dies of that signal. The encode reads a
// pipe held open; the decode and convert write a large PNG.
TEST_F(CliGuards, EachTerminatingSignalRemovesTheTemporaries) {
    writeTallFile(at("tall.quib"), 65535, 30000);
    struct Command {
        const char* name;
        const char* start;  // leaves the tool's pid in $q
        const char* temporary;
    };
    const Command commands[] = {
        {"encode",
         "mkfifo in.pbm && { \"$QUIB\" encode in.pbm out.quib & q=$!; } && exec 3>in.pbm && "
         "head -c 400 page.pbm >&3",
         "^\\.out\\.quib\\."},
        {"decode", "{ \"$QUIB\" decode tall.quib out.png & q=$!; }", "^\\.out\\.png\\."},
        {"convert",
         "mkdir o && { \"$QUIB\" convert --to png --out o tall.quib 2>/dev/null & q=$!; }",
         "^\\.tall\\.png\\."},
    };
    struct Signal {
        const char* name;
        int number;
    };
    const Signal signals[] = {
        {"INT", SIGINT}, {"HUP", SIGHUP}, {"TERM", SIGTERM}, {"PIPE", SIGPIPE}, {"XFSZ", SIGXFSZ}};
    for (const Command& c : commands) {
        for (const Signal& s : signals) {
            SCOPED_TRACE(std::string(c.name) + " " + s.name);
            const std::string folder = std::string(c.name) == "convert" ? "o" : ".";
            // Job control, so that a background job does not start with
            // SIGINT ignored, as a shell without it starts one; a tool that
            // outlives the signal is ended after 5 s and said to be running.
            const Result r = shell(
                std::string("set -m; ") + c.start + " && for i in $(seq 2000); do ls -a " + folder +
                " | grep -q '" + c.temporary + "' && break; sleep 0.005; done && ls -a " + folder +
                " | grep -c '" + c.temporary + "' && kill -" + s.name +
                " $q; for i in $(seq 500); do kill -0 $q 2>/dev/null || break; sleep 0.01; done; "
                "kill -KILL $q 2>/dev/null && echo still running; wait $q; echo status $?; "
                "exec 3>&-");
            EXPECT_EQ(r.out, "1\nstatus " + std::to_string(128 + s.number) + "\n") << r.err;
            fs::remove(at("in.pbm"));
            if (fs::exists(at("o"))) {
                EXPECT_EQ(listing("o"), std::vector<std::string>{});
                fs::remove_all(at("o"));
            }
            EXPECT_EQ(listing(), (std::vector<std::string>{"page.pbm", "tall.quib"}));
        }
    }
}

// --keep-partial to PNG and TIFF, by decode and by convert: the rows before
// the damage as decoded, white after, as netpbm's readers see the files.
TEST_F(CliGuards, KeptPartialImagesHoldTheDecodedRowsThenWhite) {
    const quib::Bitmap expected = expectedPartial();
    fs::create_directories(at("in"));
    fs::copy_file(truncatedVector(), at("in/cut.quib"));
    struct Case {
        const char* name;
        std::string arguments;
        const char* output;
        const char* reader;  // to PBM
    };
    const Case cases[] = {
        {"decode to PNG", "decode in/cut.quib out.png --keep-partial", "out.png",
         "pngtopnm out.png | pgmtopbm -threshold"},
        {"decode to greyscale PNG", "decode in/cut.quib grey.png --keep-partial --grey", "grey.png",
         "pngtopnm grey.png | pgmtopbm -threshold"},
        {"decode to TIFF", "decode in/cut.quib out.tif --keep-partial", "out.tif",
         "tifftopnm out.tif 2>/dev/null"},
        {"convert to PNG", "convert --to png --out o --keep-partial in", "o/cut.png",
         "pngtopnm o/cut.png | pgmtopbm -threshold"},
        {"convert to TIFF", "convert --to tiff --out t --keep-partial in", "t/cut.tif",
         "tifftopnm t/cut.tif 2>/dev/null"},
        {"convert to PBM", "convert --to pbm --out p --keep-partial in", "p/cut.pbm",
         "cat p/cut.pbm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = quib(c.arguments);
        EXPECT_EQ(r.status, 1) << r.err;
        ASSERT_TRUE(fs::exists(at(c.output))) << r.err;
        okShell(std::string(c.reader) + " > read.pbm");
        expectPixels("read.pbm", expected);
    }
}

// The bar as a terminal shows it, frame by frame.
struct Frame {
    std::size_t done, total;
    double rate;
    std::string left;
    std::size_t failed;
    std::size_t filled, width;
};

std::vector<Frame> framesOf(const std::string& output) {
    static const std::regex bar(
        R"(^\[(#*)(\.*)\] (\d+)/(\d+)  (\d+\.\d) files/s  (--:--|\d+:\d\d) left(?:  (\d+) failed)?)");
    std::vector<Frame> frames;
    std::size_t at = 0;
    while ((at = output.find("\r[", at)) != std::string::npos) {
        ++at;
        std::smatch m;
        const std::string rest = output.substr(at, 200);
        if (!std::regex_search(rest, m, bar)) continue;
        const auto filled = static_cast<std::size_t>(m[1].length());
        const auto empty = static_cast<std::size_t>(m[2].length());
        frames.push_back(Frame{std::stoul(m[3]), std::stoul(m[4]), std::stod(m[5]), m[6],
                               m[7].matched ? std::stoul(m[7]) : 0, filled, filled + empty});
    }
    return frames;
}

double clockSeconds(const std::string& text) {
    const auto colon = text.find(':');
    return std::stod(text.substr(0, colon)) * 60 + std::stod(text.substr(colon + 1));
}

TEST_F(CliGuards, ProgressFramesCountRateTimeLeftAndFailures) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0) GTEST_SKIP() << "no pseudo-terminal can be made: " << std::strerror(errno);
    ::close(terminal);

    // Five files that take a while each, one of them broken, one at a time
    // (shorter under a sanitizer, which slows the PNG writer many times).
#ifdef QUIB_TEST_SANITIZED
    constexpr std::uint16_t kRows = 1000;
#else
    constexpr std::uint16_t kRows = 6000;
#endif
    fs::create_directories(at("in"));
    for (int i = 0; i < 4; ++i)
        writeTallFile(at("in/t" + std::to_string(i) + ".quib"), 65535, kRows);
    fs::copy_file(truncatedVector(), at("in/t2b.quib"));
    const Result r = shell("script -qec '\"$QUIB\" convert --to png --out o in -j 1' /dev/null");
    ASSERT_EQ(r.status, 1) << r.err;  // the tool's, which script passes on
    const std::vector<Frame> frames = framesOf(r.out);
    ASSERT_GE(frames.size(), 2u) << r.out;

    EXPECT_EQ(frames.front().done, 0u);
    EXPECT_EQ(frames.front().left, "--:--");
    EXPECT_EQ(frames.front().filled, 0u);
    const Frame& last = frames.back();
    EXPECT_EQ(last.done, 5u) << "the last frame is at N/N";
    EXPECT_EQ(last.failed, 1u);
    EXPECT_EQ(last.filled, last.width);
    EXPECT_EQ(last.left, "0:00");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        SCOPED_TRACE("frame " + std::to_string(i) + " at " + std::to_string(f.done));
        EXPECT_EQ(f.total, 5u);
        if (i > 0) {
            EXPECT_GE(f.done, frames[i - 1].done);
            EXPECT_GE(f.failed, frames[i - 1].failed);
        }
        EXPECT_LE(f.failed, f.done);
        EXPECT_EQ(f.filled, f.width * f.done / 5);
        if (f.done == 0) {
            EXPECT_EQ(f.rate, 0.0);
            continue;
        }
        EXPECT_GT(f.rate, 0.0);
        EXPECT_NE(f.left, "--:--");
        // The time left is what the rate gives for the files still to do.
        const double left = static_cast<double>(5 - f.done) / f.rate;
        // The rate is shown to 0.1, the time left to the second.
        EXPECT_NEAR(clockSeconds(f.left), left, 0.51 + left * 0.06 / f.rate);
    }
    EXPECT_NE(r.out.find("quib convert: 5 files to PNG"), std::string::npos);
    EXPECT_NE(r.out.find(", 1 failed"), std::string::npos);

    // Off a terminal: only the summary and the failure.
    fs::remove_all(at("o"));
    const Result plain = quib("convert --to png --out o in -j 1");
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
    EXPECT_EQ(plain.err.find("files/s  "), std::string::npos);
    EXPECT_EQ(lines(plain.err), "2") << plain.err;
}

}  // namespace
}  // namespace quib::test

namespace quib::test {
namespace {

// Each command that writes, on an output that exists: without --force the
// user's file stays as it was (decode, encode and join refuse; convert and
// split skip it and exit 0), with --force it is replaced. join with OUT
// forgotten names the first scan as OUT and so refuses too.
TEST_F(CliGuards, NoCommandReplacesAnExistingFileWithoutForce) {
    ok("encode page.pbm q.quib");
    writeText(at("two.pbm"), readText(at("page.pbm")) + readText(at("page.pbm")));
    okShell("pnmtotiff -g4 page.pbm > p1.tif && cp p1.tif p2.tif && cp p1.tif p3.tif");
    const std::string scan = readText(at("p1.tif"));
    struct Case {
        const char* name;
        std::string arguments;
        const char* output;
        int refusedStatus;  // without --force
        const char* refusal;
    };
    const Case cases[] = {
        {"decode", "decode q.quib out.pbm", "out.pbm", 1, "quib: out.pbm: exists; --force"},
        {"encode", "encode page.pbm out.quib", "out.quib", 1, "quib: out.quib: exists; --force"},
        {"join", "join out.pdf page.pbm q.quib", "out.pdf", 1, "quib: out.pdf: exists; --force"},
        {"join with OUT forgotten", "join p1.tif p2.tif p3.tif", "p1.tif", 1,
         "quib: p1.tif: exists; --force"},
        {"convert", "convert --to pbm --out o q.quib", "o/q.pbm", 0, ": 0 converted ("},
        {"split", "split two.pbm s --to pbm", "s/two-0001.pbm", 0, "quib split: 1 page skipped"},
    };
    fs::create_directories(at("o"));
    fs::create_directories(at("s"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mine = std::string(c.output) == "p1.tif" ? scan : "the user's own file\n";
        writeText(at(c.output), mine);
        const Result refused = quib(c.arguments);
        EXPECT_EQ(refused.status, c.refusedStatus) << refused.err;
        EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
        EXPECT_TRUE(readText(at(c.output)) == mine) << c.output << " was replaced";

        const Result forced = quib(c.arguments + " --force");
        EXPECT_EQ(forced.status, 0) << forced.err;
        EXPECT_FALSE(readText(at(c.output)) == mine) << c.output << " was not replaced";
        fs::remove(at(c.output));
    }
    EXPECT_EQ(listing("s"), std::vector<std::string>{"two-0002.pbm"});
}

// A rerun of convert or split after an interruption: the outputs that exist
// are skipped and counted, the missing ones made, and the exit status is 0.
TEST_F(CliGuards, RerunsSkipTheOutputsThatExist) {
    fs::create_directories(at("in"));
    std::string stream;
    for (std::uint32_t i = 0; i < 3; ++i) {
        writeText(at("in/p" + std::to_string(i) + ".pbm"), pbmText(sampleImage(i)));
        stream += pbmText(sampleImage(i));
    }
    writeText(at("doc.pbm"), stream);
    struct Case {
        const char* name;
        const char* command;
        const char* folder;
        std::vector<std::string> outputs;
        const char* summary;
    };
    const Case cases[] = {
        {"convert",
         "convert --to quib --out o in -j 2",
         "o",
         {"p0.quib", "p1.quib", "p2.quib"},
         "3 files to QUIB in "},
        {"split", "split doc.pbm s", "s", {"doc-0001.quib", "doc-0002.quib", "doc-0003.quib"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result first = quib(c.command);
        EXPECT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(listing(c.folder), c.outputs);
        const std::string folder = std::string(c.folder) + "/";
        writeText(at(folder + c.outputs[0]), "mine");
        const std::string second = readText(at(folder + c.outputs[1]));
        fs::remove(at(folder + c.outputs[2]));

        const Result again = quib(c.command);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_NE(again.err.find(c.summary), std::string::npos) << again.err;
        EXPECT_NE(again.err.find(std::string(c.name) == "convert"
                                     ? ": 1 converted ("
                                     : "quib split: 2 pages skipped (the output exists; "),
                  std::string::npos)
            << again.err;
        if (std::string(c.name) == "convert") {
            EXPECT_NE(again.err.find("), 2 skipped (their outputs exist; --force replaces them), "
                                     "0 failed\n"),
                      std::string::npos)
                << again.err;
        }
        EXPECT_EQ(lines(again.err), "1") << again.err;
        EXPECT_EQ(readText(at(folder + c.outputs[0])), "mine");
        EXPECT_EQ(readText(at(folder + c.outputs[1])), second);
        EXPECT_EQ(listing(c.folder), c.outputs);
    }
}

// Three images one after another, as cat or ghostscript's pbmraw device make
// them: each is a page for info, encode --page, join and split, from a file;
// a pipe streams as one image, and refuses a second unless pages are asked for.
TEST_F(CliGuards, EveryImageOfAPbmStreamIsAPage) {
    quib::Bitmap small(8, 2);
    small.bits = {0xFF, 0x81};
    const quib::Bitmap images[] = {sampleImage(1), small, sampleImage(3)};
    std::string stream;
    for (int i = 0; i < 3; ++i) {
        const std::string text = pbmText(images[i]);
        writeText(at("want" + std::to_string(i + 1) + ".pbm"), text);
        // White space may part the images, and a comment sit in a header.
        stream += i == 1 ? "P4\n# the second\n" + text.substr(3) + "\n" : text;
    }
    writeText(at("doc.pbm"), stream);

    const Result info = quib("info doc.pbm");
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "doc.pbm: binary PBM of 3 images, not QUIB\n");
    EXPECT_EQ(quib("encode doc.pbm q.quib").err,
              "quib: doc.pbm: a PBM of 3 pages; --page N (1 to 3) chooses one\n");
    EXPECT_EQ(quib("encode doc.pbm q.quib --page 4").err,
              "quib: doc.pbm: no page 4 in a PBM of 3 pages\n");
    okShell(
        "\"$QUIB\" join doc.tif doc.pbm && mkdir t && cd t && tiffsplit ../doc.tif p && "
        "for f in p*.tif; do tifftopnm $f > ${f%.tif}.pbm 2>/dev/null; done");
    ok("split doc.pbm s --to pbm");
    EXPECT_EQ(listing("s"),
              (std::vector<std::string>{"doc-0001.pbm", "doc-0002.pbm", "doc-0003.pbm"}));
    okShell("cat doc.pbm | \"$QUIB\" split - piped --to pbm");
    const char* tiffParts[] = {"t/paaa.pbm", "t/paab.pbm", "t/paac.pbm"};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        SCOPED_TRACE("image " + n);
        ok("encode doc.pbm q" + n + ".quib --page " + n);
        ok("decode q" + n + ".quib back" + n + ".pbm");
        expectPage("back" + n + ".pbm", "want" + n + ".pbm");
        expectPage("s/doc-000" + n + ".pbm", "want" + n + ".pbm");
        expectPage("piped/page-000" + n + ".pbm", "want" + n + ".pbm");
        const quib::Bitmap fromTiff = pbm(tiffParts[i]);
        EXPECT_EQ(fromTiff.width, images[i].width);
        EXPECT_EQ(fromTiff.bits, images[i].bits);
    }
    EXPECT_EQ(listing("t").size(), 6u) << "join wrote other than 3 pages";

    const Result piped = shell("cat doc.pbm | \"$QUIB\" encode - q.quib");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err.rfind("quib: standard input: a PBM stream of more than one image; "
                              "--page N chooses one",
                              0),
              0u)
        << piped.err;
    EXPECT_FALSE(fs::exists(at("q.quib")));
    okShell("cat doc.pbm | \"$QUIB\" encode --page 2 - q.quib && \"$QUIB\" decode q.quib p2.pbm");
    expectPage("p2.pbm", "want2.pbm");

    // What follows an image is another or nothing.
    writeText(at("tail.pbm"), pbmText(small) + "junk");
    EXPECT_EQ(quib("encode tail.pbm q.quib --force").err,
              "quib: tail.pbm: what follows image 1 is not a PBM (P1 or P4) or PGM (P2 or P5) "
              "image\n");
}

// An image an output cannot hold is refused before anything is written, to a
// file or to standard output: none without pixels; and an input of more than
// 65535 rows is refused as it is opened.
TEST_F(CliGuards, OutputsRefuseImagesTheyCannotHold) {
    writeTallFile(at("empty.quib"), 0, 0);
    writeTallFile(at("flat.quib"), 5, 0);
    // 1 x 1000001, every row one byte.
    writeText(at("tall.pbm"), "P4\n1 1000001\n" + std::string(1000001, '\x80'));
    struct Case {
        const char* command;
        const char* refusal;
    };
    const Case cases[] = {
        {"decode empty.quib out.pbm", "quib: out.pbm: a PBM cannot hold an image of 0 x 0 pixels"},
        {"decode empty.quib out.png", "quib: out.png: a PNG cannot hold an image of 0 x 0 pixels"},
        {"decode empty.quib out.tif", "quib: out.tif: a TIFF cannot hold an image of 0 x 0 pixels"},
        {"decode flat.quib out.pbm", "quib: out.pbm: a PBM cannot hold an image of 5 x 0 pixels"},
        {"decode flat.quib out.png", "quib: out.png: a PNG cannot hold an image of 5 x 0 pixels"},
        {"decode flat.quib out.tif", "quib: out.tif: a TIFF cannot hold an image of 5 x 0 pixels"},
        {"decode flat.quib - > std.out",
         "quib: standard output: a PBM cannot hold an image of 5 x 0 pixels"},
        {"split tall.pbm s --to png", "quib: tall.pbm: a PBM image of 1 x 1000001 pixels"},
        {"encode tall.pbm out.quib", "quib: tall.pbm: a PBM image of 1 x 1000001 pixels"},
    };
    const auto before = listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = quib(c.command);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.refusal, 0), 0u) << r.err;
        if (fs::exists(at("std.out"))) {
            EXPECT_EQ(fs::file_size(at("std.out")), 0u);
            fs::remove(at("std.out"));
        }
        if (fs::exists(at("s"))) {
            EXPECT_EQ(listing("s"), std::vector<std::string>{});
            fs::remove(at("s"));
        }
        EXPECT_EQ(listing(), before);
    }
}

// The file size limit (prlimit --fsize) makes a write fail; the tool says so,
// naming the output, and leaves no temporary. A reader of standard output
// that goes away ends the tool by SIGPIPE, quietly, as any filter.
TEST_F(CliGuards, TheFileSizeLimitAndAClosedPipeLeaveNoTemporary) {
    if (shell("command -v prlimit").status != 0) GTEST_SKIP() << "no prlimit (util-linux)";
    writeTallFile(at("tall.quib"), 65535, 3000);
    struct Case {
        const char* command;
        const char* folder;
        const char* cause;
    };
    const Case cases[] = {
        {"decode tall.quib out.pbm", ".", "quib: out.pbm: cannot write: File too large"},
        {"decode tall.quib out.tif --compression none", ".",
         "quib: out.tif: cannot write: File too large"},
        {"decode tall.quib out.png", ".", "quib: out.png: "},
        {"convert --to pbm --out o tall.quib", "o", "\n  o/tall.pbm: cannot write: File too large"},
        {"encode noise.pbm out.quib", ".", "quib: out.quib: cannot write: File too large"},
    };
    // Noise, which no code compresses: a QUIB file many times the limit.
    quib::Bitmap noise(800, 800);
    std::uint32_t state = 1;
    for (std::uint8_t& byte : noise.bits) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    writeText(at("noise.pbm"), pbmText(noise));
    fs::create_directories(at("o"));
    const auto before = listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = shell(std::string("prlimit --fsize=20000 \"$QUIB\" ") + c.command);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(listing(c.folder == std::string("o") ? "o" : "."),
                  c.folder == std::string("o") ? std::vector<std::string>{} : before);
    }
    const Result piped = shell(
        "\"$QUIB\" decode tall.quib - | head -c 100 >/dev/null; "
        "echo ${PIPESTATUS[0]}");
    EXPECT_EQ(piped.out, std::to_string(128 + SIGPIPE) + "\n");
    EXPECT_EQ(piped.err, "");
}

// Every output the tool reports done is durable: its data is synced before
// the rename (or link) that publishes it, and its folder after, so that a
// crash cannot leave an empty file under the output's name, and a folder
// made for outputs is synced into its parent; --no-sync syncs nothing. Seen in the system calls,
// one table over the commands that write.
TEST_F(CliGuards, EveryOutputIsSyncedBeforeItsRenameAndItsFolderAfter) {
    if (shell("command -v strace").status != 0)
        GTEST_SKIP()
            << "strace is not installed (scripts/deps.sh lists it): the syncs go unchecked";
    if (shell("strace -o /dev/null true").status != 0)
        GTEST_SKIP() << "strace cannot trace here (ptrace refused): the syncs go unchecked";
    ok("encode page.pbm page.quib");
    writeText(at("b.pbm"), pbmText(sampleImage(2)));
    ok("join doc.pdf page.pbm b.pbm");
    struct Case {
        const char* command;
        std::vector<std::string> outputs;
    };
    const Case cases[] = {
        {"convert -j 1 --to quib --out o page.pbm b.pbm", {"o/page.quib", "o/b.quib"}},
        {"convert -j 2 --to png --out o2 page.pbm b.pbm", {"o2/page.png", "o2/b.png"}},
        {"encode b.pbm b.quib", {"b.quib"}},
        {"decode page.quib back.tif", {"back.tif"}},
        {"join doc2.pdf page.quib b.pbm", {"doc2.pdf"}},
        {"join doc.tif page.quib b.pbm", {"doc.tif"}},
        {"split doc.pdf pages --to pbm", {"pages/doc-0001.pbm", "pages/doc-0002.pbm"}},
    };
    // LeakSanitizer cannot run under ptrace: a sanitized tool would fail at its exit.
    const std::string trace =
        "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
        "strace -f -y -o trace.txt -e trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat "
        "\"$QUIB\" ";
    // A call, in the order calls start: one that another thread's interrupts
    // is told at its start ("<unfinished ...>"), its result in a later line.
    const std::regex call(
        R"(^(?:\[pid +\d+\] |\d+ +)?(\w+)\((.*)(?:\) += (-?\d+)| <unfinished \.\.\.>$))");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        okShell(trace + c.command);
        std::vector<std::string> calls;  // "fsync PATH" and "publish ARGUMENTS", in order
        std::istringstream lines(readText(at("trace.txt")));
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, call) || (m[3].matched && m[3] != "0")) continue;
            const std::string name = m[1], arguments = m[2];
            if (name == "fsync" || name == "fdatasync") {
                const std::size_t open = arguments.find('<');
                calls.push_back("fsync " +
                                arguments.substr(open + 1, arguments.rfind('>') - open - 1));
            } else {
                calls.push_back("publish " + arguments);
            }
        }
        for (const std::string& output : c.outputs) {
            SCOPED_TRACE(output);
            const fs::path path(output);
            const std::string folder = fs::canonical(at(path.parent_path().string())).string();
            const std::string temporary = "/." + path.filename().string() + ".";
            const auto published =
                std::find_if(calls.begin(), calls.end(), [&](const std::string& s) {
                    return s.rfind("publish ", 0) == 0 &&
                           s.find('"' + output + '"') != std::string::npos;
                });
            ASSERT_NE(published, calls.end()) << "no rename or link to " << output;
            EXPECT_NE(std::find_if(calls.begin(), published,
                                   [&](const std::string& s) {
                                       return s.rfind("fsync " + folder + temporary, 0) == 0;
                                   }),
                      published)
                << "the temporary is not synced before its rename";
            EXPECT_NE(std::find(published, calls.end(), "fsync " + folder), calls.end())
                << "the folder is not synced after the rename";
            // A folder the command made is synced into its parent before the
            // outputs go into it.
            if (path.has_parent_path()) {
                EXPECT_NE(
                    std::find(calls.begin(), published, "fsync " + fs::canonical(work_).string()),
                    published)
                    << "the folder made for the output is not synced into its parent";
            }
        }
        okShell("rm -rf trace.txt " +
                std::string(c.outputs[0].find('/') != std::string::npos
                                ? fs::path(c.outputs[0]).parent_path().string()
                                : c.outputs[0]));
        okShell(trace + c.command + " --no-sync");
        const std::string unsynced = readText(at("trace.txt"));
        EXPECT_EQ(unsynced.find("fsync("), std::string::npos) << unsynced;
        EXPECT_EQ(unsynced.find("fdatasync("), std::string::npos) << unsynced;
    }
}

}  // namespace
}  // namespace quib::test
