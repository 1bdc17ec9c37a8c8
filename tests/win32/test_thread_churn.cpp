// Thousands of short-lived threads through the filter, one after another.
//
//   quib_win32_churn LIBRARY FILE [--threads N]
//
// First through the DLL as a host loads it: each thread's host lives on that
// thread's stack and is wiped when the thread ends. Threads take turns: one
// decodes FILE with fltInfo and fltLoad through its own host block; the next
// probes FILE with fltInfo and no block, on a Windows file handle, and so
// must get the default callbacks. Windows hands an ended thread's id to a
// later thread, so a thread of the second kind may be given the id of one of
// the first; it must never reach an ended host's callbacks. The bytes in use
// in the process's heaps must stay flat; the mean time per call, early and
// late, is printed, not checked.
//
// Then the same churn through the filter linked into this program, with the
// system's thread detach passed to its DllMain by a TLS callback, as the
// loader does for the DLL: there the contexts and registry entries are
// counted, and none is left after the last thread.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/entry_points.hpp"
#include "host/host_records.hpp"
#include "host/registry.hpp"
#include "host/thread_context.hpp"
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

using quib::test::Filter;

std::string filePath;
std::vector<std::uint8_t> fileBytes;

volatile LONG strayCallbacks = 0;  // a callback reached with an ended host's userData

struct Host {
    static constexpr HostWord kLive = 0x4C495645;
    HostWord tag = kLive;
    std::size_t position = 0;
    int opens = 0, closes = 0;
    HostWord block[HostIoBlock::kWords] = {};
    ~Host() { tag = 0; }  // what a host's freed block looks like to a late call
};

Host* hostOf(HostWord word) {
    auto* host = quib::core::wordAsPointer<Host>(word);
    if (host == nullptr || host->tag != Host::kLive) {
        InterlockedIncrement(&strayCallbacks);
        return nullptr;
    }
    return host;
}

std::int32_t QUIB_CALL hostOpen(HostWord, HostWord, HostWord, HostWord userData) {
    Host* host = hostOf(userData);
    if (host == nullptr) return -1;
    ++host->opens;
    host->position = 0;
    return 4000;
}

std::int32_t QUIB_CALL hostRead(HostWord, HostWord buffer, HostWord count, HostWord userData) {
    Host* host = hostOf(userData);
    if (host == nullptr) return -1;
    const std::size_t at = host->position < fileBytes.size() ? host->position : fileBytes.size();
    std::size_t n = quib::core::wordAsUint32(count);
    if (n > fileBytes.size() - at) n = fileBytes.size() - at;
    if (n != 0) std::memcpy(quib::core::wordAsPointer<void>(buffer), fileBytes.data() + at, n);
    host->position = at + n;
    return static_cast<std::int32_t>(n);
}

std::int32_t QUIB_CALL hostWrite(HostWord, HostWord, HostWord, HostWord userData) {
    hostOf(userData);
    return -1;
}

std::int32_t QUIB_CALL hostSeek(HostWord, HostWord distance, HostWord, HostWord userData) {
    Host* host = hostOf(userData);
    if (host == nullptr) return -1;
    host->position = quib::core::wordAsUint32(distance);
    return quib::core::wordAsInt32(distance);
}

std::int32_t QUIB_CALL hostClose(HostWord, HostWord userData) {
    Host* host = hostOf(userData);
    if (host == nullptr) return -1;
    ++host->closes;
    return 0;
}

std::int32_t QUIB_CALL countRow(HostWord, HostWord, HostWord, HostWord, HostWord, HostWord,
                                HostWord callbackData) {
    ++*quib::core::wordAsPointer<std::uint32_t>(callbackData);
    return 1;
}

void fillBlock(Host& host) {
    host.block[HostIoBlock::kOpen] = quib::core::pointerWord(&hostOpen);
    host.block[HostIoBlock::kRead] = quib::core::pointerWord(&hostRead);
    host.block[HostIoBlock::kWrite] = quib::core::pointerWord(&hostWrite);
    host.block[HostIoBlock::kSeek] = quib::core::pointerWord(&hostSeek);
    host.block[HostIoBlock::kClose] = quib::core::pointerWord(&hostClose);
    host.block[HostIoBlock::kUserData] = quib::core::pointerWord(&host);
}

// fltInfo of FILE: through hostIo on the host's handle, or (hostIo null) on a
// Windows handle of this thread's own through the default callbacks.
std::int32_t probe(const Filter& filter, HostWord* hostIo, std::uint32_t& width,
                   std::uint32_t& height) {
    HostWord info[FileInfo::kWords] = {};
    HostWord request[InfoRequest::kWords] = {};
    request[InfoRequest::kInfo] = quib::core::pointerWord(info);
    request[InfoRequest::kHostIo] = quib::core::pointerWord(hostIo);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (hostIo != nullptr) {
        request[InfoRequest::kFile] = 4001;
    } else {
        file = CreateFileA(filePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return -100;
        request[InfoRequest::kFile] =
            quib::core::handleWord(static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(file)));
    }
    const std::int32_t result = filter.info(request);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    width = quib::core::wordAsUint32(info[FileInfo::kWidth]);
    height = quib::core::wordAsUint32(info[FileInfo::kHeight]);
    return result;
}

struct Expected {
    std::uint32_t width = 0, height = 0, rows = 0;
};

// One decode through a host block of this thread's own: the rows delivered.
bool decode(const Filter& filter, const Expected& expected) {
    Host host;
    fillBlock(host);
    std::uint32_t width = 0, height = 0;
    if (probe(filter, host.block, width, height) != 1 || width != expected.width) return false;
    HostWord loadInfo[LoadInfo::kWords] = {};
    loadInfo[LoadInfo::kWidth] = width;
    loadInfo[LoadInfo::kHeight] = height;
    loadInfo[LoadInfo::kBytesPerLine] = width == 0 ? 4 : (width + 31) / 32 * 4;
    loadInfo[LoadInfo::kPaletteSize] = 2;
    HostWord target[TargetBitmap::kWords] = {};
    target[TargetBitmap::kHeight] = height;
    std::uint32_t rows = 0;
    HostWord request[LoadRequest::kWords] = {};
    request[LoadRequest::kFileName] = quib::core::pointerWord(filePath.c_str());
    request[LoadRequest::kLoadInfo] = quib::core::pointerWord(loadInfo);
    request[LoadRequest::kRowCallback] = quib::core::pointerWord(&countRow);
    request[LoadRequest::kCallbackData] = quib::core::pointerWord(&rows);
    request[LoadRequest::kTargetBitmap] = quib::core::pointerWord(target);
    request[LoadRequest::kHostIo] = quib::core::pointerWord(host.block);
    const std::int32_t result = filter.load(request);
    if (const auto palette = reinterpret_cast<HPALETTE>(loadInfo[LoadInfo::kPalette]))
        DeleteObject(palette);
    return result == quib::core::kLoadComplete && rows == expected.rows && host.opens == 1 &&
           host.closes == 1;
}

struct Turn {
    const Filter* filter;
    const Expected* expected;
    bool withBlock;
    bool ok = false;
    double seconds = 0;
    DWORD threadId = 0;
};

double now() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

DWORD WINAPI turnMain(void* argument) {
    Turn& t = *static_cast<Turn*>(argument);
    t.threadId = GetCurrentThreadId();
    const double start = now();
    if (t.withBlock) {
        t.ok = decode(*t.filter, *t.expected);
    } else {
        std::uint32_t width = 0, height = 0;
        t.ok = probe(*t.filter, nullptr, width, height) == 1 && width == t.expected->width;
    }
    t.seconds = now() - start;
    return 0;
}

// Bytes in use in every heap of the process (the C runtime's malloc among them).
SIZE_T heapBytes() {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    SIZE_T used = 0;
    for (DWORD h = 0; h < count && h < 64; ++h) {
        if (!HeapLock(heaps[h])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[h], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) used += entry.cbData;
        }
        HeapUnlock(heaps[h]);
    }
    return used;
}

// threads threads one after another, taking turns with and without a block.
void churn(const char* what, const Filter& filter, const Expected& expected, int threads) {
    const int window = threads / 10;
    double first = 0, last = 0;
    int failures = 0, reusedIds = 0, defaultsOnReusedIds = 0;
    // The ids of the ended threads, and whether each passed a block; reserved
    // up front, so that the heaps' figures are the filter's alone.
    std::vector<DWORD> ids;
    std::vector<bool> passedBlock;
    ids.reserve(static_cast<std::size_t>(threads));
    passedBlock.reserve(static_cast<std::size_t>(threads));
    SIZE_T afterWindow = 0;
    for (int i = 0; i < threads; ++i) {
        Turn turn{&filter, &expected, i % 2 == 0};
        HANDLE thread = CreateThread(nullptr, 0, &turnMain, &turn, 0, nullptr);
        if (!CHECK(thread != nullptr)) return;
        CHECK_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
        CloseHandle(thread);
        if (!turn.ok) ++failures;
        bool reused = false, reusedFromBlock = false;
        for (std::size_t k = 0; k < ids.size(); ++k) {
            if (ids[k] != turn.threadId) continue;
            reused = true;
            reusedFromBlock = reusedFromBlock || passedBlock[k];
        }
        if (reused) ++reusedIds;
        if (!turn.withBlock && reusedFromBlock) ++defaultsOnReusedIds;
        ids.push_back(turn.threadId);
        passedBlock.push_back(turn.withBlock);
        if (i < window) first += turn.seconds;
        if (i >= threads - window) last += turn.seconds;
        if (i == window - 1) afterWindow = heapBytes();
    }
    const SIZE_T afterLast = heapBytes();
    CHECK_EQ(failures, 0);
    CHECK_EQ(strayCallbacks, 0);
    CHECK(afterWindow != 0);
    // A context and an entry left per thread would be over 50 bytes a thread.
    if (!CHECK(afterLast <= afterWindow + 64 * 1024)) {
        std::fprintf(stderr, "  %s: heaps hold %lu KiB after thread %d, %lu KiB after %d\n", what,
                     static_cast<unsigned long>(afterWindow / 1024), window,
                     static_cast<unsigned long>(afterLast / 1024), threads);
    }
    std::printf(
        "%s: %d threads (%d given an ended thread's id; %d with no block given the id of one "
        "that passed a block); "
        "mean call %.1f us over the first %d, %.1f us over the last %d (ratio %.2f); "
        "heaps hold %lu KiB -> %lu KiB\n",
        what, threads, reusedIds, defaultsOnReusedIds, first / window * 1e6, window,
        last / window * 1e6, window, last / first, static_cast<unsigned long>(afterWindow / 1024),
        static_cast<unsigned long>(afterLast / 1024));
}

// The filter linked into this program gets the thread detach that the loader
// gives a DLL.
void NTAPI passThreadDetach(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_DETACH) DllMain(nullptr, reason, nullptr);
}

std::int32_t QUIB_CALL linkedInfo(HostWord* request) {
    return fltInfo(request);
}
std::int32_t QUIB_CALL linkedLoad(HostWord* request) {
    return fltLoad(request);
}

}  // namespace

extern "C" {
// Run by the system for every thread that ends (mingw-w64's TLS directory).
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK quibThreadDetachCallback =
    passThreadDetach;
}

int main(int argc, char** argv) {
    const char* library = nullptr;
    int threads = 4000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (library == nullptr) {
            library = argv[i];
        } else {
            filePath = argv[i];
        }
    }
    if (library == nullptr || filePath.empty() || threads < 20) {
        std::fprintf(stderr, "usage: quib_win32_churn LIBRARY FILE [--threads N>=20]\n");
        return 2;
    }
    {
        HANDLE h = CreateFileA(filePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "quib_win32_churn: cannot open %s\n", filePath.c_str());
            return 2;
        }
        fileBytes.resize(GetFileSize(h, nullptr));
        DWORD got = 0;
        const bool read =
            fileBytes.empty() ||
            (ReadFile(h, fileBytes.data(), static_cast<DWORD>(fileBytes.size()), &got, nullptr) &&
             got == fileBytes.size());
        CloseHandle(h);
        if (!read) {
            std::fprintf(stderr, "quib_win32_churn: cannot read %s\n", filePath.c_str());
            return 2;
        }
    }

    Filter dll;
    if (!quib::test::loadFilter(library, dll)) return quib::test::finish("quib_win32_churn");

    // The expected answer, on a thread of its own.
    Expected expected;
    {
        Host host;
        fillBlock(host);
        CHECK_EQ(probe(dll, host.block, expected.width, expected.height), 1);
        expected.rows = expected.height;
        Turn turn{&dll, &expected, true};
        HANDLE thread = CreateThread(nullptr, 0, &turnMain, &turn, 0, nullptr);
        CHECK(thread != nullptr);
        WaitForSingleObject(thread, 60000);
        CloseHandle(thread);
        if (!CHECK(turn.ok)) return quib::test::finish("quib_win32_churn");
    }
    churn("DLL", dll, expected, threads);
    CHECK(FreeLibrary(dll.module));

    const Filter linked{nullptr, &linkedInfo, &linkedLoad};
    churn("linked", linked, expected, threads / 4);
    CHECK_EQ(quib::core::context::liveCount(), 0);
    CHECK_EQ(quib::core::registry::entryCount(), 0);
    return quib::test::finish("quib_win32_churn");
}
