// The format probe, the per-thread I/O context with its registry, and the
// default POSIX callbacks.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.hpp"
#include "format/file_header.hpp"
#include "host/entry_points.hpp"
#include "host/registry.hpp"
#include "host/thread_context.hpp"
#include "os/platform.hpp"
#include "test_support.hpp"

using namespace quib;
using quibtest::MemoryFile;

namespace {

// What the host put into every word before the call.
constexpr HostWord kFiller = static_cast<HostWord>(0xA5A5A5A5A5A5A5A5ull);

// The defaults form a header the probe accepts, 100 x 50, so a test case names only the fields it
// changes. Designated initializers must follow the order of these members.
struct HeaderFields {
    std::uint32_t magic = kMagic;
    std::uint16_t width = 100;
    std::uint16_t height = 50;
    std::uint8_t version = kHeaderVersion;
    std::uint8_t codingFlags = 0;
    std::uint16_t pairFlagWord = 0;
};

// Gives a file of the wanted size with the header in front. A size below kHeaderBytes cuts the
// header short: 23 leaves out its last byte.
std::vector<std::uint8_t> headerFile(const HeaderFields& h, std::size_t size = kHeaderBytes) {
    std::uint8_t bytes[kHeaderBytes];
    serializeFileHeader(
        FileHeader{h.magic, h.width, h.height, h.version, h.codingFlags, h.pairFlagWord}, bytes);
    // What lies behind the header is 0x33, so 300 bytes hold 24 of header and 276 of filler.
    std::vector<std::uint8_t> file(size, 0x33);
    std::copy_n(bytes, std::min<std::size_t>(size, kHeaderBytes), file.begin());
    return file;
}

struct Probe {
    std::int32_t result;
    std::vector<HostWord> info;
};

// Runs fltInfo as a host would. A null hostIo leaves the calling thread's installed block in use.
Probe probe(HostWord* hostIo, HostWord file = 42) {
    Probe p{0, std::vector<HostWord>(FileInfo::words, kFiller)};
    // Words the test does not set hold the filler and not 0, so a probe that relied on one of them
    // would not find a harmless value there.
    std::vector<HostWord> request(InfoRequest::words, kFiller);
    request[InfoRequest::file] = file;
    request[InfoRequest::info] = pointerWord(p.info.data());
    request[InfoRequest::hostIo] = pointerWord(hostIo);
    p.result = fltInfo(request.data());
    return p;
}

// FileInfo as an accepted probe leaves it: the written words, the rest as the host had them.
std::vector<HostWord> acceptedInfo(std::uint32_t width, std::uint32_t height,
                                   std::uint32_t imageSize, std::uint32_t order) {
    std::vector<HostWord> info(FileInfo::words, kFiller);
    info[FileInfo::format] = 31;
    info[FileInfo::width] = width;
    info[FileInfo::height] = height;
    info[FileInfo::bitsPerPixel] = 1;
    info[FileInfo::imageSize] = imageSize;
    info[FileInfo::order] = order;
    info[FileInfo::hostZero] = 0;
    info[FileInfo::hostOne] = 1;
    // 17 bytes do not end on a word boundary, so the rest of the last word they touch must keep
    // the host's filler.
    std::memcpy(&info[FileInfo::compression], "QUIB Proprietary", 17);  // with its NUL
    return info;
}

TEST(FltInfo, AcceptsTheHeaderAndDescribesTheImage) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        // imageSize counts rows padded to 32 bits: a width of 33 needs 2 words, so 8 bytes x 2
        // rows make 16. The order is 0 when bit 0x20 of codingFlags is set and 2 otherwise,
        // whatever the other bits are.
        std::uint32_t width, height, imageSize, order;
    };
    const Case cases[] = {
        {"exactly 24 bytes", headerFile({}), 100, 50, 16 * 50, 2},
        {"bitstream behind the header", headerFile({}, 300), 100, 50, 16 * 50, 2},
        {"width 0", headerFile({.width = 0, .height = 7}), 0, 7, 0, 2},
        {"height 0", headerFile({.width = 9, .height = 0}), 9, 0, 0, 2},
        {"1 x 1", headerFile({.width = 1, .height = 1}), 1, 1, 4, 2},
        {"33 x 2", headerFile({.width = 33, .height = 2}), 33, 2, 16, 2},
        {"65535 x 65535", headerFile({.width = 65535, .height = 65535}), 65535, 65535,
         2048u * 4 * 65535, 2},
        {"codingFlags 0x10", headerFile({.codingFlags = 0x10}), 100, 50, 800, 2},
        {"codingFlags 0x20", headerFile({.codingFlags = 0x20}), 100, 50, 800, 0},
        {"codingFlags 0x30", headerFile({.codingFlags = 0x30}), 100, 50, 800, 0},
        {"codingFlags 0xF0", headerFile({.codingFlags = 0xF0}), 100, 50, 800, 0},
        {"codingFlags 0xCF", headerFile({.codingFlags = 0xCF}), 100, 50, 800, 2},
        {"codingFlags 0xDF", headerFile({.codingFlags = 0xDF}), 100, 50, 800, 2},
        {"codingFlags 0x2F", headerFile({.codingFlags = 0x2F}), 100, 50, 800, 0},
        {"pairFlagWord 0xFFFF", headerFile({.pairFlagWord = 0xFFFF}), 100, 50, 800, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(c.file);
        const Probe p = probe(file.hostIo());
        EXPECT_EQ(p.result, 1);
        // All words are compared, the untouched ones too, so a write to a word outside the
        // expected set fails the test.
        EXPECT_EQ(p.info, acceptedInfo(c.width, c.height, c.imageSize, c.order));
        EXPECT_EQ(file.opens, 0);  // the handle is the host's
        EXPECT_EQ(file.closes, 0);
    }
}

TEST(FltInfo, RejectsWhatIsNotOfTheFormatAndWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
    };
    std::vector<std::uint8_t> byte4 = headerFile({});
    // Only the last magic byte is changed, which a probe comparing fewer than four bytes would let
    // through.
    byte4[3] = 'C';
    const Case cases[] = {
        {"23 bytes", headerFile({}, 23)},
        {"empty file", {}},
        {"wrong magic", headerFile({.magic = 0x42495552})},
        {"magic with its bytes reversed", headerFile({.magic = 0x51554942})},
        {"magic with a wrong last byte", byte4},
        {"byte 20 is 2", headerFile({.version = 2})},
        {"byte 20 is 0", headerFile({.version = 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(c.file);
        const Probe p = probe(file.hostIo());
        EXPECT_EQ(p.result, 0);
        // Rejection must leave the host's words alone, even where the fault lies as late as byte
        // 20.
        EXPECT_EQ(p.info, std::vector<HostWord>(FileInfo::words, kFiller));
    }
}

TEST(FltInfo, ReadsFromTheStartWhereverTheHostLeftTheFile) {
    MemoryFile file(headerFile({.width = 77}, 100));
    // A probe that read from here would take filler bytes for the header.
    file.position = 61;
    const Probe p = probe(file.hostIo());
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.info[FileInfo::width], 77u);
    EXPECT_EQ(file.position, 24u);  // not put back
}

TEST(FltInfo, NullRequestOrInfoGivesZero) {
    EXPECT_EQ(fltInfo(nullptr), 0);
    MemoryFile file(headerFile({}));
    // With the words at 0, info is null while the file and its callbacks are usable, so the result
    // 0 comes from the missing info alone.
    std::vector<HostWord> request(InfoRequest::words, 0);
    request[InfoRequest::file] = 42;
    request[InfoRequest::hostIo] = pointerWord(file.hostIo());
    EXPECT_EQ(fltInfo(request.data()), 0);
}

// A seek callback of its own for each of two hosts: it counts its calls and
// moves the MemoryFile that userData names.
std::atomic<int> seekCalls[2];
// Each N gives a function with its own address and counter, so a call that lands in the other
// host's callback is noticed. The distance is taken as an absolute position, which suits a probe
// seeking to the start.
template <int N>
std::int32_t QUIB_CALL countingSeek(HostWord, HostWord distance, HostWord, HostWord userData) {
    ++seekCalls[N];
    wordAsPointer<MemoryFile>(userData)->position = wordAsUint32(distance);
    return wordAsInt32(distance);
}

TEST(HostIo, ThreadsInstallingDifferentBlocksEachReachTheirOwn) {
    seekCalls[0] = 0;
    seekCalls[1] = 0;
    std::latch installed(2);
    std::vector<HostWord> widths(2);
    auto host = [&](int n, SeekCallback seek) {
        MemoryFile file(headerFile({.width = static_cast<std::uint16_t>(300 + n)}));
        file.block[HostIoBlock::seek] = pointerWord(seek);
        const Probe first = probe(file.hostIo());
        // This must not be an ASSERT: returning before the latch would leave the other thread
        // waiting for ever.
        EXPECT_EQ(first.result, 1);
        installed.arrive_and_wait();  // both blocks are installed before either reads again
        // Without the wait above, one thread could finish before the other installs its block, and
        // a block shared by both would go unnoticed.
        const Probe second = probe(nullptr);
        EXPECT_EQ(second.result, 1);
        // The threads write different elements, so the vector needs no lock; it is read only after
        // both have been joined.
        widths[static_cast<std::size_t>(n)] = second.info[FileInfo::width];
        EXPECT_EQ(file.reads, 2);
    };
    std::thread a(host, 0, &countingSeek<0>);
    std::thread b(host, 1, &countingSeek<1>);
    a.join();
    b.join();
    EXPECT_EQ(widths[0], 300u);
    EXPECT_EQ(widths[1], 301u);
    // One seek for each of the thread's two probes. A count of 4 and 0 would mean that both
    // threads reached the same block.
    EXPECT_EQ(seekCalls[0].load(), 2);
    EXPECT_EQ(seekCalls[1].load(), 2);
}

TEST(HostIo, ANullBlockKeepsTheLastInstalledOne) {
    // A thread of its own keeps the block that names this local file off the test runner's thread.
    std::thread([] {
        MemoryFile file(headerFile({.width = 5}));
        EXPECT_EQ(probe(file.hostIo()).result, 1);
        const Probe again = probe(nullptr);
        EXPECT_EQ(again.result, 1);
        EXPECT_EQ(again.info[FileInfo::width], 5u);
        EXPECT_EQ(file.reads, 2);
    }).join();
}

TEST(HostIo, ANullCallbackWordGivesMinusOneInsteadOfACall) {
    struct Case {
        const char* name;
        std::size_t word;
    };
    const Case cases[] = {{"open", HostIoBlock::open},
                          {"read", HostIoBlock::read},
                          {"seek", HostIoBlock::seek},
                          {"close", HostIoBlock::close}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(headerFile({}));
        HostWord block[HostIoBlock::words];
        // The block is copied so that one word can be cleared while the other three still lead to
        // the file.
        std::copy(std::begin(file.block), std::end(file.block), block);
        block[c.word] = 0;
        ctxInstallHostIo(block);
        std::uint8_t buffer[4];
        const bool open = c.word == HostIoBlock::open, read = c.word == HostIoBlock::read;
        const bool seek = c.word == HostIoBlock::seek, close = c.word == HostIoBlock::close;
        // 42 is the handle the MemoryFile gives out. The call with the cleared word gives -1, and
        // the others must work as before.
        EXPECT_EQ(ioOpen("any", kOpenFlagsDecode, kOpenModeDecode), open ? -1 : 42);
        EXPECT_EQ(ioSeek(42, 3, 0), seek ? -1 : 3);
        EXPECT_EQ(ioRead(42, buffer, 4), read ? -1 : 4);
        EXPECT_EQ(ioClose(42), close ? -1 : 0);
        // The counters show that a cleared word led to no call at all, not just to a failure
        // value.
        EXPECT_EQ(file.opens, open ? 0 : 1);
        EXPECT_EQ(file.reads, read ? 0 : 1);
        EXPECT_EQ(file.closes, close ? 0 : 1);
        // The probe sees a failed read; a failed seek leaves the read where it is.
        file.position = 0;
        std::vector<HostWord> request(InfoRequest::words, 0);
        std::vector<HostWord> info(FileInfo::words, kFiller);
        request[InfoRequest::file] = 42;
        request[InfoRequest::info] = pointerWord(info.data());
        request[InfoRequest::hostIo] = pointerWord(block);
        // Only a missing read changes the result: the probe neither opens nor closes, and without
        // a seek it reads from the position 0 set above.
        EXPECT_EQ(fltInfo(request.data()), read ? 0 : 1);
    }
}

TEST(DllMain, ThreadAttachDoesNothingAndThreadDetachReleasesTheCallersContext) {
    std::thread([] {
        MemoryFile file(headerFile({}));
        file.install();
        // Taken after the install, so the counts include this thread's context and its registry
        // entry.
        const std::int32_t attaches = ctxAttachCount();
        const std::int32_t contexts = ctxLiveCount();
        const std::int32_t entries = regEntryCount();
        // The reasons are those of the Windows DllMain: 0 process detach, 1 process attach, 2
        // thread attach, 3 thread detach.
        EXPECT_EQ(DllMain(nullptr, 2, nullptr), 1);
        EXPECT_EQ(ctxAttachCount(), attaches);
        EXPECT_EQ(ctxLiveCount(), contexts);
        EXPECT_EQ(ioOpen("any", 0, 0), 42);  // the installed block is still there
        EXPECT_EQ(file.opens, 1);

        EXPECT_EQ(DllMain(nullptr, 3, nullptr), 1);
        EXPECT_EQ(ctxAttachCount(), attaches);
        EXPECT_EQ(ctxLiveCount(), contexts - 1);
        // The registry entry has to go with the context, or it would keep pointing at freed
        // memory.
        EXPECT_EQ(regEntryCount(), entries - 1);
        // A second detach, like that of a thread that never called, has nothing to release.
        EXPECT_EQ(DllMain(nullptr, 3, nullptr), 1);
        EXPECT_EQ(ctxLiveCount(), contexts - 1);
        // The next call starts from the defaults: the host's callbacks are gone.
        EXPECT_EQ(ioOpen("", 0, 0), -1);
        EXPECT_EQ(file.opens, 1);
        // The failed open has made a new context with the default callbacks, so the count is back
        // where it was.
        EXPECT_EQ(ctxLiveCount(), contexts);
    }).join();
}

// The last process detach releases every context, as at unload; the test
// build has no load hooks, so nothing else counts attaches.
void detachProcess() {
    // The attach and detach pair takes the count from 0 to 1 and back, which makes this detach the
    // last one. Starting from a higher count it would release nothing.
    ASSERT_EQ(ctxAttachCount(), 0);
    EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
    EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
    ASSERT_EQ(ctxLiveCount(), 0);
}

// A detach while other threads are installing their blocks: the contexts'
// release takes contextLock, which an installing thread holds while it waits
// for registryLock. The release must not run under registryLock, or the two
// wait for each other for ever.
TEST(DllMain, DetachWhileThreadsInstallBlocksEnds) {
    // Shared by the workers and the main thread, hence atomic.
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&stop] {
            MemoryFile file(headerFile({}));
            while (!stop.load()) file.install();
        });
    }
    // Each round releases the contexts, so the workers keep making new ones while the next release
    // runs. Two threads locking in the wrong order show as a test that hangs, not as a failed
    // expectation.
    for (int round = 0; round < 200; ++round) {
        EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
        EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
    }
    // The workers loop until this is set, so it has to come before the joins.
    stop = true;
    for (std::thread& w : workers) w.join();
    // Contexts made after the last round's detach are still there; this clears them for the tests
    // that follow.
    detachProcess();
}

// Every allocation from the numbered one on fails (0-based).
std::atomic<int> allocationsLeft{0};
// Returns true to let an allocation through. fetch_sub gives the old value, so a start of 1 lets
// one through (1 > 0) and fails the next (0) and the later ones, which see negative values.
bool failFromHook(std::size_t) {
    return allocationsLeft.fetch_sub(1) > 0;
}
struct FailFrom {
    // The count is stored before the hook goes in, so the first hooked allocation already sees it.
    explicit FailFrom(int first) {
        allocationsLeft = first;
        platform::setAllocHook(&failFromHook);
    }
    // Removes the hook at the end of the scope, also when an ASSERT returns early. Copying is
    // forbidden because the copy's destructor would remove it too soon.
    ~FailFrom() { platform::setAllocHook(nullptr); }
    FailFrom(const FailFrom&) = delete;
    FailFrom& operator=(const FailFrom&) = delete;
};

// Allocations of a thread's first context: the context list (when there is
// none), the context, its registry entry.
TEST(HostIo, AFailedFirstContextLeavesTheThreadWithoutOneUntilMemoryReturns) {
    const char* what[] = {"context list", "context", "registry entry"};
    for (int failAt = 0; failAt < 3; ++failAt) {
        SCOPED_TRACE(what[failAt]);
        // Drops the context list as well, so the thread below needs all three allocations again
        // and failAt means the same in each round.
        detachProcess();
        const std::int32_t live = platform::memLiveBlocks();
        std::thread([&] {
            MemoryFile file(headerFile({}));
            {
                // The hook stays in for the whole block, so a call that tries again to make a
                // context fails too.
                FailFrom fail(failAt);
                ctxInstallHostIo(file.hostIo());
                EXPECT_EQ(ctxLiveCount(), 0);
                std::uint8_t buffer[4];
                // Without a context there are no callbacks to ask, not even the default ones, so
                // each operation gives -1.
                EXPECT_EQ(ioOpen("any", 0, 0), -1);
                EXPECT_EQ(ioRead(42, buffer, 4), -1);
                EXPECT_EQ(ioSeek(42, 0, 0), -1);
                EXPECT_EQ(ioClose(42), -1);
                EXPECT_EQ(probe(file.hostIo()).result, 0);
                // The host's callbacks must not be reached while its block could not be stored.
                EXPECT_EQ(file.opens + file.reads + file.closes, 0);
            }
            // A failure at the second or third step has to undo the earlier ones: nothing may stay
            // allocated.
            EXPECT_EQ(platform::memLiveBlocks(), live);
            {
                // As on a first call: the empty context list was dropped again.
                quibtest::AllocationFailer count(1000);
                ctxInstallHostIo(file.hostIo());
                EXPECT_EQ(quibtest::AllocationFailer::seen.load(), 3);
            }
            // One failure is not remembered: the same thread gets its context as soon as memory is
            // there.
            EXPECT_EQ(ctxLiveCount(), 1);
            EXPECT_EQ(ioOpen("any", 0, 0), 42);
            EXPECT_EQ(file.opens, 1);
        }).join();
    }
    detachProcess();
}

TEST(HostIo, AFailedContextLeavesOtherThreadsContextsAlone) {
    const char* what[] = {"context", "registry entry"};
    for (int failAt = 0; failAt < 2; ++failAt) {
        SCOPED_TRACE(what[failAt]);
        detachProcess();
        MemoryFile mine(headerFile({}));
        // This context makes the list exist, so the other thread needs only two allocations: its
        // context and the registry entry.
        mine.install();
        std::thread([&] {
            MemoryFile other(headerFile({}));
            {
                FailFrom fail(failAt);
                ctxInstallHostIo(other.hostIo());
                EXPECT_EQ(ioOpen("any", 0, 0), -1);
            }
            // Only the main thread's context is left; the failed one must not be counted.
            EXPECT_EQ(ctxLiveCount(), 1);
            quibtest::AllocationFailer count(1000);
            ctxInstallHostIo(other.hostIo());
            EXPECT_EQ(quibtest::AllocationFailer::seen.load(), 2);  // the list is still there
            EXPECT_EQ(ioOpen("any", 0, 0), 42);
            EXPECT_EQ(other.opens, 1);
        }).join();
        // The main thread still reaches its own block after the other thread's failures and its
        // end.
        EXPECT_EQ(ioOpen("any", 0, 0), 42);
        EXPECT_EQ(mine.opens, 1);
        EXPECT_EQ(ctxLiveCount(), 1);  // the other thread's context ended with it
    }
    detachProcess();
}

// A release function is given only the value, so the record has to be global. Tests that use it
// clear it first.
std::vector<void*> released;
void recordRelease(void* value) {
    released.push_back(value);
}

TEST(Registry, ValuesArePerThreadAndReleasedWithTheirList) {
    released.clear();
    int a = 0, b = 0, c = 0;
    const ListHandle list = regCreateList(&recordRelease);
    ASSERT_NE(list, kNoList);
    // 0 must not be a valid handle either, so a zeroed variable cannot pass for a list.
    EXPECT_NE(list, 0u);
    EXPECT_EQ(regGetValue(list), nullptr);
    EXPECT_EQ(regSetValue(list, &a), 1);
    EXPECT_EQ(regGetValue(list), &a);
    EXPECT_EQ(regSetValue(list, &b), 1);  // replaces; the old value is not released
    EXPECT_EQ(regGetValue(list), &b);
    // This thread's value stays in the list after the thread ends, so c is declared outside and
    // lives until the list is removed.
    std::thread([&] {
        EXPECT_EQ(regGetValue(list), nullptr);
        EXPECT_EQ(regSetValue(list, &c), 1);
        EXPECT_EQ(regGetValue(list), &c);
    }).join();
    EXPECT_EQ(regGetValue(list), &b);
    // Neither replacing a value nor the end of a thread releases anything; only removing the list
    // does.
    EXPECT_TRUE(released.empty());

    const ListHandle other = regCreateList(nullptr);
    ASSERT_NE(other, kNoList);
    EXPECT_EQ(regGetValue(other), nullptr);
    EXPECT_EQ(regSetValue(other, &a), 1);
    // A value set in the second list must not show up in the first.
    EXPECT_EQ(regGetValue(list), &b);

    EXPECT_EQ(regRemoveList(list), 1);
    // One value for each thread, the last it set. The replaced a is not among them.
    std::vector<void*> both{&b, &c};
    // Both sides are sorted because the order of release is not promised.
    std::sort(released.begin(), released.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(released, both);
    // A removed list is no list.
    EXPECT_EQ(regGetValue(list), nullptr);
    // A set on a removed list gives 0 and must not create it again.
    EXPECT_EQ(regSetValue(list, &a), 0);
    EXPECT_EQ(regRemoveList(list), 0);

    EXPECT_EQ(regGetValue(other), &a);
    EXPECT_EQ(regRemoveList(other), 1);  // no release function
}

TEST(Registry, NoListHandleAndUnknownAddressesAreNoList) {
    int value = 0;
    // The middle one is the address of a variable in use, which looks like a handle but belongs to
    // no list.
    const ListHandle handles[] = {kNoList, pointerWord(&value), 0};
    for (ListHandle handle : handles) {
        EXPECT_EQ(regSetValue(handle, &value), 0) << handle;
        EXPECT_EQ(regGetValue(handle), nullptr) << handle;
        EXPECT_EQ(regRemoveList(handle), 0) << handle;
    }
}

TEST(Registry, OutOfMemoryGivesNoListOrNoEntry) {
    const std::int32_t live = platform::memLiveBlocks();
    int a = 0, b = 0;
    {
        quibtest::AllocationFailer fail(0);
        EXPECT_EQ(regCreateList(nullptr), kNoList);
    }
    const ListHandle list = regCreateList(nullptr);
    ASSERT_NE(list, kNoList);
    {
        quibtest::AllocationFailer fail(0);
        EXPECT_EQ(regSetValue(list, &a), 0);
    }
    // The failed set leaves no half-made entry behind, and the next one succeeds.
    EXPECT_EQ(regGetValue(list), nullptr);
    EXPECT_EQ(regSetValue(list, &a), 1);
    {
        quibtest::AllocationFailer fail(0);
        EXPECT_EQ(regSetValue(list, &b), 1);  // a replacement allocates nothing
    }
    EXPECT_EQ(regGetValue(list), &b);
    EXPECT_EQ(regRemoveList(list), 1);
    // Removing the list must free its entries along with it.
    EXPECT_EQ(platform::memLiveBlocks(), live);
}

// The default callbacks, called the way a context calls them: one word each.
class DefaultCallbacks : public ::testing::Test {
  protected:
    // The process id and the test's name keep tests that run side by side apart. The directory is
    // emptied first in case an earlier run left files; the file itself is not created here.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("quib-default-io-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        path = (dir / "file").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the test opens it.
    void writeFile(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::int32_t open(std::uint32_t flags) {
        return platform::defOpen(pointerWord(path.c_str()), flags, kOpenModeDecode, 0);
    }
    std::uintmax_t size() { return std::filesystem::file_size(path); }

    std::filesystem::path dir;
    std::string path;
};

// umask can be read only by setting it, so it is 0 for a moment and then put back. It belongs to
// the whole process: do not call this while another thread creates files.
mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST_F(DefaultCallbacks, OpenMapsAccessCreationAndTruncation) {
    struct Case {
        const char* name;
        // As the cases show, the low bits choose the access (0 read, 1 write, 2 or 3 both), 0x100
        // creates a missing file and 0x200 truncates an existing one.
        std::uint32_t flags;
        bool exists;
        bool opens;
        bool writable;
        // The size before the test's own byte is written, which is why truncated files have 0
        // here.
        std::uintmax_t sizeAfter;  // when the file is there afterwards
        mode_t createdMode;        // 0: not created
    };
    const Case cases[] = {
        {"read access, existing file", 0x0, true, true, false, 5, 0},
        {"the decode driver's flags", kOpenFlagsDecode, true, true, false, 5, 0},
        {"write access, existing file", 0x1, true, true, true, 5, 0},
        {"missing file, no creation", 0x0, false, false, false, 0, 0},
        {"create with read access", 0x100, false, true, false, 0, 0444},
        {"create with write access", 0x101, false, true, true, 0, 0666},
        {"create with read and write access", 0x103, false, true, true, 0, 0666},
        {"truncate with write access", 0x201, true, true, true, 0, 0},
        {"truncate with read and write access", 0x202, true, true, true, 0, 0},
        {"truncate with read access fails", 0x200, true, false, false, 5, 0},
        {"truncate a missing file fails", 0x201, false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a known state: no file, or one of 5 bytes.
        std::filesystem::remove(path);
        if (c.exists) writeFile("hello");
        const std::int32_t fd = open(c.flags);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0) {
            const char byte = 'x';
            // Writing one byte is how the access is checked: a descriptor opened for reading gives
            // -1.
            const std::int32_t wrote = platform::defWrite(handleWord(fd), pointerWord(&byte), 1, 0);
            EXPECT_EQ(wrote, c.writable ? 1 : -1);
            EXPECT_EQ(platform::defClose(handleWord(fd), 0), 0);
        }
        const bool there = std::filesystem::exists(path);
        EXPECT_EQ(there, c.exists || c.createdMode != 0);
        // Opened for writing, "hello" keeps its 5 bytes, as the byte goes over the first one.
        // After a truncation only that byte is left, so the size is 1.
        if (there) {
            // The byte written at position 0 replaces the first one or makes the file.
            EXPECT_EQ(size(), std::max<std::uintmax_t>(c.sizeAfter, c.writable ? 1 : 0));
        }
        if (c.createdMode != 0) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // The kernel takes the umask's bits off the requested mode: 0666 under a umask of 022
            // becomes 0644.
            EXPECT_EQ(st.st_mode & 0777, c.createdMode & ~currentUmask());
        }
    }
}

TEST_F(DefaultCallbacks, SeekTakesEveryOtherOriginAsTheEnd) {
    struct Case {
        std::int32_t distance;
        std::uint32_t origin;
        std::int32_t expected;
    };
    // From position 4 in a file of 10 bytes: 2 from the current position is 6, and -3 from the end
    // is 7. Origins 5 and 0x7FFFFFFF count from the end just like 2. A position before the start
    // gives -1.
    const Case cases[] = {
        {2, 0, 2}, {2, 1, 6}, {-3, 2, 7}, {-3, 5, 7}, {0, 0x7FFFFFFF, 10}, {-1, 0, -1},
    };
    writeFile("0123456789");
    const std::int32_t fd = open(0);
    ASSERT_GE(fd, 0);
    for (const Case& c : cases) {
        // Puts the position back to 4 for each case, since origin 1 depends on where the last case
        // ended.
        ASSERT_EQ(platform::defSeek(handleWord(fd), 4, 0, 0), 4);
        EXPECT_EQ(platform::defSeek(handleWord(fd), handleWord(c.distance), c.origin, 0),
                  c.expected)
            << "distance " << c.distance << " origin " << c.origin;
    }
    char byte = 0;
    ASSERT_EQ(platform::defSeek(handleWord(fd), handleWord(-3), 5, 0), 7);
    EXPECT_EQ(platform::defRead(handleWord(fd), pointerWord(&byte), 1, 0), 1);
    // The digit equals its offset, so reading '7' shows that the file really moved and that 7 was
    // not just returned.
    EXPECT_EQ(byte, '7');
    EXPECT_EQ(platform::defClose(handleWord(fd), 0), 0);
}

TEST_F(DefaultCallbacks, WriteOfZeroBytesTruncatesAtThePosition) {
    writeFile("0123456789");
    const std::int32_t fd = open(0x2);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::defSeek(handleWord(fd), 4, 0, 0), 4);
    // A count of 0 is not a write that does nothing: it cuts the file off at the current position.
    // The buffer may be null, as nothing is read from it.
    EXPECT_EQ(platform::defWrite(handleWord(fd), 0, 0, 0), 0);
    EXPECT_EQ(size(), 4u);
    // A seek by 0 from the current position reports it: the truncation did not move it from 4.
    EXPECT_EQ(platform::defSeek(handleWord(fd), 0, 1, 0), 4);
    EXPECT_EQ(platform::defClose(handleWord(fd), 0), 0);
}

TEST_F(DefaultCallbacks, ReadWriteAndCloseGiveCountsOrMinusOne) {
    // Creates the file with read and write access, so one descriptor serves both directions.
    const std::int32_t fd = open(0x102);
    ASSERT_GE(fd, 0);
    const char text[] = "abcdef";
    // Writes 6 bytes, without the terminating NUL. The zeroed buffer below supplies it for the
    // string comparison.
    EXPECT_EQ(platform::defWrite(handleWord(fd), pointerWord(text), 6, 0), 6);
    ASSERT_EQ(platform::defSeek(handleWord(fd), 0, 0, 0), 0);
    char back[16] = {};
    // A short read is not an error: of the 16 bytes asked for, the file has 6, and that count
    // comes back.
    EXPECT_EQ(platform::defRead(handleWord(fd), pointerWord(back), 16, 0), 6);
    EXPECT_STREQ(back, "abcdef");
    EXPECT_EQ(platform::defRead(handleWord(fd), pointerWord(back), 16, 0), 0);  // end of file
    EXPECT_EQ(platform::defClose(handleWord(fd), 0), 0);
    // The descriptor is closed by now, so the system refuses it and the callbacks turn that into
    // -1.
    EXPECT_EQ(platform::defClose(handleWord(fd), 0), -1);
    EXPECT_EQ(platform::defRead(handleWord(fd), pointerWord(back), 1, 0), -1);
    EXPECT_EQ(platform::defOpen(0, 0, 0, 0), -1);  // no name
}

}  // namespace
