// Many short-lived threads, one after another, each decoding a small vector
// once: through the C API, the C++ API and the filter's fltLoad with a host
// I/O block of its own. What a thread leaves behind adds up over thousands of
// them, so after the last one there is no thread context and no registry
// entry, no live block beyond what was live before, and resident memory has
// not grown past a small bound since the first thousands. The mean time per
// decode, early and late, is printed to show a slowdown; it is not asserted.
//
// Then what a thread's end means to the threads after it: a new thread never
// sees an ended thread's block, and an end that races other threads' first
// calls leaves every context consistent (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>

#include <atomic>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.hpp"
#include "data_dirs.hpp"
#include "files.hpp"
#include "host/entry_points.hpp"
#include "host/registry.hpp"
#include "host/thread_context.hpp"
#include "load_runner.hpp"
#include "os/platform.hpp"
#include "quib/quib.h"
#include "quib/quib.hpp"
#include "test_pbm.hpp"
#include "test_support.hpp"

namespace {

// A sanitizer's runtime makes each thread far slower, so fewer of them.
#ifdef QUIB_TEST_SANITIZED
constexpr int kThreads = 2000;
#else
constexpr int kThreads = 20000;
#endif
// The threads each mean and the resident baseline cover.
constexpr int kWindow = kThreads / 10;

// VmRSS of /proc/self/status, in KiB; -1 when it cannot be read.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

constexpr char kVectorName[] = "height-5-flags";

struct Vector {
    std::vector<std::uint8_t> file;
    quib::Bitmap image;
    quib::test::LoadResult load;  // what fltLoad gives with a host block, on a thread of its own
};

const Vector& smallVector() {
    static const Vector v = [] {
        const std::string path = quib::test::vectorPath(kVectorName);
        Vector loaded{quib::test::readAll(path + ".quib"), {}, {}};
        if (!quib::test::readPbm(path + ".pbm", loaded.image)) loaded.file.clear();
        std::thread([&] {
            quib::test::MemoryFile host(loaded.file);
            loaded.load =
                quib::test::runLoad(kVectorName, quib::test::sizesOf(loaded.file), host.hostIo());
        }).join();
        if (loaded.load.result != quib::core::kLoadComplete) loaded.file.clear();
        return loaded;
    }();
    return v;
}

bool decodeThroughC(const Vector& v) {
    quib_decoder* d = quib_decoder_new();
    if (d == nullptr) return false;
    std::vector<std::uint8_t> rows(v.image.bits.size());
    bool ok = quib_decoder_set_memory(d, v.file.data(), v.file.size()) == QUIB_OK &&
              quib_decoder_image(d, rows.data(), rows.size()) == QUIB_OK;
    quib_decoder_free(d);
    return ok && rows == v.image.bits;
}

bool decodeThroughCpp(const Vector& v) {
    quib::Bitmap out;
    return quib::decode(v.file, out).ok() && out.bits == v.image.bits;
}

bool decodeThroughFilter(const Vector& v) {
    quib::test::MemoryFile host(v.file);
    const quib::test::LoadResult got =
        quib::test::runLoad(kVectorName, quib::test::sizesOf(v.file), host.hostIo());
    return got.sameRows(v.load) && host.opens == 1 && host.closes == 1;
}

void churn(const char* api, bool (*decode)(const Vector&)) {
    const Vector& v = smallVector();
    ASSERT_FALSE(v.file.empty()) << "no vector height-5-flags in " << quib::test::vectorsDir();
    const std::int32_t liveBefore = quib::core::memory::liveBlocks();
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
    EXPECT_EQ(quib::core::context::liveCount(), 0);
    EXPECT_EQ(quib::core::registry::entryCount(), 0);
    EXPECT_EQ(quib::core::memory::liveBlocks(), liveBefore);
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

TEST(ThreadChurn, FltLoadThreadsWithHostBlocksLeaveNothingBehind) {
    churn("fltLoad", &decodeThroughFilter);
}

// The first bytes of a vector, from a real file, through the default callbacks:
// fltInfo with no block on a file descriptor of the calling thread's own.
bool probeThroughDefaults(const std::string& path, std::uint32_t width) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const quib::test::InfoResult got = quib::test::runInfo(quib::core::handleWord(fd), nullptr);
    ::close(fd);
    return got.result == 1 && got.width == width;
}

// A host block whose every callback counts itself and fails, as a host's
// freed block would be reached.
std::atomic<int> deadHostCalls{0};
std::int32_t QUIB_CALL deadOpen(quib::core::HostWord, quib::core::HostWord, quib::core::HostWord,
                                quib::core::HostWord) {
    ++deadHostCalls;
    return -1;
}
std::int32_t QUIB_CALL deadRead(quib::core::HostWord, quib::core::HostWord, quib::core::HostWord,
                                quib::core::HostWord) {
    ++deadHostCalls;
    return -1;
}
std::int32_t QUIB_CALL deadSeek(quib::core::HostWord, quib::core::HostWord, quib::core::HostWord,
                                quib::core::HostWord) {
    ++deadHostCalls;
    return -1;
}
std::int32_t QUIB_CALL deadClose(quib::core::HostWord, quib::core::HostWord) {
    ++deadHostCalls;
    return -1;
}

void installDeadHost() {
    quib::core::HostWord block[quib::core::HostIoBlock::kWords] = {};
    block[quib::core::HostIoBlock::kOpen] = quib::core::pointerWord(&deadOpen);
    block[quib::core::HostIoBlock::kRead] = quib::core::pointerWord(&deadRead);
    block[quib::core::HostIoBlock::kSeek] = quib::core::pointerWord(&deadSeek);
    block[quib::core::HostIoBlock::kClose] = quib::core::pointerWord(&deadClose);
    block[quib::core::HostIoBlock::kUserData] = 0xDEAD;
    ASSERT_TRUE(quib::core::context::installHostIo(block));
}

TEST(ThreadEnd, AFreshThreadWithANullBlockGetsTheDefaultsNotAnEndedThreadsBlock) {
    const Vector& v = smallVector();
    ASSERT_FALSE(v.file.empty());
    const std::string path = quib::test::vectorPath(std::string(kVectorName) + ".quib");
    const std::uint32_t width = quib::test::sizesOf(v.file).width;
    deadHostCalls = 0;
    // Ended threads and fresh ones take turns, so that a fresh one is given
    // the id of the one just ended whenever the system reuses ids at once.
    for (int i = 0; i < 200; ++i) {
        std::thread(installDeadHost).join();
        bool ok = false;
        std::thread([&] { ok = probeThroughDefaults(path, width); }).join();
        ASSERT_TRUE(ok) << "fresh thread " << i;
    }
    EXPECT_EQ(deadHostCalls.load(), 0);
    EXPECT_EQ(quib::core::context::liveCount(), 0);
    EXPECT_EQ(quib::core::registry::entryCount(), 0);
}

// A thread that an ended thread's registry entry is found under: the ended
// thread's slot is gone but its entry, under the id that is now this thread's,
// is not (as when a Windows thread ends without its detach). The entry is
// released and this thread starts from the defaults.
TEST(ThreadEnd, AThreadWithTheIdOfAnEndedThreadGetsTheDefaultsNotItsBlock) {
    const Vector& v = smallVector();
    ASSERT_FALSE(v.file.empty());
    const std::string path = quib::test::vectorPath(std::string(kVectorName) + ".quib");
    deadHostCalls = 0;
    std::thread([&] {
        installDeadHost();
        const std::int32_t live = quib::core::memory::liveBlocks();
        quib::core::os::setThreadSlot(nullptr, nullptr);  // the ended thread's slot is gone
        EXPECT_EQ(quib::core::registry::entryCount(), 1);
        EXPECT_TRUE(probeThroughDefaults(path, quib::test::sizesOf(v.file).width));
        EXPECT_EQ(deadHostCalls.load(), 0);
        EXPECT_EQ(quib::core::context::liveCount(), 1);
        EXPECT_EQ(quib::core::registry::entryCount(), 1);
        EXPECT_EQ(quib::core::memory::liveBlocks(), live);  // the ended thread's context went
    }).join();
    EXPECT_EQ(quib::core::context::liveCount(), 0);
    EXPECT_EQ(quib::core::registry::entryCount(), 0);
}

// Threads end (through their exit hook, or DllMain's thread detach first)
// while others make their first call, released at once by one latch: the
// ending threads' releases and the new threads' first contexts meet in the
// registry. Every decode gets the right rows, and nothing is left.
TEST(ThreadEnd, EndsThatRaceOtherThreadsFirstCallsLeaveEveryContextRight) {
#ifdef QUIB_TEST_SANITIZED
    constexpr int kPairs = 2, kRounds = 40;
#else
    constexpr int kPairs = 4, kRounds = 200;
#endif
    const Vector& v = smallVector();
    ASSERT_FALSE(v.file.empty());
    const std::int32_t liveBefore = quib::core::memory::liveBlocks();
    std::atomic<int> wrong{0};
    for (int round = 0; round < kRounds; ++round) {
        std::latch go(2 * kPairs);
        std::vector<std::thread> crowd;
        for (int p = 0; p < kPairs; ++p) {
            const bool detachFirst = (round + p) % 2 == 0;
            crowd.emplace_back([&, detachFirst] {
                if (!decodeThroughFilter(v)) ++wrong;
                go.arrive_and_wait();
                if (detachFirst) DllMain(nullptr, 3, nullptr);
            });
            crowd.emplace_back([&] {
                go.arrive_and_wait();
                if (!decodeThroughFilter(v)) ++wrong;
            });
        }
        for (std::thread& t : crowd) t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(quib::core::context::liveCount(), 0);
    EXPECT_EQ(quib::core::registry::entryCount(), 0);
    EXPECT_EQ(quib::core::memory::liveBlocks(), liveBefore);
}

}  // namespace
