// Many short-lived threads, one after another, each decoding a small vector
// once: through the C API, then through the C++ API. What a thread leaves
// behind adds up over thousands of them, so after the last one there is no
// thread context in the registry, no live block beyond what was live before,
// and resident memory has not grown past a small bound since the first
// thousands. The mean time per decode, early and late, is printed to show a
// slowdown; it is not asserted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/thread_context.hpp"
#include "platform/memory.hpp"
#include "quib/quib.h"
#include "quib/quib.hpp"
#include "test_pbm.hpp"

namespace {

// A sanitizer's runtime makes each thread far slower, so fewer of them.
#ifdef QUIB_TEST_SANITIZED
constexpr int kThreads = 2000;
#else
constexpr int kThreads = 20000;
#endif
// The threads each mean and the resident baseline cover.
constexpr int kWindow = kThreads / 10;

std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// VmRSS of /proc/self/status, in KiB; -1 when it cannot be read.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

struct Vector {
    std::vector<std::uint8_t> file;
    quib::Bitmap image;
};

const Vector& smallVector() {
    static const Vector v = [] {
        const std::string dir = QUIB_VECTORS_DIR;
        Vector loaded{readAll(dir + "/height-5-flags.quib"), {}};
        if (!quibtest::readPbm(dir + "/height-5-flags.pbm", loaded.image)) loaded.file.clear();
        return loaded;
    }();
    return v;
}

bool decodeThroughC(const Vector& v) {
    quib_decoder* d = quib_decoder_new();
    if (d == nullptr) return false;
    std::vector<std::uint8_t> rows(v.image.bits.size());
    bool ok = quib_decoder_set_memory(d, v.file.data(), v.file.size()) == QUIB_OK &&
              quib_decode_image(d, rows.data(), rows.size()) == QUIB_OK;
    quib_decoder_free(d);
    return ok && rows == v.image.bits;
}

bool decodeThroughCpp(const Vector& v) {
    quib::Bitmap out;
    return quib::decode(v.file, out).ok() && out.bits == v.image.bits;
}

void churn(const char* api, bool (*decode)(const Vector&)) {
    const Vector& v = smallVector();
    ASSERT_FALSE(v.file.empty()) << "no vector height-5-flags in " << QUIB_VECTORS_DIR;
    const std::int32_t liveBefore = quib::platform::memLiveBlocks();
    int failures = 0;
    double firstSeconds = 0, lastSeconds = 0;
    long residentAfterWindow = 0;
    for (int i = 0; i < kThreads; ++i) {
        bool ok = false;
        double seconds = 0;
        std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            ok = decode(v);
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }).join();
        failures += ok ? 0 : 1;
        if (i < kWindow) firstSeconds += seconds;
        if (i >= kThreads - kWindow) lastSeconds += seconds;
        if (i == kWindow - 1) residentAfterWindow = residentKiB();
    }
    const long residentAfterLast = residentKiB();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(quib::ctxLiveCount(), 0);
    EXPECT_EQ(quib::platform::memLiveBlocks(), liveBefore);
#ifndef QUIB_TEST_SANITIZED
    // A sanitizer's allocator holds freed memory back (quarantine, per-thread
    // caches and shadow), so resident memory says nothing of leaks there.
    ASSERT_GT(residentAfterWindow, 0) << "no VmRSS in /proc/self/status";
    EXPECT_LE(residentAfterLast - residentAfterWindow, 1024)
        << "resident KiB after thread " << kWindow << ": " << residentAfterWindow
        << ", after thread " << kThreads << ": " << residentAfterLast;
#endif
    const double firstMean = firstSeconds / kWindow * 1e6;
    const double lastMean = lastSeconds / kWindow * 1e6;
    std::printf(
        "%s: %d threads; mean decode %.2f us over the first %d, %.2f us over the last %d "
        "(ratio %.2f); resident %ld KiB -> %ld KiB\n",
        api, kThreads, firstMean, kWindow, lastMean, kWindow, lastMean / firstMean,
        residentAfterWindow, residentAfterLast);
}

TEST(ThreadChurn, CApiThreadsLeaveNothingBehind) {
    churn("C API", &decodeThroughC);
}

TEST(ThreadChurn, CppApiThreadsLeaveNothingBehind) {
    churn("C++ API", &decodeThroughCpp);
}

}  // namespace
