// Many host threads at once, mixing fltInfo and fltLoad over different files:
// every answer must be the one a single thread gets, and the process detach
// afterwards must release every thread's context. Run under ThreadSanitizer
// in the tsan preset.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.hpp"
#include "host/entry_points.hpp"
#include "host/registry.hpp"
#include "host/thread_context.hpp"
#include "load_runner.hpp"
#include "test_support.hpp"

using namespace quib;
using quibtest::Bytes;
using quibtest::LoadResult;
using quibtest::MemoryFile;

namespace {

// Complete decodes, stops, a truncated file, carry chains and repeats, wide
// and narrow rows.
const char* const kVectors[] = {
    "img-text-page",  "img-fax-1728", "rand-all-modes-flags",         "stop-in-second-row",
    "carry-chain",    "repeat-zero",  "d1-truncated-later-block",     "img-width-13",
    "height-5-flags", "img-lineart",  "rescale-repeat-and-pair-tree",
};
constexpr std::size_t kVectorCount = std::size(kVectors);

constexpr int kSlots = 16;          // threads with host blocks at any time
constexpr int kThreadsPerSlot = 4;  // each slot's threads end one after another
constexpr int kDefaultThreads = 4;  // threads that never install a block
constexpr int kIterations = 24;     // calls of each thread

struct Expected {
    std::string path;
    Bytes data;
    quibtest::LoadSizes sizes;
    LoadResult load;
    quibtest::InfoResult info;
};

struct Tally {
    std::atomic<int> loads{0}, infos{0}, wrong{0};
    std::atomic<int> nullBlockCalls{0}, defaultCalls{0};
};

// A small deterministic generator per thread.
struct Steps {
    std::uint32_t state;
    std::uint32_t next(std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

void check(bool ok, Tally& tally, const std::string& what) {
    if (ok) return;
    if (tally.wrong.fetch_add(1) < 10) ADD_FAILURE() << what;
}

// A thread that passes its own block, and now and then none (so that the
// block it installed before serves the call).
void hostThread(const std::vector<Expected>& expected, std::uint32_t seed, Tally& tally) {
    Steps steps{seed};
    MemoryFile file;
    bool installed = false;
    for (int i = 0; i < kIterations; ++i) {
        const Expected& e = expected[steps.next(kVectorCount)];
        file.data = e.data;
        const bool withBlock = !installed || steps.next(4) != 0;
        if (!withBlock) tally.nullBlockCalls.fetch_add(1);
        HostWord* block = withBlock ? file.hostIo() : nullptr;
        installed = true;
        if (steps.next(3) == 0) {
            file.position = 0;
            const quibtest::InfoResult got = quibtest::runInfo(42, block);
            check(got.result == e.info.result && got.width == e.info.width &&
                      got.height == e.info.height,
                  tally, "fltInfo of " + e.path);
            tally.infos.fetch_add(1);
        } else {
            const LoadResult got = quibtest::runLoad(e.path, e.sizes, block);
            check(got.sameRows(e.load), tally, "fltLoad of " + e.path);
            tally.loads.fetch_add(1);
        }
    }
}

// A thread that never installs a block: the default callbacks read the files.
void defaultThread(const std::vector<Expected>& expected, std::uint32_t seed, Tally& tally) {
    Steps steps{seed};
    for (int i = 0; i < kIterations; ++i) {
        const Expected& e = expected[steps.next(kVectorCount)];
        tally.defaultCalls.fetch_add(1);
        if (steps.next(3) == 0) {
            const int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC);
            check(fd >= 0, tally, "open " + e.path);
            const quibtest::InfoResult got = quibtest::runInfo(handleWord(fd), nullptr);
            ::close(fd);
            check(got.result == e.info.result && got.width == e.info.width, tally,
                  "fltInfo of " + e.path + " through the default callbacks");
            tally.infos.fetch_add(1);
        } else {
            const LoadResult got = quibtest::runLoad(e.path, e.sizes, nullptr);
            check(got.sameRows(e.load), tally,
                  "fltLoad of " + e.path + " through the default callbacks");
            tally.loads.fetch_add(1);
        }
    }
}

TEST(Stress, ThreadsMixingInfoAndLoadGetTheSingleThreadedAnswers) {
    // A process with no context yet, as right after loading.
    DllMain(nullptr, 1, nullptr);
    DllMain(nullptr, 0, nullptr);
    const long baseline = platform::memLiveBlocks();
    DllMain(nullptr, 1, nullptr);

    std::vector<Expected> expected;
    std::thread([&] {
        for (const char* name : kVectors) {
            Expected e;
            e.path = quibtest::vectorPath(name);
            e.data = quibtest::readVector(name);
            e.sizes = quibtest::sizesOf(e.data);
            MemoryFile file(e.data);
            e.load = quibtest::runLoad(e.path, e.sizes, file.hostIo());
            e.info = quibtest::runInfo(42, file.hostIo());
            expected.push_back(std::move(e));
        }
    }).join();
    for (const Expected& e : expected) ASSERT_FALSE(e.data.empty()) << e.path;

    Tally tally;
    const auto start = std::chrono::steady_clock::now();
    // The threads that use the default callbacks start first and live to the
    // end: a new thread that gets the id of one that ended finds its context,
    // and with it that thread's block.
    std::vector<std::thread> threads;
    for (int t = 0; t < kDefaultThreads; ++t) {
        threads.emplace_back(defaultThread, std::cref(expected), 1000u + static_cast<unsigned>(t),
                             std::ref(tally));
    }
    for (int s = 0; s < kSlots; ++s) {
        threads.emplace_back([&, s] {
            for (int k = 0; k < kThreadsPerSlot; ++k) {
                std::thread(hostThread, std::cref(expected),
                            static_cast<std::uint32_t>(s * kThreadsPerSlot + k), std::ref(tally))
                    .join();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(tally.wrong.load(), 0);
    EXPECT_EQ(tally.loads.load() + tally.infos.load(),
              (kSlots * kThreadsPerSlot + kDefaultThreads) * kIterations);
    // Every thread's context ended with its thread.
    EXPECT_EQ(ctxLiveCount(), 0);
    EXPECT_EQ(regEntryCount(), 0);
    DllMain(nullptr, 0, nullptr);
    EXPECT_EQ(ctxLiveCount(), 0) << "contexts left after the detach";
    EXPECT_EQ(platform::memLiveBlocks(), baseline);

    std::printf(
        "stress: %d threads (%d at once), %d fltLoad and %d fltInfo calls, %d of them "
        "with a null block, %d through the default callbacks, %.2f s\n",
        kSlots * kThreadsPerSlot + kDefaultThreads, kSlots + kDefaultThreads, tally.loads.load(),
        tally.infos.load(), tally.nullBlockCalls.load(), tally.defaultCalls.load(), seconds);
}

// Far more threads than processors contending for one lock at once, as a busy
// host makes them: every hand-over must come through, and the count shows
// exclusion. Waiters that spin without giving way keep the word above zero
// from every processor at once: 60 threads on 15 processors did not get
// through 200 rounds in a minute (on 2 processors they did).
TEST(SpinLock, HandsOverAmongMoreThreadsThanProcessors) {
#ifdef QUIB_TEST_SANITIZED
    // A sanitizer runtime slows or serializes every operation on the word,
    // which dozens of waiters swamp; under it the test checks exclusion, and
    // the release build the hand-over.
    const unsigned threads = 8;
#else
    // Four per processor, within bounds: a container may report many more
    // processors than it is given time on.
    const unsigned threads = std::clamp(4 * std::thread::hardware_concurrency(), 32u, 64u);
#endif
    constexpr int kRounds = 200;
    platform::LockWord lock = 0;
    long counter = 0;
    std::latch start(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                spinLockTake(&lock);
                ++counter;
                spinLockRelease(&lock);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(counter, static_cast<long>(threads) * kRounds);
    EXPECT_EQ(lock, 0);
}

}  // namespace
