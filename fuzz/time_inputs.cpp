// Times one fltLoad of every load input in the given directories (as the
// fltLoad target reads them, with whole reads) and prints the slowest per
// byte of input and the slowest overall: the worst cases the fuzzers found.
//   quib_fuzz_time DIR...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/host_checks.hpp"

namespace fs = std::filesystem;

namespace {

// Runs each regular file of the directories through runLoadCase three times and keeps its best
// time in one vector of records. That vector is sorted by time per byte and printed, then sorted
// by total time and printed again. The printing shows just the first five records, so the right
// sort has to come before it. Files are read and parsed before the clock starts.
struct Timed {
    std::string path;
    std::size_t bytes;
    double seconds;
    std::uint32_t rows;
    double perByte() const {
        // An empty input counts as one byte, which avoids a division by zero.
        return seconds / static_cast<double>(std::max<std::size_t>(bytes, 1));
    }
};

void print(const char* title, const std::vector<Timed>& all) {
    std::printf("%s\n", title);
    for (std::size_t i = 0; i < std::min<std::size_t>(5, all.size()); ++i) {
        const Timed& t = all[i];
        // A load of 0.002 s over 4000 bytes prints as 0.500 us/byte and 2.000 ms.
        std::printf("  %10.3f us/byte %10.3f ms %7zu bytes %6u rows  %s\n", t.perByte() * 1e6,
                    t.seconds * 1e3, t.bytes, t.rows, t.path.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Timed> all;
    for (int a = 1; a < argc; ++a) {
        for (const auto& entry : fs::directory_iterator(argv[a])) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
            quib::fuzz::LoadCase c = quib::fuzz::parseLoadCase(input.data(), input.size());
            // Replaces the limit parseLoadCase set, so that small reads do not add to the time.
            c.maxRead = INT32_MAX;
            // The minimum of the runs drops delays from cold caches or other processes; the start
            // value is far above a real load's time.
            double best = 1e9;
            std::uint32_t rows = 0;
            for (int run = 0; run < 3; ++run) {
                std::string faults;
                const auto start = std::chrono::steady_clock::now();
                rows = quib::fuzz::runLoadCase(c, faults).rows;
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                best = std::min(best, took.count());
            }
            all.push_back({entry.path().string(), input.size(), best, rows});
        }
    }
    std::printf("%zu inputs\n", all.size());
    std::sort(all.begin(), all.end(),
              [](const Timed& a, const Timed& b) { return a.perByte() > b.perByte(); });
    print("slowest per byte of input:", all);
    std::sort(all.begin(), all.end(),
              [](const Timed& a, const Timed& b) { return a.seconds > b.seconds; });
    print("slowest overall:", all);
    return 0;
}
