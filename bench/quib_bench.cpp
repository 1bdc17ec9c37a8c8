// quib-bench: decode and encode times of our format against G4 TIFF, JBIG1 and
// 1-bit PNG over the pages of a corpus, all from memory, with a memcpy of the
// packed page as the floor.
//
// Every file is made once and checked to decode to the page before anything
// is timed. Then each round takes one sample of every (page, operation), the
// operations of a page in an order that rotates from round to round, so that
// drift of the machine spreads over all formats alike; the figure of a
// (page, operation) is the median of its rounds. Operations shorter than a
// millisecond are looped to a millisecond per sample. Samples are the thread's
// CPU time, so that a busy machine's time slicing does not count (--wall for
// wall-clock time).
#include <sys/utsname.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "codecs.hpp"

namespace {

using namespace quib::bench;

// The position here is the index c of files, times and summary columns throughout. The indices
// below and the table's fixed headings follow the same order, so they have to change together.
const Codec* const kCodecs[] = {&kQuib, &kG4, &kJbig1, &kPng};
constexpr int kCodecCount = 4;
constexpr int kQuibIndex = 0, kG4Index = 1, kJbigIndex = 2;

struct Options {
    std::string corpus = QUIB_CORPUS_DIR;
    int rounds = 9;
    bool json = false;
    bool encode = true;
    std::vector<std::string> only;  // page name substrings; empty for all
    // A codec that is off keeps empty files and times, which become NAN in its Summary and "-" or
    // null in the report.
    bool codecOn[kCodecCount] = {true, true, true, true};
};

// What is kept for one page through the whole run: prepare fills page and files, run appends one
// sample a round to the Ns vectors, and summarise reduces them to medians.
struct PageResult {
    Page page;
    Bytes files[kCodecCount];
    Bytes rows;  // decode output, reused
    std::vector<double> copyNs;
    std::vector<double> decodeNs[kCodecCount];
    std::vector<double> encodeNs[kCodecCount];
};

// Takes the samples by value because sorting reorders them. An even count averages the middle two,
// so {4, 1, 3, 2} gives 2.5. No samples give NAN, the mark of a missing figure.
double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Averages logarithms, so that opposite ratios cancel: 0.5 and 2 give 1, where an arithmetic mean
// gives 1.25. The values must be positive, and one NAN makes the result NAN.
double geometricMean(const std::vector<double>& v) {
    if (v.empty()) return NAN;
    double sum = 0;
    for (double x : v) sum += std::log(x);
    return std::exp(sum / static_cast<double>(v.size()));
}

// The clock of the samples: the calling thread's CPU time by default, so that
// time the thread spends descheduled on a busy machine is not counted; wall
// time with --wall.
bool gWallClock = false;

// A reading has meaning only as a difference from another on the same thread. The CPU clock counts
// this thread alone, so work done on other threads shows up only with --wall.
double nowNs() {
    if (gWallClock) {
        return std::chrono::duration<double, std::nano>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// One sample of f in nanoseconds per call.
double sampleNs(const std::function<void()>& f) {
    constexpr double kMinNs = 1e6;
    // The first call is the sample if it is long enough. Otherwise it only sets the loop count and
    // stays out of the average.
    const double t0 = nowNs();
    f();
    const double once = nowNs() - t0;
    if (once >= kMinNs) return once;
    // A call of 300000 ns gives ceil(3.33) = 4 calls. Raising once to at least 1 avoids a division
    // by zero when the clock did not advance, and the count stops at a million.
    const int n = static_cast<int>(std::min(1e6, std::ceil(kMinNs / std::max(once, 1.0))));
    const double t1 = nowNs();
    for (int i = 0; i < n; ++i) f();
    return (nowNs() - t1) / n;
}

// The page kind its file name gives.
std::string pageKind(const std::string& name) {
    // A backward search from position 0 can match only at the start, which makes this a prefix
    // test.
    auto starts = [&](const char* p) { return name.rfind(p, 0) == 0; };
    if (starts("text-") || starts("code-") || starts("table-")) return "text";
    if (starts("lineart-")) return "line art";
    if (starts("halftone-") || starts("mixed-screened")) return "halftone";
    // The kinds given here must also stand in byKind's list, or their pages would drop out of the
    // summary by kind.
    return "other";
}

// Gives the value of the first line that begins with key, stripped of blanks and quotes around it:
// PRETTY_NAME="Some Linux" gives Some Linux. A file that cannot be opened reads as one without the
// key.
std::string firstLine(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            // With neither separator in the line, npos + 1 wraps to 0 and the whole line is kept.
            std::string v = line.substr(line.find_first_of(":=") + 1);
            // If only blanks and quotes are left, the search gives npos and the erase empties the
            // string.
            v.erase(0, v.find_first_not_of(" \t\""));
            while (!v.empty() && (v.back() == '"' || v.back() == ' ')) v.pop_back();
            return v;
        }
    }
    return "unknown";
}

std::string machine() {
    // Zeroed first, so that the release is an empty string if uname fails.
    utsname u{};
    uname(&u);
    return firstLine("/proc/cpuinfo", "model name") + ", " +
           std::to_string(std::thread::hardware_concurrency()) + " cores; " +
           firstLine("/etc/os-release", "PRETTY_NAME") + ", Linux " + u.release + "; compiler " +
           __VERSION__;
}

// Escapes only quotes and backslashes, so the strings passed in have to be free of control
// characters for the output to be valid JSON.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string number(double v, int decimals) {
    // A missing figure prints as a dash, which keeps the table's columns in place.
    if (std::isnan(v)) return "-";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
    return buffer;
}

std::string jsonNumber(double v) {
    // JSON has no literal for NaN, so a missing figure becomes null.
    if (std::isnan(v)) return "null";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", v);
    return buffer;
}

// The 2 becomes the exit code for bad arguments, apart from the 1 that main gives when the pages
// cannot be prepared.
int usage() {
    std::fprintf(stderr,
                 "usage: quib-bench [--corpus DIR] [--rounds N] [--only NAME]... [--formats "
                 "quib,G4,JBIG1,PNG] [--decode-only] [--wall] [--json]\n");
    return 2;
}

// Gives false on an unknown option or a missing or bad value. A repeated option replaces the
// earlier one, except --only, which adds up. The clock choice goes into gWallClock, so this has to
// run before the first sample.
bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i onto the value it returns, so that the loop does not take the value for an
        // option. Gives null when the arguments have run out.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--json") {
            o.json = true;
        } else if (a == "--wall") {
            gWallClock = true;
        } else if (a == "--decode-only") {
            o.encode = false;
        } else if (a == "--corpus") {
            const char* v = value();
            if (v == nullptr) return false;
            o.corpus = v;
        } else if (a == "--rounds") {
            const char* v = value();
            // atoi gives 0 for text that does not start with a number, so such text is refused
            // along with 0 and negative counts.
            if (v == nullptr || std::atoi(v) < 1) return false;
            o.rounds = std::atoi(v);
        } else if (a == "--only") {
            const char* v = value();
            if (v == nullptr) return false;
            o.only.push_back(v);
        } else if (a == "--formats") {
            const char* v = value();
            if (v == nullptr) return false;
            // Commas around both the list and each name make only whole names match: "quib,G4"
            // becomes ",quib,G4,", which contains ",G4," but not ",PNG,". Case counts, and a name
            // that no codec has is ignored.
            const std::string list = std::string(",") + v + ",";
            for (int c = 0; c < kCodecCount; ++c) {
                o.codecOn[c] =
                    list.find(std::string(",") + kCodecs[c]->name + ",") != std::string::npos;
            }
        } else {
            return false;
        }
    }
    return true;
}

// Does the untimed work: picks the pages, reads them, and makes and checks every file that run
// will decode. The first failure ends the program, so no times are reported for a codec that does
// not reproduce a page.
bool prepare(const Options& o, std::vector<PageResult>& results) {
    std::vector<std::string> paths;
    std::error_code ec;
    // With ec passed, a directory that cannot be opened gives no entries instead of an exception,
    // and the check after the loop reports it like an empty selection.
    for (const auto& entry : std::filesystem::directory_iterator(o.corpus, ec)) {
        if (entry.path().extension() != ".pbm") continue;
        const std::string name = entry.path().stem().string();
        bool wanted = o.only.empty();
        // One matching substring is enough, anywhere in the file name without its extension.
        for (const std::string& s : o.only) wanted = wanted || name.find(s) != std::string::npos;
        if (wanted) paths.push_back(entry.path().string());
    }
    if (ec || paths.empty()) {
        std::fprintf(stderr, "quib-bench: no pages in %s\n", o.corpus.c_str());
        return false;
    }
    // Directory iteration has no fixed order. Sorting keeps the rows of two reports in the same
    // order.
    std::sort(paths.begin(), paths.end());
    results.resize(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        PageResult& r = results[i];
        const std::string error = readPbm(paths[i], r.page);
        if (!error.empty()) {
            std::fprintf(stderr, "quib-bench: %s\n", error.c_str());
            return false;
        }
        r.page.name = std::filesystem::path(paths[i]).stem().string();
        for (int c = 0; c < kCodecCount; ++c) {
            if (!o.codecOn[c]) continue;
            const Codec& codec = *kCodecs[c];
            // The order matters: decode reads the file that encode has just written, and
            // samePixels reads the rows that decode has just made. The codec's expected() picks
            // the polarity to compare with.
            if (!codec.encode(r.page, r.files[c]) || !codec.decode(r.files[c], r.page, r.rows) ||
                !samePixels(r.page, r.rows, codec.expected(r.page))) {
                std::fprintf(stderr, "quib-bench: %s does not reproduce %s\n", codec.name,
                             r.page.name.c_str());
                return false;
            }
        }
        // Progress goes to stderr, so that stdout holds the report alone and --json output can be
        // piped.
        std::fprintf(stderr, "prepared %s\n", r.page.name.c_str());
    }
    return true;
}

// Needs the files that prepare made, since the decode samples read them. Each round adds one
// sample to every vector in use, so each of those ends with o.rounds entries.
void run(const Options& o, std::vector<PageResult>& results) {
    for (int round = 0; round < o.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, o.rounds);
        for (PageResult& r : results) {
            // Operation k: 0 the copy, 1..4 decodes, 5..8 encodes.
            std::vector<int> ops{0};
            // Codec 2, for example, gets operation 3 for its decode and 7 for its encode.
            for (int c = 0; c < kCodecCount; ++c) {
                if (!o.codecOn[c]) continue;
                ops.push_back(1 + c);
                if (o.encode) ops.push_back(1 + kCodecCount + c);
            }
            // With all nine operations on, rounds 0 to 8 put each operation in each position
            // exactly once, and round 9 would start over. The default of 9 rounds therefore
            // balances the full set; with fewer operations the cycle is shorter.
            std::rotate(ops.begin(), ops.begin() + round % static_cast<int>(ops.size()), ops.end());
            for (int op : ops) {
                if (op == 0) {
                    Bytes& to = r.rows;
                    // Sized before the clock starts, so that the sample times the copy alone and
                    // not an allocation.
                    to.resize(r.page.black.size());
                    r.copyNs.push_back(sampleNs(
                        [&] { std::memcpy(to.data(), r.page.black.data(), r.page.black.size()); }));
                } else if (op <= kCodecCount) {
                    const Codec& codec = *kCodecs[op - 1];
                    r.decodeNs[op - 1].push_back(
                        sampleNs([&] { codec.decode(r.files[op - 1], r.page, r.rows); }));
                } else {
                    // Undoes the numbering above: operation 7 gives 7 - 1 - 4 = 2.
                    const int c = op - 1 - kCodecCount;
                    // A separate output leaves r.files, which the decode samples read, untouched.
                    Bytes file;
                    r.encodeNs[c].push_back(sampleNs([&] { kCodecs[c]->encode(r.page, file); }));
                }
            }
        }
    }
}

// One row of the report, either a single page or the medians over the pages. The Vs fields are
// quib's time divided by the other codec's, so a value below 1 means quib was faster. NAN marks a
// missing figure.
struct Summary {
    double bytes[kCodecCount];
    double copyMs;
    double decodeMs[kCodecCount];
    double encodeMs[kCodecCount];
    double decodeVsG4, decodeVsJbig, encodeVsG4, encodeVsJbig;
};

// Reduces a page's samples to medians and converts nanoseconds to milliseconds.
Summary summarise(const PageResult& r) {
    Summary s{};
    s.copyMs = median(r.copyNs) / 1e6;
    for (int c = 0; c < kCodecCount; ++c) {
        // An empty file means that the codec was off. NAN keeps it from counting as a size of 0
        // bytes.
        s.bytes[c] = r.files[c].empty() ? NAN : static_cast<double>(r.files[c].size());
        s.decodeMs[c] = median(r.decodeNs[c]) / 1e6;
        s.encodeMs[c] = median(r.encodeNs[c]) / 1e6;
    }
    // If either side is NAN the ratio is NAN too, so switching off a codec needs no special case
    // here.
    s.decodeVsG4 = s.decodeMs[kQuibIndex] / s.decodeMs[kG4Index];
    s.decodeVsJbig = s.decodeMs[kQuibIndex] / s.decodeMs[kJbigIndex];
    s.encodeVsG4 = s.encodeMs[kQuibIndex] / s.encodeMs[kG4Index];
    s.encodeVsJbig = s.encodeMs[kQuibIndex] / s.encodeMs[kJbigIndex];
    return s;
}

// The median of every column over the pages; ratios are medians of the
// per-page ratios, not ratios of medians.
Summary medianOf(const std::vector<Summary>& all) {
    // Drops missing figures before taking the median, because NAN has no place in a sorted order.
    // A column without figures leaves v empty, and median then gives NAN again.
    auto column = [&](auto field) {
        std::vector<double> v;
        for (const Summary& s : all) {
            const double x = field(s);
            if (!std::isnan(x)) v.push_back(x);
        }
        return median(v);
    };
    Summary m{};
    m.copyMs = column([](const Summary& s) { return s.copyMs; });
    for (int c = 0; c < kCodecCount; ++c) {
        m.bytes[c] = column([c](const Summary& s) { return s.bytes[c]; });
        m.decodeMs[c] = column([c](const Summary& s) { return s.decodeMs[c]; });
        m.encodeMs[c] = column([c](const Summary& s) { return s.encodeMs[c]; });
    }
    // Take quib times of 1, 3 and 4 ms against G4 times of 2, 1 and 4 ms: the page ratios 0.5, 3
    // and 1 have the median 1, whereas the medians 3 and 2 would give 1.5.
    m.decodeVsG4 = column([](const Summary& s) { return s.decodeVsG4; });
    m.decodeVsJbig = column([](const Summary& s) { return s.decodeVsJbig; });
    m.encodeVsG4 = column([](const Summary& s) { return s.encodeVsG4; });
    m.encodeVsJbig = column([](const Summary& s) { return s.encodeVsJbig; });
    return m;
}

struct KindSummary {
    std::string kind;
    int pages = 0;
    double vsG4 = NAN, vsJbig = NAN;  // geometric means of the byte ratios
};

// Groups the byte ratios by page kind. all[i] must be the summary of results[i]. The joint figure
// for text and line art comes back through the reference parameter, and is NAN when there are no
// such pages.
std::vector<KindSummary> byKind(const std::vector<PageResult>& results,
                                const std::vector<Summary>& all, double& textAndLineArtVsG4) {
    // This order is also the order of the output.
    const char* kinds[] = {"text", "line art", "halftone", "other"};
    std::vector<KindSummary> out;
    std::vector<double> textAndLineArt;
    for (const char* kind : kinds) {
        std::vector<double> g4, jbig;
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (pageKind(results[i].page.name) != kind) continue;
            g4.push_back(all[i].bytes[kQuibIndex] / all[i].bytes[kG4Index]);
            jbig.push_back(all[i].bytes[kQuibIndex] / all[i].bytes[kJbigIndex]);
            // Pools the pages of both kinds instead of averaging two means, so every page weighs
            // the same: three text pages and one line art page count three to one.
            if (std::string(kind) == "text" || std::string(kind) == "line art") {
                textAndLineArt.push_back(g4.back());
            }
        }
        // A kind without pages gets no line. One whose other codec is off still does, since its
        // ratios are present as NAN.
        if (g4.empty()) continue;
        out.push_back({kind, static_cast<int>(g4.size()), geometricMean(g4), geometricMean(jbig)});
    }
    textAndLineArtVsG4 = geometricMean(textAndLineArt);
    return out;
}

void printTable(const Options& o, const std::vector<PageResult>& results,
                const std::vector<Summary>& all) {
    std::printf("machine: %s\n", machine().c_str());
    std::printf("libraries: %s\n", libraryVersions().c_str());
    std::printf("rounds: %d; times in ms of %s, medians over the rounds; bytes of each file\n\n",
                o.rounds, gWallClock ? "wall clock" : "the thread's CPU time");
    std::printf(
        "%-28s %6s | %8s %8s %8s %8s | %6s %7s %7s %7s %7s %5s %5s | %7s %7s %7s %7s %5s %5s\n",
        "page", "Mpx", "quib", "G4", "JBIG1", "PNG", "memcpy", "quib", "G4", "JBIG1", "PNG", "q/G4",
        "q/JB", "quib", "G4", "JBIG1", "PNG", "q/G4", "q/JB");
    std::printf("%-28s %6s | %-35s | %-58s | %-51s\n", "", "", "bytes", "decode ms", "encode ms");
    // Shares its column widths with the heading above, so the two formats have to change together.
    // The fixed indices 0 to 3 follow kCodecs.
    auto row = [](const std::string& name, double mpx, const Summary& s) {
        std::printf(
            "%-28s %6s | %8s %8s %8s %8s | %6s %7s %7s %7s %7s %5s %5s | %7s %7s %7s %7s %5s %5s\n",
            name.c_str(), number(mpx, 2).c_str(), number(s.bytes[0], 0).c_str(),
            number(s.bytes[1], 0).c_str(), number(s.bytes[2], 0).c_str(),
            number(s.bytes[3], 0).c_str(), number(s.copyMs, 3).c_str(),
            number(s.decodeMs[0], 2).c_str(), number(s.decodeMs[1], 2).c_str(),
            number(s.decodeMs[2], 2).c_str(), number(s.decodeMs[3], 2).c_str(),
            number(s.decodeVsG4, 2).c_str(), number(s.decodeVsJbig, 2).c_str(),
            number(s.encodeMs[0], 2).c_str(), number(s.encodeMs[1], 2).c_str(),
            number(s.encodeMs[2], 2).c_str(), number(s.encodeMs[3], 2).c_str(),
            number(s.encodeVsG4, 2).c_str(), number(s.encodeVsJbig, 2).c_str());
    };
    std::vector<double> mpx;
    for (std::size_t i = 0; i < results.size(); ++i) {
        mpx.push_back(static_cast<double>(results[i].page.pixels()) / 1e6);
        row(results[i].page.name, mpx.back(), all[i]);
    }
    // The page sizes get their own median because Summary does not hold them.
    row("median", median(mpx), medianOf(all));

    double textAndLineArt = NAN;
    // This call also fills textAndLineArt, which the last line prints.
    const std::vector<KindSummary> kinds = byKind(results, all, textAndLineArt);
    std::printf("\nbytes by page kind, geometric means of the per-page ratios:\n");
    for (const KindSummary& k : kinds) {
        std::printf("  %-9s %2d pages  quib/G4 %s  quib/JBIG1 %s\n", k.kind.c_str(), k.pages,
                    number(k.vsG4, 3).c_str(), number(k.vsJbig, 3).c_str());
    }
    std::printf("  text and line art together: quib/G4 %s\n", number(textAndLineArt, 3).c_str());
}

void printJson(const Options& o, const std::vector<PageResult>& results,
               const std::vector<Summary>& all) {
    // Writes one object keyed by codec name. Codecs that are off stay in it as null, so the keys
    // are the same whatever --formats says.
    auto codecs = [](const double(&v)[kCodecCount]) {
        std::string out = "{";
        for (int c = 0; c < kCodecCount; ++c) {
            out += std::string(c == 0 ? "" : ", ") + jsonString(kCodecs[c]->name) + ": " +
                   jsonNumber(v[c]);
        }
        return out + "}";
    };
    // Gives the members without braces around them, so that a page can put its own fields in front
    // and the median can wrap them as they are.
    auto summary = [&](const Summary& s) {
        return "\"bytes\": " + codecs(s.bytes) + ", \"decodeMs\": " + codecs(s.decodeMs) +
               ", \"memcpyMs\": " + jsonNumber(s.copyMs) + ", \"encodeMs\": " + codecs(s.encodeMs) +
               ", \"decodeQuibVsG4\": " + jsonNumber(s.decodeVsG4) +
               ", \"decodeQuibVsJbig1\": " + jsonNumber(s.decodeVsJbig) +
               ", \"encodeQuibVsG4\": " + jsonNumber(s.encodeVsG4) +
               ", \"encodeQuibVsJbig1\": " + jsonNumber(s.encodeVsJbig);
    };
    std::printf(
        "{\n  \"machine\": %s,\n  \"libraries\": %s,\n  \"rounds\": %d,\n  \"clock\": %s,\n"
        "  \"pages\": [\n",
        jsonString(machine()).c_str(), jsonString(libraryVersions()).c_str(), o.rounds,
        jsonString(gWallClock ? "wall" : "thread CPU").c_str());
    // JSON allows no comma after the last element, hence the test on i + 1 at the end of each
    // entry.
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Page& p = results[i].page;
        std::printf(
            "    {\"page\": %s, \"kind\": %s, \"width\": %u, \"height\": %u, \"pixels\": "
            "%llu, %s}%s\n",
            jsonString(p.name).c_str(), jsonString(pageKind(p.name)).c_str(), p.width, p.height,
            static_cast<unsigned long long>(p.pixels()), summary(all[i]).c_str(),
            i + 1 < results.size() ? "," : "");
    }
    double textAndLineArt = NAN;
    // Has to come before the closing line, which prints the textAndLineArt value set here.
    const std::vector<KindSummary> kinds = byKind(results, all, textAndLineArt);
    std::printf("  ],\n  \"median\": {%s},\n  \"bytesByKind\": [", summary(medianOf(all)).c_str());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        std::printf("%s{\"kind\": %s, \"pages\": %d, \"quibVsG4\": %s, \"quibVsJbig1\": %s}",
                    i == 0 ? "" : ", ", jsonString(kinds[i].kind).c_str(), kinds[i].pages,
                    jsonNumber(kinds[i].vsG4).c_str(), jsonNumber(kinds[i].vsJbig).c_str());
    }
    std::printf("],\n  \"textAndLineArtQuibVsG4\": %s\n}\n", jsonNumber(textAndLineArt).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return usage();
    std::vector<PageResult> results;
    if (!prepare(o, results)) return 1;
    run(o, results);
    std::vector<Summary> all;
    // Built in the order of results, because the printers and byKind pair the two vectors by
    // index.
    for (const PageResult& r : results) all.push_back(summarise(r));
    if (o.json)
        printJson(o, results, all);
    else
        printTable(o, results, all);
    return 0;
}
