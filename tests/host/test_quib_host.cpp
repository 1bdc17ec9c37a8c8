// quib-host's own promises: it catches a filter that breaks the host's rules
// (exit 3, each fault named), refuses bad command lines and files (exit 2),
// writes the delivered rows with --pbm and loads another build with
// --library. The faults come from a stand-in filter (faulty_filter.cpp).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data_dirs.hpp"
#include "files.hpp"
#include "test_pbm.hpp"

namespace fs = std::filesystem;

namespace {

using quib::test::readText;

struct HostRun {
    // Stays -1 unless the run ends with a normal exit, so it can match none of the statuses 0, 2
    // and 3 that the tests expect.
    int status = -1;
    std::string out, err;
};

// Gives each test a temporary directory of its own, which holds the captured output and any file
// the test has quib-host write, and removes it with all its contents afterwards.
class QuibHost : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/quib-host-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // quib-host with arguments (shell words), the environment assignments first.
    HostRun host(const std::string& arguments, const std::string& environment = "") {
        // Each call overwrites these two files. That is harmless because both are read into the
        // HostRun before host returns, so a test may call host many times.
        const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
        // The arguments reach the shell as they are, so callers put single quotes around every
        // path, and no path may itself contain one. The assignments come before the binary's name,
        // which limits them to this one command.
        const std::string command = environment + " '" + QUIB_HOST_BINARY + "' " + arguments +
                                    " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        HostRun r;
        // std::system returns a wait status and not the exit code, so it has to be unpacked: on
        // Linux an exit with 3 arrives as 768.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readText(out);
        r.err = readText(err);
        return r;
    }

    fs::path dir_;
};

TEST_F(QuibHost, CatchesEachFaultOfAStandInFilterWithExit3) {
    struct Case {
        const char* fault;
        const char* command;
        int status;
        const char* named;  // in the check's line on standard error
    };
    const Case cases[] = {
        {"", "info", 0, ""},
        {"", "load", 0, ""},
        {"info-word", "info", 3, "info: word 3 was written"},
        {"row-bitmap", "load", 3, "row: wrong bitmap"},
        {"row-index", "load", 3, "row: rowIndex out of sequence"},
        {"unclosed", "load", 3, "load: 1 opens but 0 closes"},
        {"write", "load", 3, "the filter wrote to a file"},
        {"loadinfo-word", "load", 3, "load: LoadInfo word 0 was written"},
    };
    const std::string file = quib::test::vectorPath("img-text-page.quib");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.command);
        // Only load is given a size, because info refuses --width as an unknown option (see
        // UsageAndFileErrorsExitWith2).
        const std::string arguments =
            std::string(c.command) + " '" + file + "' --library '" + QUIB_FAULTY_FILTER + "'" +
            (std::string(c.command) == "load" ? " --width 8 --height 1" : "");
        const HostRun r = host(arguments, std::string("QUIB_FAULTY_FILTER=") + c.fault);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 3) {
            EXPECT_NE(r.err.find(std::string("quib-host: check failed: ") + c.named),
                      std::string::npos)
                << r.err;
        } else {
            // A clean run must leave standard error empty, so a warning alone would fail the
            // control rows.
            EXPECT_EQ(r.err, "");
        }
        // rfind from position 0 can match only at the very start, which makes this a prefix test.
        EXPECT_EQ(r.out.rfind("{\"result\":1", 0), 0u)
            << r.out;  // the JSON is printed all the same
    }
}

TEST_F(QuibHost, UsageAndFileErrorsExitWith2) {
    struct Case {
        const char* name;
        // A std::string and not a const char*, because most rows join paths at run time and a
        // pointer into such a temporary would dangle.
        std::string arguments;
        const char* said;
    };
    const std::string file = quib::test::vectorPath("img-text-page.quib");
    // In the last row the directory "no" is never created, so opening the PBM fails whatever
    // rights the user running the test has.
    const Case cases[] = {
        {"no command", "", "usage:"},
        {"an unknown command", "show '" + file + "'", "unknown command"},
        {"no file", "info", "missing FILE"},
        {"an unknown option", "info '" + file + "' --fast", "unknown option --fast"},
        {"a width that is no number", "load '" + file + "' --width wide", "--width needs a number"},
        {"a load option for info", "info '" + file + "' --width 8", "unknown option --width"},
        {"a file that is not there", "info '" + (dir_ / "none.quib").string() + "'",
         "No such file"},
        {"a library that is not there",
         "info '" + file + "' --library '" + (dir_ / "none.so").string() + "'", "cannot load"},
        {"a PBM that cannot be written",
         "load '" + file + "' --pbm '" + (dir_ / "no" / "dir.pbm").string() + "'", "cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun r = host(c.arguments);
        // Exactly 2, not just non-zero: 3 is kept for a filter that breaks the rules.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

TEST_F(QuibHost, PbmHoldsTheDeliveredRowsOfTheVector) {
    for (const char* name : {"img-text-page", "img-width-13", "img-bars-interp-odd"}) {
        SCOPED_TRACE(name);
        const fs::path pbm = dir_ / "out.pbm";
        const HostRun r = host("load '" + quib::test::vectorPath(std::string(name) + ".quib") +
                               "' --pbm '" + pbm.string() + "'");
        // This has to stop the test, because out.pbm is shared by all three vectors: after a
        // failed run the next read could find the previous vector's picture.
        ASSERT_EQ(r.status, 0) << r.err;
        quib::Bitmap got, expected;
        ASSERT_TRUE(quib::test::readPbm(pbm.string(), got));
        ASSERT_TRUE(
            quib::test::readPbm(quib::test::vectorPath(std::string(name) + ".pbm"), expected));
        // Equal bits do not prove an equal shape, so the width and height are compared as well.
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_TRUE(got.bits == expected.bits);
    }
}

TEST_F(QuibHost, LibraryLoadsThatBuildOfTheFilter) {
    const std::string file = quib::test::vectorPath("img-text-page.quib");
    for (const char* command : {"info", "load"}) {
        SCOPED_TRACE(command);
        // The run without --library supplies the expected output, so the test holds no copy of the
        // JSON.
        const HostRun linked = host(std::string(command) + " '" + file + "'");
        const HostRun loaded =
            host(std::string(command) + " '" + file + "' --library '" + QUIB_FILTER_LIBRARY + "'");
        // Both statuses are checked because two runs that failed in the same way could also print
        // the same output.
        EXPECT_EQ(linked.status, 0);
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_EQ(loaded.out, linked.out);
    }
}

}  // namespace
