// The per-thread I/O context: each thread reaches the host block it installed,
// and a context that cannot be allocated harms no other.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "allocation_failer.hpp"
#include "context_fixture.hpp"
#include "core/memory.hpp"
#include "host/entry_points.hpp"
#include "host/registry.hpp"
#include "host/thread_context.hpp"
#include "os/platform.hpp"
#include "test_support.hpp"

using namespace quib;
using namespace quib::core;
using namespace quib::test;

namespace {

// A seek callback of its own for each of two hosts: it counts its calls and
// moves the MemoryFile that userData names.
std::atomic<int> seekCalls[2];
// N selects the counter at compile time, so each instantiation is a distinct callback with its own
// count. The third word is ignored and the distance is taken as an absolute position.
template <int N>
std::int32_t QUIB_CALL countingSeek(HostWord, HostWord distance, HostWord, HostWord userData) {
    ++seekCalls[N];
    wordAsPointer<MemoryFile>(userData)->position = wordAsUint32(distance);
    return wordAsInt32(distance);
}

TEST(HostIo, ThreadsInstallingDifferentBlocksEachReachTheirOwn) {
    // The counters outlive the test, so a repeated run in one process would otherwise add to the
    // old counts.
    seekCalls[0] = 0;
    seekCalls[1] = 0;
    std::latch installed(2);
    // Each thread writes its own element and the vector is read after both joins, so no lock is
    // needed.
    std::vector<HostWord> widths(2);
    auto host = [&](int n, SeekCallback seek) {
        // Widths 300 and 301 differ so that a probe that reached the other thread's file would
        // show in the result.
        MemoryFile file(headerFile({.width = static_cast<std::uint16_t>(300 + n)}));
        file.block[HostIoBlock::kSeek] = pointerWord(seek);
        const Probe first = probe(file.hostIo());
        // EXPECT, not ASSERT: an early return here would skip the latch and leave the other thread
        // waiting forever.
        EXPECT_EQ(first.result, 1);
        installed.arrive_and_wait();  // both blocks are installed before either reads again
        // With no block passed, the probe has to find the file through what this thread installed
        // before.
        const Probe second = probe(nullptr);
        EXPECT_EQ(second.result, 1);
        widths[static_cast<std::size_t>(n)] = second.info[FileInfo::kWidth];
        EXPECT_EQ(file.reads, 2);
    };
    std::thread a(host, 0, &countingSeek<0>);
    std::thread b(host, 1, &countingSeek<1>);
    a.join();
    b.join();
    EXPECT_EQ(widths[0], 300u);
    EXPECT_EQ(widths[1], 301u);
    // Each probe seeks once, so two probes give 2 per host. A seek that went to the other host's
    // callback would give 3 and 1.
    EXPECT_EQ(seekCalls[0].load(), 2);
    EXPECT_EQ(seekCalls[1].load(), 2);
}

TEST(HostIo, ANullBlockKeepsTheLastInstalledOne) {
    // A new thread starts without a context, so the block the second probe uses can only be the
    // one installed here.
    std::thread([] {
        MemoryFile file(headerFile({.width = 5}));
        EXPECT_EQ(probe(file.hostIo()).result, 1);
        const Probe again = probe(nullptr);
        EXPECT_EQ(again.result, 1);
        EXPECT_EQ(again.info[FileInfo::kWidth], 5u);
        EXPECT_EQ(file.reads, 2);
    }).join();
}

TEST(HostIo, ANullCallbackWordGivesMinusOneInsteadOfACall) {
    struct Case {
        const char* name;
        std::size_t word;
    };
    const Case cases[] = {{"open", HostIoBlock::kOpen},
                          {"read", HostIoBlock::kRead},
                          {"seek", HostIoBlock::kSeek},
                          {"close", HostIoBlock::kClose}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(headerFile({}));
        HostWord block[HostIoBlock::kWords];
        // Clearing a word in a copy leaves the other callbacks in place, so each round tests one
        // missing callback against three working ones.
        std::copy(std::begin(file.block), std::end(file.block), block);
        block[c.word] = 0;
        context::installHostIo(block);
        std::uint8_t buffer[4];
        const bool open = c.word == HostIoBlock::kOpen, read = c.word == HostIoBlock::kRead;
        const bool seek = c.word == HostIoBlock::kSeek, close = c.word == HostIoBlock::kClose;
        // 42 is the handle the file's open callback returns. The later calls pass 42 themselves,
        // so they still run in the round where open gives -1.
        EXPECT_EQ(context::open("any", kOpenFlagsDecode, kOpenModeDecode), open ? -1 : 42);
        EXPECT_EQ(context::seek(42, 3, 0), seek ? -1 : 3);
        EXPECT_EQ(context::read(42, buffer, 4), read ? -1 : 4);
        EXPECT_EQ(context::close(42), close ? -1 : 0);
        // The counts show that -1 came without the callback being entered, not from a callback
        // that failed.
        EXPECT_EQ(file.opens, open ? 0 : 1);
        EXPECT_EQ(file.reads, read ? 0 : 1);
        EXPECT_EQ(file.closes, close ? 0 : 1);
        // The probe sees a failed read; a failed seek leaves the read where it is.
        file.position = 0;
        std::vector<HostWord> request(InfoRequest::kWords, 0);
        std::vector<HostWord> info(FileInfo::kWords, kFiller);
        request[InfoRequest::kFile] = 42;
        request[InfoRequest::kInfo] = pointerWord(info.data());
        request[InfoRequest::kHostIo] = pointerWord(block);
        // The request supplies the handle, so the probe does without the open and close words.
        // Without the read word it has no header to judge and answers 0.
        EXPECT_EQ(fltInfo(request.data()), read ? 0 : 1);
    }
}

// Allocations of a thread's first context: the context list (when there is
// none), the context, its registry entry.
TEST(HostIo, AFailedFirstContextLeavesTheThreadWithoutOneUntilMemoryReturns) {
    // The order is that of the allocations, as failAt indexes both: failAt 1 lets the list through
    // and refuses the context.
    const char* what[] = {"context list", "context", "registry entry"};
    for (int failAt = 0; failAt < 3; ++failAt) {
        SCOPED_TRACE(what[failAt]);
        // Dropping the list makes the next context a first one again. With a list left over,
        // failAt 0 would hit the context instead.
        detachProcess();
        const std::int32_t live = memory::liveBlocks();
        std::thread([&] {
            MemoryFile file(headerFile({}));
            {
                AllocationsFailFrom fail(failAt);
                context::installHostIo(file.hostIo());
                EXPECT_EQ(context::liveCount(), 0);
                std::uint8_t buffer[4];
                EXPECT_EQ(context::open("any", 0, 0), -1);
                EXPECT_EQ(context::read(42, buffer, 4), -1);
                EXPECT_EQ(context::seek(42, 0, 0), -1);
                EXPECT_EQ(context::close(42), -1);
                // This probe passes the block again, so it retries the installation under the same
                // shortage and still answers 0.
                EXPECT_EQ(probe(file.hostIo()).result, 0);
                EXPECT_EQ(file.opens + file.reads + file.closes, 0);
            }
            // A partial installation gives back what it had obtained: with failAt 2 that is both
            // the list and the context.
            EXPECT_EQ(memory::liveBlocks(), live);
            {
                // As on a first call: the empty context list was dropped again.
                quib::test::AllocationFailer count(1000);
                // The limit of 1000 is far above what is needed here, so the failer just counts.
                context::installHostIo(file.hostIo());
                EXPECT_EQ(quib::test::AllocationFailer::seen.load(), 3);
            }
            EXPECT_EQ(context::liveCount(), 1);
            EXPECT_EQ(context::open("any", 0, 0), 42);
            EXPECT_EQ(file.opens, 1);
        }).join();
    }
    detachProcess();
}

TEST(HostIo, AFailedContextLeavesOtherThreadsContextsAlone) {
    // The main thread's installation below already creates the list, so the second thread has two
    // allocations left to fail.
    const char* what[] = {"context", "registry entry"};
    for (int failAt = 0; failAt < 2; ++failAt) {
        SCOPED_TRACE(what[failAt]);
        detachProcess();
        MemoryFile mine(headerFile({}));
        mine.install();
        std::thread([&] {
            MemoryFile other(headerFile({}));
            {
                AllocationsFailFrom fail(failAt);
                context::installHostIo(other.hostIo());
                EXPECT_EQ(context::open("any", 0, 0), -1);
            }
            // The one context counted is the main thread's; the failed one was not registered.
            EXPECT_EQ(context::liveCount(), 1);
            quib::test::AllocationFailer count(1000);
            context::installHostIo(other.hostIo());
            EXPECT_EQ(quib::test::AllocationFailer::seen.load(), 2);  // the list is still there
            EXPECT_EQ(context::open("any", 0, 0), 42);
            EXPECT_EQ(other.opens, 1);
        }).join();
        // The main thread's open still reaches its own file, and a count of 1 shows that the other
        // thread's opens never landed there.
        EXPECT_EQ(context::open("any", 0, 0), 42);
        EXPECT_EQ(mine.opens, 1);
        EXPECT_EQ(context::liveCount(), 1);  // the other thread's context ended with it
    }
    // The last round leaves the main thread's context registered, so it is dropped before another
    // test runs.
    detachProcess();
}

}  // namespace
