// quib-bench-rows: the memory a streamed decode needs.
//
//   quib-bench-rows encode PAGE.pbm OUT.quib   our file of a PBM page
//   quib-bench-rows decode FILE.quib           quib::decodeRows into a sink that drops rows
//   quib-bench-rows limits [--cli QUIB] [--filter LIBRARY]
//                                              files that claim 65535 x 65535 from a few
//                                              bytes, through each API: outcome, time and
//                                              peak resident memory of each
//
// The decode runs in a process of its own that holds nothing but the file, so
// that /usr/bin/time -v shows the decoder's peak resident memory; in limits
// mode each case runs in a child process of its own, measured by wait4.
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "host/host_records.hpp"
#include "pbm.hpp"
#include "quib/quib.h"

namespace {

// Appends the file to data in chunks of 64 KiB. data is not cleared first, so the caller hands in
// an empty vector. An empty file succeeds and adds nothing; false means the file did not open.
bool readFile(const std::string& path, std::vector<std::uint8_t>& data) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::uint8_t chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    std::fclose(f);
    return true;
}

int encodePage(const std::string& in, const std::string& out) {
    quib::bench::Page page;
    const std::string error = quib::bench::readPbm(in, page);
    if (!error.empty()) {
        std::fprintf(stderr, "quib-bench-rows: %s\n", error.c_str());
        return 1;
    }
    const quib::Error e = quib::encodeFile(page.white, quib::EncodeOptions{}, out);
    if (!e.ok()) {
        std::fprintf(stderr, "quib-bench-rows: %s\n", e.message.c_str());
        return 1;
    }
    return 0;
}

int decodeFile(const std::string& path) {
    std::vector<std::uint8_t> data;
    if (!readFile(path, data)) {
        std::fprintf(stderr, "quib-bench-rows: cannot read %s\n", path.c_str());
        return 1;
    }
    std::uint64_t sum = 0;  // keeps the rows observed
    quib::RowSink sink;
    sink.row = [&sum](std::uint32_t, const std::uint8_t* row) { sum += row[0]; };
    std::uint32_t rows = 0;
    const quib::Error e = quib::decodeRows(std::span<const std::uint8_t>(data), sink, &rows);
    if (!e.ok()) {
        std::fprintf(stderr, "quib-bench-rows: %s\n", e.message.c_str());
        return 1;
    }
    std::printf("%u rows from %zu bytes (checksum %llu)\n", rows, data.size(),
                static_cast<unsigned long long>(sum));
    return 0;
}

// The header of a width x height file, and the same with the pair
// (Repeat, V0) through escapes and a repeat count of 0 behind it: every row
// repeats the first, so the file really has all its rows, from 27 bytes.
std::vector<std::uint8_t> claimFile(bool allRows, std::uint16_t side = 65535) {
    std::vector<std::uint8_t> f = {'Q', 'U', 'I', 'B', 0, 0, 0, 0, 0, 0, 0, 0,
                                   0,   0,   0,   0,   0, 0, 0, 0, 1, 0, 0, 0};
    // Both sides are stored low byte first, so a side of 65535 gives FF FF twice and a side of 8
    // gives 08 00 twice.
    f[16] = f[18] = static_cast<std::uint8_t>(side & 0xFF);
    f[17] = f[19] = static_cast<std::uint8_t>(side >> 8);
    if (allRows) {
        for (const int b : {0xEC, 0x48, 0x00}) f.push_back(static_cast<std::uint8_t>(b));
    }
    return f;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first in the expression so that the file is closed even after a short write. It
    // also flushes, so a full disk may show up only here.
    return std::fclose(f) == 0 && ok;
}

// What a child says of its case, on one line.
void say(const std::string& outcome) {
    // The flush is needed because the child leaves through _Exit, which does not write out stdio
    // buffers; without it the parent would read an empty outcome.
    std::printf("%s", outcome.c_str());
    std::fflush(stdout);
}

std::string errorText(const quib::Error& e, std::uint32_t rows) {
    return (e.ok() ? std::string("ok") : "error \"" + e.message + "\"") + ", " +
           std::to_string(rows) + " rows";
}

// Pulls rows through the C API until a code other than QUIB_OK comes back: QUIB_DONE is the normal
// end, anything else is reported through quib_strerror. A maxSide of 0 leaves the decoder's limits
// untouched.
int cApi(const std::vector<std::uint8_t>& file, std::uint32_t maxSide) {
    quib_decoder* d = quib_decoder_new();
    quib_decoder_set_memory(d, file.data(), file.size());
    if (maxSide != 0) quib_decoder_set_limits(d, maxSide, maxSide, 0);
    // 65535 / 8 is 8191 in whole numbers, so the buffer holds 8192 bytes, enough for the widest
    // row a 16-bit width can claim.
    std::vector<std::uint8_t> row(65535 / 8 + 1);
    int code;
    while ((code = quib_decoder_row(d, row.data(), row.size())) == QUIB_OK) {
    }
    say(std::string(code == QUIB_DONE ? "done" : quib_strerror(code)) + " \"" +
        quib_decoder_message(d) + "\", " + std::to_string(quib_decoder_rows(d)) + " rows");
    quib_decoder_free(d);
    return 0;
}

int cppDecode(const std::vector<std::uint8_t>& file, std::uint64_t maxPixels) {
    quib::Bitmap image;
    const quib::Error e = quib::decode(file, image, nullptr, quib::DecodeLimits{0, 0, maxPixels});
    say(errorText(e, image.height));
    return 0;
}

int cppRows(const std::vector<std::uint8_t>& file) {
    std::uint64_t sum = 0;
    quib::RowSink sink;
    sink.row = [&sum](std::uint32_t, const std::uint8_t* row) { sum += row[0]; };
    std::uint32_t rows = 0;
    const quib::Error e = quib::decodeRows(file, sink, &rows);
    say(errorText(e, rows));
    // Using sum in the exit status keeps the row reads observable. The status itself does not
    // reach the table, because limits prints it only for a child that said nothing.
    return sum == 0 ? 1 : 0;
}

// fltLoad as a host calls it with the default callbacks, for rows of
// bytesPerLine (the largest a host may pass is 429496729: rows of that size
// are that many bytes each, however few pixels the file has).
int filterLoad(const std::string& library, const std::string& path, std::uint32_t side,
               std::uint32_t bytesPerLine) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        say(std::string("cannot load ") + library);
        return 1;
    }
    using Load = std::int32_t(QUIB_CALL*)(quib::core::HostWord*);
    const auto load = reinterpret_cast<Load>(::dlsym(handle, "fltLoad"));
    if (load == nullptr) return 1;
    quib::core::HostWord loadInfo[quib::core::LoadInfo::kWords] = {};
    loadInfo[quib::core::LoadInfo::kWidth] = side;
    loadInfo[quib::core::LoadInfo::kHeight] = side;
    loadInfo[quib::core::LoadInfo::kBytesPerLine] = bytesPerLine;
    // 300 is above the 256 entries that palCreate accepts; it returns 0 for such a count.
    loadInfo[quib::core::LoadInfo::kPaletteSize] = 300;  // no palette
    // Static, because a lambda that converts to a plain function pointer cannot capture, yet it
    // can reach a static local. The count starts at 0 in each case, since limits gives every case
    // a child process of its own.
    static std::uint32_t rows = 0;
    auto row = [](quib::core::HostWord, quib::core::HostWord, quib::core::HostWord,
                  quib::core::HostWord, quib::core::HostWord, quib::core::HostWord,
                  quib::core::HostWord) -> std::int32_t {
        ++rows;
        return 1;
    };
    quib::core::RowCallback callback = row;
    quib::core::HostWord request[quib::core::LoadRequest::kWords] = {};
    // The request holds addresses, not copies: path, loadInfo and the callback must stay alive
    // until load returns, as they do here.
    request[quib::core::LoadRequest::kFileName] = quib::core::pointerWord(path.c_str());
    request[quib::core::LoadRequest::kLoadInfo] = quib::core::pointerWord(loadInfo);
    request[quib::core::LoadRequest::kRowCallback] = quib::core::pointerWord(callback);
    const std::int32_t result = load(request);
    say("result " + std::to_string(result) + ", " + std::to_string(rows) + " rows");
    return 0;
}

// One line of the table. run is a closure over the locals of limits, so it may be called only
// while limits is still running; its return value becomes the child's exit status.
struct Case {
    std::string name;
    std::function<int()> run;  // in the child
    bool reference = false;    // the same path on a small file: what the others are set against
};

// Runs each case in a child: its outcome, wall time and peak resident memory.
int limits(const std::string& cli, const std::string& filter) {
    char folder[] = "/tmp/quib-bench-limits-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::fprintf(stderr, "quib-bench-rows: cannot make a temporary folder\n");
        return 1;
    }
    const std::string dir = folder;
    const std::vector<std::uint8_t> header = claimFile(false), all = claimFile(true);
    const std::string headerPath = dir + "/claim.quib", allPath = dir + "/rows.quib";
    if (!writeFile(headerPath, header) || !writeFile(allPath, all)) {
        std::fprintf(stderr, "quib-bench-rows: cannot write into %s\n", folder);
        return 1;
    }
    // Replaces the child by another program, whose stdout is then the pipe. execv does no PATH
    // search, so words[0] must be a path to the program. It returns only on failure, and the table
    // then shows exit status 127.
    auto exec = [](std::vector<std::string> words) {
        std::vector<char*> argv;
        // The pointers refer to the strings in words, so the loop has to take them by reference;
        // copies would be gone before execv reads them.
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stderr);
        ::execv(argv[0], argv.data());
        return 127;
    };
    const std::vector<std::uint8_t> small = claimFile(true, 8);  // 8 x 8, all rows
    const std::string smallPath = dir + "/small.quib";
    if (!writeFile(smallPath, small)) return 1;
    // Order matters: baseline comes from the latest reference case, so each group opens with its 8
    // x 8 case. decodeRows has none of its own and is set against that of C++ decode. The limits
    // 8192 x 8192 and 2^26 are both 67108864 pixels, against 4294836225 claimed.
    std::vector<Case> cases = {
        {"C API, an 8 x 8 file", [&] { return cApi(small, 0); }, true},
        {"C API, 24 bytes", [&] { return cApi(header, 0); }},
        {"C API, all rows, limits 8192 x 8192", [&] { return cApi(all, 8192); }},
        {"C API, all 65535 rows", [&] { return cApi(all, 0); }},
        {"C++ decode, an 8 x 8 file", [&] { return cppDecode(small, 0); }, true},
        {"C++ decode, 24 bytes", [&] { return cppDecode(header, 0); }},
        {"C++ decode, all rows, limit 2^26 px", [&] { return cppDecode(all, 1u << 26); }},
        {"C++ decodeRows, all 65535 rows", [&] { return cppRows(all); }},
    };
    if (!cli.empty()) {
        cases.push_back({"CLI decode to PBM, an 8 x 8 file",
                         [&] {
                             return exec({cli, "decode", smallPath, dir + "/out.pbm"});
                         },
                         true});
        cases.push_back({"CLI decode to PBM, 24 bytes", [&] {
                             return exec({cli, "decode", headerPath, dir + "/out.pbm"});
                         }});
        cases.push_back({"CLI decode to PNG, all 65535 rows", [&] {
                             return exec({cli, "decode", allPath, dir + "/out.png"});
                         }});
    }
    if (!filter.empty()) {
        cases.push_back({"fltLoad, an 8 x 8 file, bytesPerLine 8192",
                         [&] { return filterLoad(filter, smallPath, 8, 8192); }, true});
        cases.push_back({"fltLoad, all 65535 rows, bytesPerLine 8192",
                         [&] { return filterLoad(filter, allPath, 65535, 8192); }});
        cases.push_back({"fltLoad, 24 bytes, bytesPerLine 429496729",
                         [&] { return filterLoad(filter, headerPath, 65535, 0x7FFFFFFF / 5); }});
    }

    std::printf(
        "65535 x 65535 claimed from 24 or 27 bytes; a row is 8192 bytes. Peak resident\n"
        "memory of each case, and what it takes over the same path on an 8 x 8 file.\n");
    std::printf("%-44s %9s %9s %9s  %s\n", "case", "peak KiB", "over KiB", "seconds", "outcome");
    long baseline = 0;
    for (const Case& c : cases) {
        // Text still buffered at the fork would be copied into the child, and the flush in say
        // would send those table lines into the pipe as part of the outcome.
        std::fflush(stdout);
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) return 1;
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        // The child's stdout becomes the write end of the pipe, which also holds across execv.
        // _Exit skips static destructors and buffered output, so nothing inherited from the parent
        // is run or written a second time.
        if (child == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            std::_Exit(c.run());
        }
        ::close(pipeEnds[1]);
        // The parent has closed its own write end by now; otherwise read would never see the end
        // of the pipe. It reads to that end before it waits, so a child that fills the pipe cannot
        // block for good.
        std::string outcome;
        char buffer[512];
        ssize_t got;
        while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) outcome.append(buffer, got);
        ::close(pipeEnds[0]);
        int status = 0;
        // wait4 reports the usage of this one child, where getrusage for children would give the
        // largest peak of all so far.
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A reference case is compared with itself and shows +0. If it peaked at 3000 KiB and the
        // next case at 3200, that one would show +200. ru_maxrss is in KiB on Linux.
        if (c.reference) baseline = usage.ru_maxrss;
        // A child that said nothing, such as a tool that prints no text or a case that crashed, is
        // described by how it ended.
        if (outcome.empty()) {
            outcome = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                        : "killed by signal " + std::to_string(WTERMSIG(status));
        }
        std::printf("%-44s %9ld %+9ld %9.2f  %s\n", c.name.c_str(), usage.ru_maxrss,
                    usage.ru_maxrss - baseline, seconds, outcome.c_str());
    }
    // rmdir needs an empty folder, so the files go first. Without a CLI case the two outputs do
    // not exist, and the failed removal is ignored.
    std::remove((dir + "/out.pbm").c_str());
    std::remove((dir + "/out.png").c_str());
    std::remove(headerPath.c_str());
    std::remove(smallPath.c_str());
    std::remove(allPath.c_str());
    ::rmdir(folder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "encode" && argc == 4) return encodePage(argv[2], argv[3]);
    if (command == "decode" && argc == 3) return decodeFile(argv[2]);
    if (command == "limits") {
        std::string cli, filter;
        bool ok = true;
        // An option given last, without its value, clears ok and leads to the usage text. ++i
        // steps over the value, so a value that looks like an option is not read as one.
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--cli" && i + 1 < argc)
                cli = argv[++i];
            else if (arg == "--filter" && i + 1 < argc)
                filter = argv[++i];
            else
                ok = false;
        }
        if (ok) return limits(cli, filter);
    }
    std::fprintf(stderr,
                 "usage: quib-bench-rows encode PAGE.pbm OUT.quib\n"
                 "       quib-bench-rows decode FILE.quib\n"
                 "       quib-bench-rows limits [--cli QUIB] [--filter LIBRARY]\n"
                 "  limits: files that claim 65535 x 65535 pixels from 24 or 27 bytes, through\n"
                 "  the C API, the C++ API, the command-line tool QUIB and the filter LIBRARY;\n"
                 "  prints each case's outcome, time and peak resident memory\n");
    return 2;
}
