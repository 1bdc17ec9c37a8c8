// Every allocation and every I/O call of a decode, made to fail one at a time,
// each on a new thread. The allocation points run in a process that holds no
// context yet (as right after the library was loaded), so that the context
// list, the context and its registry entry are allocated too. For every
// point: the result code,
// the file closed exactly when it was opened, nothing left allocated once the
// process detaches, and the next call on the same thread decoding as usual.
// Each test prints the table of the points it tried.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.hpp"
#include "host/entry_points.hpp"
#include "host/thread_context.hpp"
#include "load_runner.hpp"
#include "test_support.hpp"

using namespace quib;
using quibtest::AllocationFailer;
using quibtest::Bytes;
using quibtest::LoadResult;
using quibtest::LoadSizes;
using quibtest::MemoryFile;

namespace {

// Opened by the host's callbacks under any name; no default callback finds it.
const std::string kHostName = "/nonexistent/quib-host-file.quib";

// The process as it is right after loading: no context, no registry list.
void detachEverything() {
    DllMain(nullptr, 1, nullptr);
    DllMain(nullptr, 0, nullptr);
}

template <typename Body>
void onNewThread(Body body) {
    std::thread(body).join();
}

struct Row {
    std::string point;
    std::string outcome;
};

void printTable(const char* title, const std::vector<Row>& rows) {
    std::printf("\n%s: %zu points\n", title, rows.size());
    for (const Row& r : rows) std::printf("  %-34s %s\n", r.point.c_str(), r.outcome.c_str());
}

// The allocations of a decode on a thread that is the process's first caller,
// in the order the filter makes them.
std::vector<std::string> allocationNames() {
    return {"context list",   "context",      "registry entry",
            "decode buffers", "coding model", "palette"};
}

struct AllocationCase {
    const char* vector;
};

class AllocationFaults : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationFaults, EachFailureGivesItsResultAndLeavesNothingBehind) {
    const std::string name = GetParam().vector;
    const Bytes data = quibtest::readVector(name);
    ASSERT_FALSE(data.empty());
    const LoadSizes sizes = quibtest::sizesOf(data);
    const std::vector<std::string> names = allocationNames();

    detachEverything();
    const long baseline = platform::memLiveBlocks();
    LoadResult reference;
    int allocations = 0;
    DllMain(nullptr, 1, nullptr);
    onNewThread([&] {
        MemoryFile file(data);
        AllocationFailer counting(-1);
        reference = quibtest::runLoad(kHostName, sizes, file.hostIo());
        allocations = AllocationFailer::seen.load();
    });
    DllMain(nullptr, 0, nullptr);
    ASSERT_GE(reference.result, 0);
    ASSERT_EQ(allocations, static_cast<int>(names.size())) << "the decode's allocations changed";
    ASSERT_EQ(platform::memLiveBlocks(), baseline);

    std::vector<Row> table;
    for (int at = 0; at < allocations; ++at) {
        const std::string& point = names[static_cast<std::size_t>(at)];
        SCOPED_TRACE(point);
        LoadResult failed, next;
        int opens = 0, closes = 0;
        DllMain(nullptr, 1, nullptr);
        onNewThread([&] {
            MemoryFile file(data);
            {
                AllocationFailer failer(at);
                failed = quibtest::runLoad(kHostName, sizes, file.hostIo());
            }
            opens = file.opens;
            closes = file.closes;
            MemoryFile again(data);
            next = quibtest::runLoad(kHostName, sizes, again.hostIo());
        });
        DllMain(nullptr, 0, nullptr);

        if (at < 3) {
            // The host's block could not be installed: out of memory, before
            // anything is opened (the default callbacks never see the name).
            EXPECT_EQ(failed.result, kLoadOutOfMemory);
            EXPECT_EQ(opens, 0);
            EXPECT_FALSE(failed.orderWritten);
        } else if (point == "palette") {
            // No palette is no error: the rows come all the same.
            EXPECT_TRUE(failed.sameRows(reference));
            EXPECT_TRUE(failed.paletteWritten);
            EXPECT_EQ(failed.palette, 0u);
        } else {
            // The decoder's memory is all taken before the file is opened.
            EXPECT_EQ(failed.result, kLoadOutOfMemory);
            EXPECT_EQ(opens, 0);
            EXPECT_FALSE(failed.orderWritten);
            EXPECT_FALSE(failed.paletteWritten);
        }
        if (point != "palette") {
            EXPECT_EQ(failed.rows, 0u);
        }
        EXPECT_EQ(closes, opens);
        EXPECT_TRUE(next.sameRows(reference)) << "the thread's next decode";
        EXPECT_EQ(platform::memLiveBlocks(), baseline) << "blocks left after the detach";
        EXPECT_EQ(ctxLiveCount(), 0);
        table.push_back({"allocation " + std::to_string(at) + " " + point,
                         "result " + std::to_string(failed.result) + ", opened " +
                             std::to_string(opens) + ", closed " + std::to_string(closes) +
                             ", next call " + (next.sameRows(reference) ? "ok" : "WRONG")});
    }
    printTable(("allocation faults, " + name).c_str(), table);
}

INSTANTIATE_TEST_SUITE_P(Vectors, AllocationFaults,
                         ::testing::Values(AllocationCase{"img-text-page"},
                                           AllocationCase{"stop-in-second-row"}),
                         [](const auto& param) {
                             std::string n = param.param.vector;
                             for (char& c : n) {
                                 if (c == '-') c = '_';
                             }
                             return n;
                         });

// A host block that forwards to a MemoryFile, records every call in order and
// can make the close or the seek fail (the MemoryFile fails opens and reads).
struct RecordingIo {
    MemoryFile* file;
    std::vector<std::string> calls;
    std::vector<std::size_t> readOffsets;  // the file position at each read
    bool failClose = false;
    bool failSeek = false;
    HostWord block[HostIoBlock::words] = {};

    explicit RecordingIo(MemoryFile& f);
    HostWord inner() const { return file->block[HostIoBlock::userData]; }
    template <typename Callback>
    Callback callback(std::size_t word) const {
        return reinterpret_cast<Callback>(file->block[word]);
    }
};

RecordingIo* recorder(HostWord userData) {
    return wordAsPointer<RecordingIo>(userData);
}

std::int32_t QUIB_CALL recordOpen(HostWord name, HostWord flags, HostWord mode, HostWord ud) {
    RecordingIo* r = recorder(ud);
    r->calls.push_back("open");
    return r->callback<OpenCallback>(HostIoBlock::open)(name, flags, mode, r->inner());
}

std::int32_t QUIB_CALL recordRead(HostWord handle, HostWord buffer, HostWord count, HostWord ud) {
    RecordingIo* r = recorder(ud);
    r->calls.push_back("read " + std::to_string(wordAsUint32(count)) + " at " +
                       std::to_string(r->file->position));
    r->readOffsets.push_back(r->file->position);
    return r->callback<ReadCallback>(HostIoBlock::read)(handle, buffer, count, r->inner());
}

std::int32_t QUIB_CALL recordSeek(HostWord handle, HostWord distance, HostWord origin,
                                  HostWord ud) {
    RecordingIo* r = recorder(ud);
    r->calls.push_back("seek");
    if (r->failSeek) return -1;
    return r->callback<SeekCallback>(HostIoBlock::seek)(handle, distance, origin, r->inner());
}

std::int32_t QUIB_CALL recordClose(HostWord handle, HostWord ud) {
    RecordingIo* r = recorder(ud);
    r->calls.push_back("close");
    const std::int32_t closed = r->callback<CloseCallback>(HostIoBlock::close)(handle, r->inner());
    return r->failClose ? -1 : closed;
}

RecordingIo::RecordingIo(MemoryFile& f) : file(&f) {
    block[HostIoBlock::open] = pointerWord(&recordOpen);
    block[HostIoBlock::read] = pointerWord(&recordRead);
    block[HostIoBlock::seek] = pointerWord(&recordSeek);
    block[HostIoBlock::close] = pointerWord(&recordClose);
    block[HostIoBlock::userData] = pointerWord(this);
}

struct IoCase {
    const char* vector;
    // The host's reads give at most this many bytes; the header's reads of 4,
    // 18 and 2 bytes are not retried, so 18 is the least a host can serve.
    std::int32_t maxRead;
};

class IoFaults : public ::testing::TestWithParam<IoCase> {};

TEST_P(IoFaults, EachFailedCallEndsTheDecodeAsItsPlaceRequires) {
    const IoCase c = GetParam();
    const Bytes data = quibtest::readVector(c.vector);
    ASSERT_FALSE(data.empty());
    const LoadSizes sizes = quibtest::sizesOf(data);

    detachEverything();
    const long baseline = platform::memLiveBlocks();
    DllMain(nullptr, 1, nullptr);
    LoadResult reference;
    std::vector<std::string> calls;
    std::vector<std::size_t> offsets;
    onNewThread([&] {
        MemoryFile file(data);
        file.maxRead = c.maxRead;
        RecordingIo io(file);
        reference = quibtest::runLoad(kHostName, sizes, io.block);
        calls = io.calls;
        offsets = io.readOffsets;
    });
    ASSERT_GE(calls.size(), 5u);
    ASSERT_EQ(calls.front(), "open");
    ASSERT_EQ(calls.back(), "close");

    std::vector<Row> table;
    int readIndex = -1;
    for (std::size_t at = 0; at < calls.size(); ++at) {
        const std::string& call = calls[at];
        if (call.starts_with("read")) ++readIndex;
        SCOPED_TRACE(call);
        LoadResult failed, expected, next;
        int opens = 0, closes = 0;
        onNewThread([&] {
            MemoryFile file(data);
            file.maxRead = c.maxRead;
            RecordingIo io(file);
            if (call == "open") file.failOpen = 1;
            if (call == "close") io.failClose = true;
            if (readIndex >= 0 && call.starts_with("read")) file.failReadAt = readIndex;
            failed = quibtest::runLoad(kHostName, sizes, io.block);
            opens = file.opens;
            closes = file.closes;

            if (call == "close") {
                expected = reference;
            } else if (call.starts_with("read") && readIndex >= 3) {
                // A failed refill is the end of the data: the decode goes as
                // it goes for the file cut where that read began.
                const auto cut =
                    static_cast<std::ptrdiff_t>(offsets[static_cast<std::size_t>(readIndex)]);
                MemoryFile shorter(Bytes(data.begin(), data.begin() + cut));
                shorter.maxRead = c.maxRead;
                expected = quibtest::runLoad(kHostName, sizes, shorter.hostIo());
            }
            MemoryFile again(data);
            again.maxRead = c.maxRead;
            next = quibtest::runLoad(kHostName, sizes, again.hostIo());
        });

        if (call == "open") {
            EXPECT_EQ(failed.result, kLoadOpenFailed);
            EXPECT_EQ(closes, 0);
            EXPECT_FALSE(failed.orderWritten);
        } else if (call.starts_with("read") && readIndex < 3) {
            EXPECT_EQ(failed.result, kLoadShortHeader);
            EXPECT_EQ(closes, 1);
            EXPECT_FALSE(failed.orderWritten);
            EXPECT_FALSE(failed.paletteWritten);
        } else {
            EXPECT_TRUE(failed.sameRows(expected))
                << "result " << failed.result << " with " << failed.rows << " rows, expected "
                << expected.result << " with " << expected.rows;
            EXPECT_EQ(closes, 1);
        }
        EXPECT_EQ(opens, 1);
        EXPECT_TRUE(next.sameRows(reference)) << "the thread's next decode";
        table.push_back({std::to_string(at) + " " + call,
                         "result " + std::to_string(failed.result) + " after " +
                             std::to_string(failed.rows) + " rows, closed " +
                             std::to_string(closes) + ", next call " +
                             (next.sameRows(reference) ? "ok" : "WRONG")});
    }
    DllMain(nullptr, 0, nullptr);
    EXPECT_EQ(platform::memLiveBlocks(), baseline);
    EXPECT_EQ(ctxLiveCount(), 0);
    printTable(
        ("I/O faults, " + std::string(c.vector) + ", reads of at most " + std::to_string(c.maxRead))
            .c_str(),
        table);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, IoFaults,
    ::testing::Values(IoCase{"img-text-page", 0x7FFFFFFF}, IoCase{"img-text-page", 100},
                      IoCase{"stop-in-second-row", 0x7FFFFFFF}, IoCase{"rand-repeat-counts", 20}),
    [](const auto& param) {
        std::string n =
            std::string(param.param.vector) + "_" +
            (param.param.maxRead == 0x7FFFFFFF ? std::string("whole_reads")
                                               : "reads_of_" + std::to_string(param.param.maxRead));
        for (char& c : n) {
            if (c == '-') c = '_';
        }
        return n;
    });

// fltInfo: the thread's context, the seek and the read.
TEST(InfoFaults, EachFailureGivesZeroOrNoHarm) {
    const Bytes data = quibtest::readVector("img-text-page");
    ASSERT_FALSE(data.empty());
    // A handle word that is no open file of the process, should the default
    // callbacks ever get it.
    const HostWord handle = 0x7FFFFFF0;
    detachEverything();
    const long baseline = platform::memLiveBlocks();
    std::vector<Row> table;
    const char* points[] = {"context list", "context", "registry entry", "seek", "read"};
    for (const char* point : points) {
        SCOPED_TRACE(point);
        const std::string p = point;
        quibtest::InfoResult failed, next;
        int reads = 0;
        DllMain(nullptr, 1, nullptr);
        onNewThread([&] {
            MemoryFile file(data);
            RecordingIo io(file);
            if (p == "seek") {
                io.failSeek = true;
                file.position = 0;  // where the host's own open left it
            }
            if (p == "read") file.failReadAt = 0;
            {
                AllocationFailer failer(p == "context list"     ? 0
                                        : p == "context"        ? 1
                                        : p == "registry entry" ? 2
                                                                : -1);
                failed = quibtest::runInfo(handle, io.block);
            }
            reads = file.reads;
            MemoryFile again(data);
            next = quibtest::runInfo(handle, again.hostIo());
        });
        DllMain(nullptr, 0, nullptr);
        if (p == "seek") {
            // The seek's result is not looked at; the file was at its start.
            EXPECT_EQ(failed.result, 1);
        } else if (p == "read") {
            EXPECT_EQ(failed.result, 0);
        } else {
            // No host block installed: 0 at once, with no read of the handle.
            EXPECT_EQ(failed.result, 0);
            EXPECT_EQ(reads, 0);
        }
        EXPECT_EQ(next.result, 1);
        EXPECT_EQ(next.width, 400u);
        EXPECT_EQ(platform::memLiveBlocks(), baseline);
        table.push_back({p, "result " + std::to_string(failed.result) + ", next call " +
                                (next.result == 1 ? "ok" : "WRONG")});
    }
    printTable("fltInfo faults", table);
}

}  // namespace
