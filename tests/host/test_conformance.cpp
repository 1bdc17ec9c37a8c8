// Every conformance vector through the host harness: fltInfo against the
// vector's info, fltLoad with its load parameters against its expectation.
// Run in process (host callbacks and default callbacks) and through the
// quib-host binary exactly as a user runs it, again with both kinds of
// callbacks. The binary's command is this build's quib-host unless the
// environment variable QUIB_HOST_COMMAND names another (the wine tests run the
// Windows quib-host.exe through it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "data_dirs.hpp"
#include "host/entry_points.hpp"
#include "host_harness.hpp"
#include "vector_index.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using quib::test::Vector;
using quib::test::vectors;

quib::harness::FilterApi api() {
    quib::harness::FilterApi a;
    a.info = &fltInfo;
    a.load = &fltLoad;
    return a;
}

quib::harness::LoadOptions optionsOf(const json& load, bool defaultIo) {
    quib::harness::LoadOptions o;
    o.width = load["width"].get<std::uint32_t>();
    o.height = static_cast<std::uint32_t>(load["height"].get<std::int64_t>());
    o.bytesPerLine = load["bytesPerLine"].get<std::uint32_t>();
    o.paletteSize = load["paletteSize"].get<std::uint32_t>();
    o.targetHeight = static_cast<std::uint32_t>(load["targetHeight"].get<std::int64_t>());
    o.defaultIo = defaultIo;
    return o;
}

// The expectation without the keys that describe rather than expect.
json expectedLoad(const json& expect) {
    json e = expect;
    e.erase("image");
    return e;
}

std::string joined(const std::vector<std::string>& faults) {
    std::string s;
    for (const std::string& f : faults) s += f + "; ";
    return s;
}

class Conformance : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Conformance, InfoAndLoadMatchTheVector) {
    const Vector& v = vectors()[GetParam()];
    SCOPED_TRACE(v.name);
    for (bool defaultIo : {false, true}) {
        SCOPED_TRACE(defaultIo ? "default callbacks" : "host callbacks");
        // A thread keeps the last block it installed, so the default callbacks
        // are only there on a thread that never installed one.
        quib::harness::InfoOutcome info;
        quib::harness::LoadOutcome load;
        std::thread([&] {
            info = quib::harness::runInfo(api(), v.path(), defaultIo);
            load = quib::harness::runLoad(api(), v.path(), optionsOf(v.doc["load"], defaultIo));
        }).join();
        EXPECT_TRUE(info.faults.empty()) << joined(info.faults);
        EXPECT_EQ(json::parse(quib::harness::infoJson(info)), v.doc["info"]);
        EXPECT_TRUE(load.faults.empty()) << joined(load.faults);
        EXPECT_EQ(json::parse(quib::harness::loadJson(load)), expectedLoad(v.doc["expect"]));
    }
}

std::string capture(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    status = pclose(pipe);
    return out;
}

// The quib-host command: a command line that the shell runs, arguments appended.
std::string hostCommand() {
    const char* command = std::getenv("QUIB_HOST_COMMAND");
    return command != nullptr && *command != '\0' ? command : QUIB_HOST_COMMAND;
}

// The parsed output, or a string that says what came instead of JSON.
json parsed(const std::string& output) {
    json j = json::parse(output, nullptr, false);
    return j.is_discarded() ? json("not JSON: " + output) : j;
}

TEST_P(Conformance, QuibHostBinaryPrintsTheExpectedObjects) {
    const Vector& v = vectors()[GetParam()];
    SCOPED_TRACE(v.name);
    const std::string host = hostCommand();
    for (const std::string io : {"", " --default-io"}) {
        SCOPED_TRACE(io.empty() ? "host callbacks" : "default callbacks");
        int status = -1;
        const std::string info = capture(host + " info '" + v.path() + "'" + io, status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(parsed(info), v.doc["info"]);

        const json& l = v.doc["load"];
        const std::string load =
            capture(host + " load '" + v.path() + "' --width " +
                        std::to_string(l["width"].get<std::int64_t>()) + " --height " +
                        std::to_string(l["height"].get<std::int64_t>()) + " --bytes-per-line " +
                        std::to_string(l["bytesPerLine"].get<std::int64_t>()) + " --palette-size " +
                        std::to_string(l["paletteSize"].get<std::int64_t>()) + " --target-height " +
                        std::to_string(l["targetHeight"].get<std::int64_t>()) + io,
                    status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(parsed(load), expectedLoad(v.doc["expect"]));
    }
}

std::vector<std::size_t> indices() {
    std::vector<std::size_t> all(vectors().size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
}

INSTANTIATE_TEST_SUITE_P(Vectors, Conformance, ::testing::ValuesIn(indices()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                             std::string name = vectors()[param.param].name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(ConformanceVectors, ArePresent) {
    ASSERT_FALSE(vectors().empty()) << "no vectors found in " << quib::test::vectorsDir();
}

}  // namespace
