// The filter DLL as a host loads it, on several threads at once.
//
//   quib_win32_threads LIBRARY FILE... [--threads N] [--iterations K]
//
// Loads LIBRARY with LoadLibraryA and checks its exports by ordinal and name.
// Decodes every FILE once on the main thread as the reference. Then N threads
// (CreateThread), each with a host I/O block of its own (its own callbacks'
// userData, files served from memory), decode the files K times each; one more
// thread never passes a block and so works with the default callbacks on the
// real file. All threads meet inside their first fltLoad (in the row callback)
// before any goes on, so that the decodes really run at the same time. Every
// callback checks that it was called on its own thread with its own userData,
// and every decode must give the reference's result, palette and rows.
// Finally the DLL is unloaded (process detach releases every context), loaded
// again and used once more.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_records.hpp"
#include "win32_check.hpp"
#include "win32_filter.hpp"

using quib::core::FileInfo;
using quib::core::HostIoBlock;
using quib::core::HostWord;
using quib::core::InfoRequest;
using quib::core::LoadInfo;
using quib::core::LoadRequest;
using quib::core::TargetBitmap;

namespace {

using quib::test::byOrdinal;
using quib::test::Filter;
using quib::test::TopDownAllocator;

// Names and ordinals 1, 100, 101 name the same functions; no other ordinal and
// no decorated name is there.
void checkExports(HMODULE module) {
    CHECK(byOrdinal(module, 1) != nullptr);
    CHECK(byOrdinal(module, 1) == GetProcAddress(module, "DllMain"));
    CHECK(byOrdinal(module, 100) == GetProcAddress(module, "fltInfo"));
    CHECK(byOrdinal(module, 101) == GetProcAddress(module, "fltLoad"));
    for (int ordinal : {2, 50, 99, 102, 103}) {
        CHECK(byOrdinal(module, static_cast<WORD>(ordinal)) == nullptr);
    }
    for (const char* name : {"_fltInfo@4", "fltInfo@4", "_fltLoad@4", "fltLoad@4", "_DllMain@12",
                             "DllMain@12", "fltPaletteEntries", "fltPaletteFree"}) {
        CHECK(GetProcAddress(module, name) == nullptr);
    }
}

struct FileData {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

// What one decode gave: result, header values, palette, and a digest of every
// delivery (index, flags, row bytes) in order.
struct Outcome {
    std::int32_t infoResult = 0;
    std::uint32_t width = 0, height = 0;
    std::int32_t loadResult = 0;
    std::uint32_t deliveries = 0;
    std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
    std::vector<PALETTEENTRY> palette;
    bool paletteCreated = false;

    void add(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) digest = (digest ^ p[i]) * 1099511628211ull;
    }
};

bool sameOutcome(const Outcome& a, const Outcome& b) {
    if (a.infoResult != b.infoResult || a.width != b.width || a.height != b.height ||
        a.loadResult != b.loadResult || a.deliveries != b.deliveries || a.digest != b.digest ||
        a.paletteCreated != b.paletteCreated || a.palette.size() != b.palette.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.palette.size(); ++i) {
        if (std::memcmp(&a.palette[i], &b.palette[i], sizeof(PALETTEENTRY)) != 0) return false;
    }
    return true;
}

// The rendezvous inside the first fltLoad of every worker.
volatile LONG arrived = 0;
LONG expected = 0;
volatile LONG rendezvousFailed = 0;
volatile LONG strayCallbacks = 0;  // a callback with a userData that is no host's

void meetTheOthers() {
    InterlockedIncrement(&arrived);
    const DWORD start = GetTickCount();
    while (InterlockedCompareExchange(&arrived, 0, 0) < expected) {
        if (GetTickCount() - start > 30000) {
            InterlockedExchange(&rendezvousFailed, 1);
            return;
        }
        Sleep(1);
    }
}

// One thread's host: its I/O block, its file in memory, its checks.
struct Host {
    static constexpr HostWord kTag = 0x484F5354;
    HostWord tag = kTag;
    DWORD threadId = 0;
    const FileData* file = nullptr;
    std::size_t position = 0;
    bool open = false;
    int opens = 0, closes = 0, faults = 0;
    bool meet = false;  // meet the others at the next row
    HostWord block[HostIoBlock::kWords] = {};
    HostWord* loadInfo = nullptr;
    HostWord* target = nullptr;
    Outcome* outcome = nullptr;
    std::uint32_t rowBytes = 0;

    void fault(const char* what) {
        ++faults;
        std::fprintf(stderr, "thread %lu: %s\n", static_cast<unsigned long>(GetCurrentThreadId()),
                     what);
    }
};

Host* hostOf(HostWord word, const char* callback) {
    auto* host = quib::core::wordAsPointer<Host>(word);
    if (host == nullptr || host->tag != Host::kTag) {
        std::fprintf(stderr, "%s callback: wrong userData\n", callback);
        InterlockedIncrement(&strayCallbacks);
        return nullptr;
    }
    if (host->threadId != GetCurrentThreadId()) host->fault("callback of another thread's block");
    return host;
}

std::int32_t QUIB_CALL hostOpen(HostWord name, HostWord flags, HostWord mode, HostWord userData) {
    Host* host = hostOf(userData, "open");
    if (host == nullptr) return -1;
    ++host->opens;
    if (std::strcmp(quib::core::wordAsPointer<const char>(name), host->file->path.c_str()) != 0) {
        host->fault("open: another name");
    }
    if (flags != quib::core::kOpenFlagsDecode || mode != quib::core::kOpenModeDecode)
        host->fault("open: flags or mode");
    if (host->open) host->fault("open: already open");
    host->open = true;
    host->position = 0;
    return 4000;
}

std::int32_t QUIB_CALL hostRead(HostWord handle, HostWord buffer, HostWord count,
                                HostWord userData) {
    Host* host = hostOf(userData, "read");
    if (host == nullptr) return -1;
    if (handle != 4000 && handle != 4001) host->fault("read: unknown handle");
    const std::size_t size = host->file->bytes.size();
    const std::size_t at = host->position < size ? host->position : size;
    std::size_t n = quib::core::wordAsUint32(count);
    if (n > size - at) n = size - at;
    if (n != 0)
        std::memcpy(quib::core::wordAsPointer<void>(buffer), host->file->bytes.data() + at, n);
    host->position = at + n;
    return static_cast<std::int32_t>(n);
}

std::int32_t QUIB_CALL hostWrite(HostWord, HostWord, HostWord, HostWord userData) {
    if (Host* host = hostOf(userData, "write")) host->fault("write called");
    return -1;
}

std::int32_t QUIB_CALL hostSeek(HostWord handle, HostWord distance, HostWord origin,
                                HostWord userData) {
    Host* host = hostOf(userData, "seek");
    if (host == nullptr) return -1;
    if (handle != 4000 && handle != 4001) host->fault("seek: unknown handle");
    const long long base = origin == 0   ? 0
                           : origin == 1 ? static_cast<long long>(host->position)
                                         : static_cast<long long>(host->file->bytes.size());
    const long long at = base + quib::core::wordAsInt32(distance);
    if (at < 0) return -1;
    host->position = static_cast<std::size_t>(at);
    return static_cast<std::int32_t>(at);
}

std::int32_t QUIB_CALL hostClose(HostWord handle, HostWord userData) {
    Host* host = hostOf(userData, "close");
    if (host == nullptr) return -1;
    if (handle != 4000) host->fault("close: unknown handle");
    if (!host->open) host->fault("close: not open");
    host->open = false;
    ++host->closes;
    return 0;
}

std::int32_t QUIB_CALL hostRow(HostWord bitmap, HostWord info, HostWord row, HostWord flags,
                               HostWord rowIndex, HostWord rowCount, HostWord callbackData) {
    Host* host = hostOf(callbackData, "row");
    if (host == nullptr) return 0;
    if (bitmap != quib::core::pointerWord(host->target) ||
        info != quib::core::pointerWord(host->loadInfo) || rowCount != 1 ||
        rowIndex != host->outcome->deliveries) {
        host->fault("row: arguments");
    }
    if (host->meet) {
        host->meet = false;
        meetTheOthers();
    }
    Outcome& o = *host->outcome;
    const std::uint32_t header[2] = {quib::core::wordAsUint32(rowIndex),
                                     quib::core::wordAsUint32(flags)};
    o.add(header, sizeof header);
    o.add(quib::core::wordAsPointer<const void>(row), host->rowBytes);
    ++o.deliveries;
    return 1;
}

void fillBlock(Host& host) {
    host.block[0] = 0xA5A5A5A5u;
    host.block[HostIoBlock::kOpen] = quib::core::pointerWord(&hostOpen);
    host.block[HostIoBlock::kRead] = quib::core::pointerWord(&hostRead);
    host.block[HostIoBlock::kWrite] = quib::core::pointerWord(&hostWrite);
    host.block[HostIoBlock::kSeek] = quib::core::pointerWord(&hostSeek);
    host.block[HostIoBlock::kClose] = quib::core::pointerWord(&hostClose);
    host.block[HostIoBlock::kUserData] = quib::core::pointerWord(&host);
    host.block[HostIoBlock::kHostWord1] = 7;
    host.block[HostIoBlock::kHostWord2] = 150;
    host.block[HostIoBlock::kHostWord3] = 150;
}

// One fltInfo and one fltLoad of host.file, passing the host's block or none.
// With none the thread keeps what it has: the block it passed before (then
// fltInfo gets the host's own handle 4001), or on a thread that never passed
// one the default callbacks (then fltInfo gets a Windows file handle).
Outcome decode(const Filter& filter, Host& host, bool passBlock) {
    Outcome o;
    host.outcome = &o;
    HostWord fileInfo[FileInfo::kWords] = {};
    HostWord infoRequest[InfoRequest::kWords] = {};
    infoRequest[InfoRequest::kInfo] = quib::core::pointerWord(fileInfo);
    infoRequest[InfoRequest::kHostIo] = passBlock ? quib::core::pointerWord(host.block) : 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (passBlock || host.opens > 0) {
        // The host's own handle, already open for the probe.
        infoRequest[InfoRequest::kFile] = 4001;
    } else {
        file = CreateFileA(host.file->path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) host.fault("cannot open the file for fltInfo");
        infoRequest[InfoRequest::kFile] =
            quib::core::handleWord(static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(file)));
    }
    host.position = 7;  // the filter must seek to 0 itself
    o.infoResult = filter.info(infoRequest);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    o.width = quib::core::wordAsUint32(fileInfo[FileInfo::kWidth]);
    o.height = quib::core::wordAsUint32(fileInfo[FileInfo::kHeight]);

    const std::uint32_t bytesPerLine = ((o.width + 31) / 32) * 4;
    HostWord loadInfo[LoadInfo::kWords] = {};
    loadInfo[LoadInfo::kWidth] = o.width;
    loadInfo[LoadInfo::kHeight] = o.height;
    loadInfo[LoadInfo::kBytesPerLine] = bytesPerLine == 0 ? 4 : bytesPerLine;
    loadInfo[LoadInfo::kPaletteSize] = 2;
    HostWord target[TargetBitmap::kWords] = {};
    target[TargetBitmap::kHeight] = o.height;
    host.loadInfo = loadInfo;
    host.target = target;
    host.rowBytes = quib::core::wordAsUint32(loadInfo[LoadInfo::kBytesPerLine]) + 1;

    HostWord request[LoadRequest::kWords] = {};
    request[LoadRequest::kFileName] = quib::core::pointerWord(host.file->path.c_str());
    request[LoadRequest::kLoadInfo] = quib::core::pointerWord(loadInfo);
    request[LoadRequest::kRowCallback] = quib::core::pointerWord(&hostRow);
    request[LoadRequest::kCallbackData] = quib::core::pointerWord(&host);
    request[LoadRequest::kTargetBitmap] = quib::core::pointerWord(target);
    request[LoadRequest::kHostIo] = passBlock ? quib::core::pointerWord(host.block) : 0;
    o.loadResult = filter.load(request);

    const auto palette = reinterpret_cast<HPALETTE>(loadInfo[LoadInfo::kPalette]);
    if (palette != nullptr) {
        o.paletteCreated = true;
        o.palette.resize(GetPaletteEntries(palette, 0, 0, nullptr));
        if (!o.palette.empty())
            GetPaletteEntries(palette, 0, static_cast<UINT>(o.palette.size()), o.palette.data());
        DeleteObject(palette);
    }
    if (host.open) host.fault("the file was left open");
    host.outcome = nullptr;
    return o;
}

struct Worker {
    Host host;
    const Filter* filter = nullptr;
    const Outcome* reference = nullptr;
    bool defaults = false;  // never passes a block
    int iterations = 0;
    int mismatches = 0;
    HANDLE thread = nullptr;
};

DWORD WINAPI workerMain(void* argument) {
    Worker& w = *static_cast<Worker*>(argument);
    w.host.threadId = GetCurrentThreadId();
    for (int i = 0; i < w.iterations; ++i) {
        w.host.meet = i == 0;
        const Outcome o = decode(*w.filter, w.host, !w.defaults);
        if (!sameOutcome(o, *w.reference)) ++w.mismatches;
    }
    if (!w.defaults) {
        // A call with no block keeps the block this thread passed before.
        const int opens = w.host.opens;
        const Outcome o = decode(*w.filter, w.host, false);
        if (!sameOutcome(o, *w.reference)) ++w.mismatches;
        if (w.host.opens != opens + 1)
            w.host.fault("a call without a block did not use the thread's block");
    } else if (w.host.opens != 0) {
        w.host.fault("the default callbacks' thread reached a host callback");
    }
    return 0;
}

bool readFile(const char* path, FileData& file) {
    file.path = path;
    const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const DWORD size = GetFileSize(h, nullptr);
    file.bytes.resize(size);
    DWORD got = 0;
    const bool ok =
        size == 0 || (ReadFile(h, file.bytes.data(), size, &got, nullptr) && got == size);
    CloseHandle(h);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* library = nullptr;
    std::vector<FileData> files;
    int threads = 4, iterations = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (arg == "--iterations" && i + 1 < argc) {
            iterations = std::atoi(argv[++i]);
        } else if (library == nullptr) {
            library = argv[i];
        } else {
            files.emplace_back();
            if (!readFile(argv[i], files.back())) {
                std::fprintf(stderr, "cannot read %s\n", argv[i]);
                return 2;
            }
        }
    }
    if (library == nullptr || files.empty() || threads < 2 || iterations < 1) {
        std::fprintf(
            stderr,
            "usage: quib_win32_threads LIBRARY FILE... [--threads N>=2] [--iterations K]\n");
        return 2;
    }

    Filter filter;
    const bool loaded = quib::test::loadFilter(library, filter);
    if (filter.module != nullptr) checkExports(filter.module);
    if (!loaded) return quib::test::finish("quib_win32_threads");

    // The references, on the main thread with a host block.
    std::vector<Outcome> references;
    for (const FileData& file : files) {
        Host host;
        host.threadId = GetCurrentThreadId();
        host.file = &file;
        fillBlock(host);
        references.push_back(decode(filter, host, true));
        CHECK_EQ(host.faults, 0);
        CHECK_EQ(host.opens, host.closes);
        CHECK_EQ(references.back().infoResult, 1);
        CHECK(references.back().deliveries > 0);
    }

    // threads workers with host blocks, and one with the default callbacks.
    // The hosts, whose addresses are the user data, in top-down memory.
    std::vector<Worker, TopDownAllocator<Worker>> workers(static_cast<std::size_t>(threads) + 1);
    expected = static_cast<LONG>(workers.size());
    for (std::size_t i = 0; i < workers.size(); ++i) {
        Worker& w = workers[i];
        w.filter = &filter;
        w.host.file = &files[i % files.size()];
        w.reference = &references[i % files.size()];
        w.defaults = i + 1 == workers.size();
        w.iterations = iterations;
        fillBlock(w.host);
    }
    for (Worker& w : workers) {
        w.thread = CreateThread(nullptr, 0, &workerMain, &w, 0, nullptr);
        CHECK(w.thread != nullptr);
    }
    for (Worker& w : workers) {
        if (w.thread == nullptr) continue;
        CHECK_EQ(WaitForSingleObject(w.thread, 120000), WAIT_OBJECT_0);
        CloseHandle(w.thread);
    }
    CHECK_EQ(rendezvousFailed, 0);
    CHECK_EQ(strayCallbacks, 0);
    CHECK_EQ(arrived, static_cast<LONG>(workers.size()));
    for (std::size_t i = 0; i < workers.size(); ++i) {
        const Worker& w = workers[i];
        if (!CHECK_EQ(w.mismatches, 0) || !CHECK_EQ(w.host.faults, 0)) {
            std::fprintf(stderr, "  worker %zu (%s), %s\n", i,
                         w.defaults ? "default callbacks" : "host block",
                         w.host.file->path.c_str());
        }
        CHECK_EQ(w.host.opens, w.host.closes);
        for (std::size_t j = 0; j < i; ++j) CHECK(w.host.threadId != workers[j].host.threadId);
    }

    // Unload (process detach releases every thread's context), load again.
    CHECK(FreeLibrary(filter.module));
    if (quib::test::loadFilter(library, filter)) {
        Host host;
        host.threadId = GetCurrentThreadId();
        host.file = &files[0];
        fillBlock(host);
        CHECK(sameOutcome(decode(filter, host, true), references[0]));
        CHECK_EQ(host.faults, 0);
        CHECK(FreeLibrary(filter.module));
    }
    std::printf(
        "%d threads with host blocks and 1 with the default callbacks, %d decodes each of %zu "
        "file(s)\n",
        threads, iterations, files.size());
    return quib::test::finish("quib_win32_threads");
}
