// quib-bench-context: what finding the calling thread's I/O context costs.
//
//   quib-bench-context [--threads N] [--dead D] [--seconds S]
//
// Every block refill of a decode calls the host's read callback through the
// calling thread's context. This program times that call (context::read with a read
// callback that does nothing) on one thread and on N threads at once, before
// and after D short-lived threads have each used the filter once, and prints
// nanoseconds per call and the ratios. Nothing is asserted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_records.hpp"
#include "host/thread_context.hpp"

namespace {

using quib::core::HostIoBlock;
using quib::core::HostWord;

std::int32_t QUIB_CALL nullOpen(HostWord, HostWord, HostWord, HostWord) {
    return 1;
}
std::int32_t QUIB_CALL nullRead(HostWord, HostWord, HostWord count, HostWord) {
    return quib::core::wordAsInt32(count);
}
std::int32_t QUIB_CALL nullWrite(HostWord, HostWord, HostWord, HostWord) {
    return -1;
}
std::int32_t QUIB_CALL nullSeek(HostWord, HostWord, HostWord, HostWord) {
    return 0;
}
std::int32_t QUIB_CALL nullClose(HostWord, HostWord) {
    return 0;
}

void installBlock() {
    HostWord block[HostIoBlock::kWords] = {};
    block[HostIoBlock::kOpen] = quib::core::pointerWord(&nullOpen);
    block[HostIoBlock::kRead] = quib::core::pointerWord(&nullRead);
    block[HostIoBlock::kWrite] = quib::core::pointerWord(&nullWrite);
    block[HostIoBlock::kSeek] = quib::core::pointerWord(&nullSeek);
    block[HostIoBlock::kClose] = quib::core::pointerWord(&nullClose);
    quib::core::context::installHostIo(block);
}

// Nanoseconds per context::read on each of threads threads calling at once for seconds.
double nanosPerRead(int threads, double seconds) {
    std::atomic<bool> stop{false};
    std::atomic<long long> calls{0};
    std::vector<std::thread> crowd;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t) {
        crowd.emplace_back([&] {
            installBlock();
            std::uint8_t buffer[16];
            long long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                for (int i = 0; i < 1000; ++i)
                    n += quib::core::context::read(1, buffer, 16) == 16 ? 1 : 0;
            }
            calls += n;
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : crowd) t.join();
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return elapsed * 1e9 * threads / static_cast<double>(std::max(calls.load(), 1LL));
}

int usage() {
    std::fprintf(stderr,
                 "usage: quib-bench-context [--threads N] [--dead D] [--seconds S]\n"
                 "  times one host read through the calling thread's context, on 1 and on N\n"
                 "  threads at once (default 3), before and after D threads (default 5000)\n"
                 "  have each used the filter once and ended; S seconds a run (default 1)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 3, dead = 5000;
    double seconds = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        }
        if (i + 1 >= argc) return usage();
        if (arg == "--threads")
            threads = std::atoi(argv[++i]);
        else if (arg == "--dead")
            dead = std::atoi(argv[++i]);
        else if (arg == "--seconds")
            seconds = std::atof(argv[++i]);
        else
            return usage();
    }
    if (threads < 1 || dead < 0 || seconds <= 0) return usage();

    const double one = nanosPerRead(1, seconds);
    const double many = nanosPerRead(threads, seconds);
    std::fprintf(stderr, "quib-bench-context: %d threads use the filter once and end\n", dead);
    for (int i = 0; i < dead; ++i) std::thread(installBlock).join();
    const double oneAfter = nanosPerRead(1, seconds);
    const double manyAfter = nanosPerRead(threads, seconds);
    std::printf("ns per read through the context   1 thread   %d threads\n", threads);
    std::printf("  fresh process                   %8.1f   %9.1f   (ratio %.2f)\n", one, many,
                many / one);
    std::printf("  after %6d ended threads        %8.1f   %9.1f   (ratio %.2f)\n", dead, oneAfter,
                manyAfter, manyAfter / oneAfter);
    std::printf("  contexts left behind: %d\n", quib::core::context::liveCount());
    return 0;
}
