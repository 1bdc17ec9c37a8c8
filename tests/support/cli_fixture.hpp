// The quib tool run as a user runs it: a fixture that runs the built binary
// in a folder of its own, with the shell and the peers' tools at hand, and
// small images to feed it.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files.hpp"
#include "images.hpp"
#include "quib/quib.hpp"
#include "test_pbm.hpp"

namespace quib::test {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file of width x height whose rows all repeat the first (tallFile), where
// the test wants it.
inline void writeTallFile(const fs::path& path, std::uint16_t width, std::uint16_t height) {
    const std::vector<std::uint8_t> bytes = tallFile(width, height);
    writeText(path, std::string(bytes.begin(), bytes.end()));
}

inline std::string lines(const std::string& text) {
    return std::to_string(std::count(text.begin(), text.end(), '\n'));
}

class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quib-cli-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        work_ = root_ / "w";
        fs::create_directories(work_);
        fs::create_directories(root_ / "c");
        writeText(work_ / "page.pbm", pbmText(sampleImage(1)));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Runs a shell command in the work folder, with $QUIB the tool under test.
    Result shell(const std::string& command) {
        const fs::path out = root_ / "c" / "out", err = root_ / "c" / "err";
        const std::string line = "cd '" + work_.string() +
                                 "' && export QUIB='" QUIB_CLI_COMMAND "' && { " + command +
                                 "; } >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(("bash -c \"" + escape(line) + "\"").c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readText(out);
        r.err = readText(err);
        return r;
    }
    Result quib(const std::string& arguments) { return shell("\"$QUIB\" " + arguments); }

    // Runs and expects success, with nothing on standard error.
    void ok(const std::string& arguments) {
        const Result r = quib(arguments);
        EXPECT_EQ(r.status, 0) << "quib " << arguments << "\n" << r.err;
        EXPECT_EQ(r.err, "") << "quib " << arguments;
    }
    void okShell(const std::string& command) {
        const Result r = shell(command);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
    }

    fs::path at(const std::string& name) const { return work_ / name; }

    quib::Bitmap pbm(const std::string& name) const {
        quib::Bitmap b;
        EXPECT_TRUE(quib::test::readPbm(at(name).string(), b)) << name;
        return b;
    }

    // The PBM pixels of name equal those of page.pbm (byte for byte: both have
    // their pad bits zero).
    void expectPage(const std::string& name, const std::string& page = "page.pbm") {
        const std::string got = readText(at(name)), want = readText(at(page));
        const auto differ = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
        EXPECT_TRUE(differ.first == got.end() && differ.second == want.end())
            << name << " differs from " << page << " from byte " << (differ.first - got.begin())
            << " (" << got.size() << " and " << want.size() << " bytes)";
    }

    // Names in the work folder, to check that no temporary is left behind.
    std::vector<std::string> listing(const std::string& folder = ".") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work_ / folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // page.pbm in many levels: ink from 0 to 90, paper from 170 to 255, as
    // grey.pgm, colour.ppm and deep.pgm (16 bits, the low byte noise).
    void writeLevels() {
        const quib::Bitmap page = sampleImage(1);
        std::string grey = "P5\n203 61\n255\n", colour = "P6\n203 61\n255\n",
                    deep = "P5\n203 61\n65535\n";
        for (std::uint32_t y = 0; y < page.height; ++y) {
            for (std::uint32_t x = 0; x < page.width; ++x) {
                const int level = page.pixel(x, y) != 0 ? static_cast<int>((x * 7 + y) % 91)
                                                        : 170 + static_cast<int>((x + y * 3) % 86);
                grey += static_cast<char>(level);
                colour += static_cast<char>(level);
                colour += static_cast<char>(level);
                colour += static_cast<char>(level * 9 / 10 + static_cast<int>(x % 3));
                deep += static_cast<char>(level);
                deep += static_cast<char>(x % 256);
            }
        }
        writeText(at("grey.pgm"), grey);
        writeText(at("colour.ppm"), colour);
        writeText(at("deep.pgm"), deep);
    }

    // An input that is not bi-level is refused, with the refusal and the
    // option that helps; with --threshold 128 it is encoded, and decoded to
    // back.pbm.
    void expectNeedsThreshold(const std::string& input, const std::string& refusal) {
        const Result refused = quib("encode " + input + " q.quib");
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(refusal), std::string::npos) << refused.err;
        EXPECT_EQ(refused.err.rfind("quib: " + input + ": ", 0), 0u);
        EXPECT_NE(refused.err.find("--threshold"), std::string::npos);
        EXPECT_FALSE(fs::exists(at("q.quib")));
        ok("encode " + input + " q.quib --threshold 128");
        ok("decode q.quib back.pbm --force");
        fs::remove(at("q.quib"));
    }

    fs::path root_, work_;

  private:
    static std::string escape(const std::string& text) {
        std::string out;
        for (const char c : text) {
            if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
            out += c;
        }
        return out;
    }
};

}  // namespace quib::test
