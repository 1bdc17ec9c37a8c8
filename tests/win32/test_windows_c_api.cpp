// Every vector through the C API of a Windows build, as the program of
// test_c_api.c gives it under wine (the command in QUIB_WINDOWS_C_API_COMMAND):
// the rows of each vector whose header gives the sizes it is loaded with are
// its PBM's, and every vector ends with the code, rows and message that this
// build's C API gives for the same file; a file that decodes whole comes back
// the same through the Windows encoder and decoder, an encode that fails
// leaves an existing file as it was, and none leaves a temporary behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data_dirs.hpp"
#include "files.hpp"
#include "quib/quib.h"
#include "test_pbm.hpp"
#include "vector_index.hpp"

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int end = QUIB_OK;
    std::uint32_t rows = 0;
    std::string trip;  // same, differs or -
    std::string message;
    std::vector<std::uint8_t> image;  // the rows, quib_row_bytes(width) bytes each
};

// This build's C API on path: rows one by one to the end.
Outcome decodeHere(const std::string& path) {
    Outcome out;
    quib_decoder* d = quib_decoder_new();
    out.end = quib_decoder_set_path(d, path.c_str());
    quib_info info{};
    if (out.end == QUIB_OK) out.end = quib_decoder_info(d, &info);
    const std::size_t stride = quib_row_bytes(info.width);
    std::vector<std::uint8_t> row(stride + 1);
    while (out.end == QUIB_OK) {
        out.end = quib_decoder_row(d, row.data(), stride);
        if (out.end != QUIB_OK) break;
        out.image.insert(out.image.end(), row.begin(), row.begin() + stride);
        ++out.rows;
    }
    out.message = quib_decoder_message(d);
    quib_decoder_free(d);
    return out;
}

std::string shellQuoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The Windows program on every file at once: its lines by vector name, and its PBMs.
std::map<std::string, Outcome> decodeOnWindows(const std::vector<std::string>& paths,
                                               const fs::path& outdir) {
    const char* command = std::getenv("QUIB_WINDOWS_C_API_COMMAND");
    if (command == nullptr || *command == '\0') {
        ADD_FAILURE() << "QUIB_WINDOWS_C_API_COMMAND is not set";
        return {};
    }
    std::string line = std::string(command) + " " + shellQuoted(outdir.string());
    for (const std::string& p : paths) line += " " + shellQuoted(p);
    std::map<std::string, Outcome> got;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return got;
    }
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << " failed; it printed:\n" << text;
    std::istringstream lines(text);
    std::string name, end, rows;
    Outcome o;
    while (std::getline(lines, name, '\t') && std::getline(lines, end, '\t') &&
           std::getline(lines, rows, '\t') && std::getline(lines, o.trip, '\t') &&
           std::getline(lines, o.message)) {
        // Standard output is in text mode on Windows: its lines end in CR LF.
        if (!o.message.empty() && o.message.back() == '\r') o.message.pop_back();
        o.end = std::stoi(end);
        o.rows = static_cast<std::uint32_t>(std::stoul(rows));
        o.image.clear();
        const fs::path pbm = outdir / (name + ".pbm");
        if (o.rows > 0) {
            quib::Bitmap bitmap;
            const std::string error = quib::test::loadPbm(pbm.string(), bitmap);
            EXPECT_EQ(error, "");
            o.image = bitmap.bits;
        }
        got[name] = o;
    }
    return got;
}

TEST(WindowsCApi, EveryVectorDecodesAsItsPbmAndAsThisBuildDecodesIt) {
    const fs::path outdir =
        fs::temp_directory_path() / ("quib-windows-c-api-" + std::to_string(::getpid()));
    fs::create_directories(outdir);
    std::vector<std::string> paths;
    for (const quib::test::Vector& v : quib::test::vectors()) paths.push_back(v.path());
    std::map<std::string, Outcome> windows = decodeOnWindows(paths, outdir);
    // An encode to an existing file that failed left the file as it was.
    const auto failed = windows.find("failed-output");
    ASSERT_NE(failed, windows.end());
    EXPECT_EQ(failed->second.trip, "same") << failed->second.message;
    windows.erase(failed);
    ASSERT_EQ(windows.size(), paths.size()) << "a line for each vector";

    std::size_t againstPbm = 0;
    for (const quib::test::Vector& v : quib::test::vectors()) {
        SCOPED_TRACE(v.name);
        const auto found = windows.find(fs::path(v.path()).stem().string());
        ASSERT_NE(found, windows.end());
        const Outcome& got = found->second;
        const Outcome here = decodeHere(v.path());
        EXPECT_EQ(got.end, here.end) << got.message;
        EXPECT_EQ(got.rows, here.rows);
        EXPECT_EQ(got.message, here.message);
        EXPECT_TRUE(got.image == here.image) << "rows differ from this build's";
        // An empty image (width or height 0) is not encoded.
        EXPECT_EQ(got.trip, got.end == QUIB_DONE && !got.image.empty() ? "same" : "-")
            << got.message;

        // The vector's own rows, where it is loaded with its header's sizes.
        const std::vector<std::uint8_t> file = quib::test::readAll(v.path());
        const auto& load = v.doc["load"];
        const auto& expect = v.doc["expect"];
        if (file.size() < 24 || std::memcmp(file.data(), "QUIB", 4) != 0 || file[20] != 1 ||
            expect["result"] == -13 || expect["image"].is_null() ||
            load["width"] != (file[16] | file[17] << 8) ||
            load["height"] != (file[18] | file[19] << 8)) {
            continue;
        }
        quib::Bitmap pbm;
        ASSERT_EQ(quib::test::loadPbm(quib::test::vectorPath(expect["image"]), pbm), "");
        EXPECT_EQ(got.rows, expect["deliveries"].size());
        EXPECT_TRUE(got.image == pbm.bits) << "rows differ from " << v.name << ".pbm";
        ++againstPbm;
    }
    // The encoder's temporaries are gone: renamed into place.
    for (const fs::directory_entry& e : fs::directory_iterator(outdir)) {
        const std::string extension = e.path().extension().string();
        EXPECT_TRUE(extension == ".pbm" || extension == ".quib") << "left behind: " << e.path();
    }
    EXPECT_GT(againstPbm, paths.size() / 2) << "most vectors have their PBM to compare with";
    std::printf("%zu vectors, %zu of them against their PBM\n", paths.size(), againstPbm);
    fs::remove_all(outdir);
}

}  // namespace
