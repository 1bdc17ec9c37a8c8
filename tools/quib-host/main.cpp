// quib-host: a host harness that loads the filter the way an imaging host does
// and prints what the filter gave it as one JSON object.
//
//   quib-host info FILE [--default-io]
//   quib-host load FILE [--width W] [--height H] [--bytes-per-line B]
//                       [--palette-size N] [--target-height T] [--pbm OUT] [--default-io]
//   quib-host time FILE [--rounds N]
//
// Exit status: 0 when it ran (whatever the filter's result), 2 for a usage or
// file error, 3 when a check of the host caught the filter doing something
// wrong (each named on stderr).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_harness.hpp"
#include "host_timing.hpp"

namespace {

constexpr const char* kUsage =
    "usage: quib-host info FILE [--default-io] [--library PATH]\n"
    "       quib-host load FILE [--width W] [--height H] [--bytes-per-line B]\n"
    "                           [--palette-size N] [--target-height T] [--pbm OUT]\n"
    "                           [--default-io] [--library PATH]\n"
    "       quib-host time FILE [--rounds N] [--library PATH]\n"
    "Loads the filter as an imaging host does and prints what it gave as JSON.\n"
    "time: decodes FILE from memory N times (default 15) after one untimed load and\n"
    "prints the median and least wall-clock time of fltLoad, without the checks.\n"
    "  --default-io   pass no I/O block, so the filter uses its default file callbacks\n"
    "  --library      the filter library to load (default: the one beside quib-host)\n";

// Returns the exit status for a usage error, so that main can return the call itself. A null
// message prints the usage text alone.
int usage(const char* message) {
    if (message != nullptr) std::fprintf(stderr, "quib-host: %s\n", message);
    std::fputs(kUsage, stderr);
    return 2;
}

// Base 0 lets the prefix choose the radix: 0x10 is 16 and 010 is 8. On failure value keeps what it
// held, and -100 is stored as 4294967196.
bool parseNumber(const char* text, std::uint32_t& value) {
    if (text == nullptr || *text == '\0') return false;
    // strtoll reports an overflow through errno but does not clear it on success, so a stale error
    // would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 0);
    // end must have reached the terminator, which rejects 12px. The range joins those of signed
    // and unsigned 32-bit numbers, so the cast below loses no bits.
    if (errno != 0 || *end != '\0' || v < -2147483648LL || v > 4294967295LL) return false;
    value = static_cast<std::uint32_t>(v);  // negative heights travel as their 32-bit pattern
    return true;
}

// Faults go to stderr, which leaves stdout holding nothing but the JSON object.
int report(const std::vector<std::string>& faults) {
    for (const std::string& f : faults)
        std::fprintf(stderr, "quib-host: check failed: %s\n", f.c_str());
    return faults.empty() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage(nullptr);
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command != "info" && command != "load" && command != "time") {
        return usage("unknown command");
    }
    if (argc < 3) return usage("missing FILE");
    const std::string path = argv[2];

    quib::harness::LoadOptions options;
    std::string pbm, library;
    // The usage text states this default as well; change the two together.
    std::uint32_t rounds = 15;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option and moves i past it, so the loop does not read the
        // value as an option. The slot is set only on success, which keeps an option that was not
        // given distinct from one given as 0.
        auto number = [&](std::optional<std::uint32_t>& slot) {
            std::uint32_t v = 0;
            if (i + 1 >= argc || !parseNumber(argv[i + 1], v)) return false;
            slot = v;
            ++i;
            return true;
        };
        if (arg == "--default-io") {
            options.defaultIo = true;
        } else if (arg == "--library" && i + 1 < argc) {
            // With nothing after it, --library fails the condition above and ends in the last
            // branch as an unknown option; so does --pbm.
            library = argv[++i];
        } else if (command == "time" && arg == "--rounds") {
            // A negative count is caught by the upper bound, since -1 parses as 4294967295. The
            // bound also keeps the later cast to int in range.
            if (i + 1 >= argc || !parseNumber(argv[i + 1], rounds) || rounds < 1 || rounds > 100000)
                return usage("--rounds needs a number from 1 to 100000");
            ++i;
        } else if (command == "load" && arg == "--pbm" && i + 1 < argc) {
            pbm = argv[++i];
        } else if (command == "load" && arg == "--width") {
            if (!number(options.width)) return usage("--width needs a number");
        } else if (command == "load" && arg == "--height") {
            if (!number(options.height)) return usage("--height needs a number");
        } else if (command == "load" && arg == "--bytes-per-line") {
            if (!number(options.bytesPerLine)) return usage("--bytes-per-line needs a number");
        } else if (command == "load" && arg == "--palette-size") {
            if (!number(options.paletteSize)) return usage("--palette-size needs a number");
        } else if (command == "load" && arg == "--target-height") {
            if (!number(options.targetHeight)) return usage("--target-height needs a number");
        } else {
            // Options of another command land here too, such as --width after info, because the
            // branches above test the command as well.
            return usage(("unknown option " + arg).c_str());
        }
    }

    // Opened only to learn whether it can be, before the filter is bound. For load a failure is
    // not an error at this point: the run goes on, and what the filter makes of such a file is
    // part of the outcome printed.
    if (std::FILE* probe = std::fopen(path.c_str(), "rb")) {
        std::fclose(probe);
    } else if (command != "load") {
        std::fprintf(stderr, "quib-host: %s: %s\n", path.c_str(), std::strerror(errno));
        return 2;
    }

    quib::harness::FilterApi api;
    std::string error;
    if (!quib::harness::bindFilter(api, library, error)) {
        std::fprintf(stderr, "quib-host: %s\n", error.c_str());
        return 2;
    }

    if (command == "info") {
        const quib::harness::InfoOutcome outcome =
            quib::harness::runInfo(api, path, options.defaultIo);
        std::printf("%s\n", quib::harness::infoJson(outcome).c_str());
        return report(outcome.faults);
    }
    if (command == "time") {
        const quib::harness::TimingOutcome outcome =
            quib::harness::runTiming(api, path, static_cast<int>(rounds));
        // Nothing has been printed to stdout yet, so a failed timing leaves no partial JSON
        // behind.
        if (!outcome.error.empty()) {
            std::fprintf(stderr, "quib-host: %s\n", outcome.error.c_str());
            return 2;
        }
        std::printf("%s\n", quib::harness::timingJson(path, outcome).c_str());
        return 0;
    }
    // Rows are kept only when a PBM will be written from them; otherwise a large image would take
    // up memory for nothing.
    options.keepRows = !pbm.empty();
    const quib::harness::LoadOutcome outcome = quib::harness::runLoad(api, path, options);
    // Printed before the PBM is written, so the outcome reaches stdout even if the write fails. A
    // failed write returns 2 ahead of the 3 that faults would give.
    std::printf("%s\n", quib::harness::loadJson(outcome).c_str());
    if (!pbm.empty() && !quib::harness::writePbm(pbm, outcome)) {
        std::fprintf(stderr, "quib-host: %s: cannot write\n", pbm.c_str());
        return 2;
    }
    return report(outcome.faults);
}
