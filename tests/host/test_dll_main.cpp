// DllMain's thread and process notifications: what each releases, and a
// detach that races threads installing their blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

TEST(DllMain, ThreadAttachDoesNothingAndThreadDetachReleasesTheCallersContext) {
    std::thread([] {
        MemoryFile file(headerFile({}));
        file.install();
        const std::int32_t attaches = context::attachCount();
        const std::int32_t contexts = context::liveCount();
        const std::int32_t entries = registry::entryCount();
        EXPECT_EQ(DllMain(nullptr, 2, nullptr), 1);
        EXPECT_EQ(context::attachCount(), attaches);
        EXPECT_EQ(context::liveCount(), contexts);
        EXPECT_EQ(context::open("any", 0, 0), 42);  // the installed block is still there
        EXPECT_EQ(file.opens, 1);

        EXPECT_EQ(DllMain(nullptr, 3, nullptr), 1);
        EXPECT_EQ(context::attachCount(), attaches);
        EXPECT_EQ(context::liveCount(), contexts - 1);
        EXPECT_EQ(registry::entryCount(), entries - 1);
        // A second detach, like that of a thread that never called, has nothing to release.
        EXPECT_EQ(DllMain(nullptr, 3, nullptr), 1);
        EXPECT_EQ(context::liveCount(), contexts - 1);
        // The next call starts from the defaults: the host's callbacks are gone.
        EXPECT_EQ(context::open("", 0, 0), -1);
        EXPECT_EQ(file.opens, 1);
        EXPECT_EQ(context::liveCount(), contexts);
    }).join();
}

// A detach while other threads are installing their blocks: the contexts'
// release takes contextLock, which an installing thread holds while it waits
// for registryLock. The release must not run under registryLock, or the two
// wait for each other for ever.
TEST(DllMain, DetachWhileThreadsInstallBlocksEnds) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&stop] {
            MemoryFile file(headerFile({}));
            while (!stop.load()) file.install();
        });
    }
    for (int round = 0; round < 200; ++round) {
        EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
        EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
    }
    stop = true;
    for (std::thread& w : workers) w.join();
    detachProcess();
}

}  // namespace
