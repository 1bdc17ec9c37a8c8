// The registry of per-thread values: values per thread, released with their
// list, and out of memory.
#include <gtest/gtest.h>

#include <atomic>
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

// The release function receives only the value, so what it records has to live in a global. A test
// that uses it clears it first.
std::vector<void*> released;
void recordRelease(void* value) {
    released.push_back(value);
}

TEST(Registry, ValuesArePerThreadAndReleasedWithTheirList) {
    released.clear();
    // Only the addresses of these serve as values. recordRelease stores the pointer without
    // reading through it.
    int a = 0, b = 0, c = 0;
    const ListHandle list = registry::createList(&recordRelease);
    ASSERT_NE(list, kNoList);
    EXPECT_NE(list, 0u);
    // A thread with no value yet reads null, just as an invalid handle does; only setValue's
    // result, 1 or 0, tells the two apart.
    EXPECT_EQ(registry::getValue(list), nullptr);
    EXPECT_EQ(registry::setValue(list, &a), 1);
    EXPECT_EQ(registry::getValue(list), &a);
    EXPECT_EQ(registry::setValue(list, &b), 1);  // replaces; the old value is not released
    EXPECT_EQ(registry::getValue(list), &b);
    // Joined at once, so the two threads never touch the registry or the test's variables at the
    // same time.
    std::thread([&] {
        EXPECT_EQ(registry::getValue(list), nullptr);
        EXPECT_EQ(registry::setValue(list, &c), 1);
        EXPECT_EQ(registry::getValue(list), &c);
    }).join();
    EXPECT_EQ(registry::getValue(list), &b);
    // &a has been replaced and the thread that set &c has ended, yet nothing is released: &c stays
    // with the list until removeList.
    EXPECT_TRUE(released.empty());

    const ListHandle other = registry::createList(nullptr);
    ASSERT_NE(other, kNoList);
    EXPECT_EQ(registry::getValue(other), nullptr);
    EXPECT_EQ(registry::setValue(other, &a), 1);
    EXPECT_EQ(registry::getValue(list), &b);

    EXPECT_EQ(registry::removeList(list), 1);
    // &a is missing because &b replaced it. Both sides are sorted, so the test does not depend on
    // the order of release.
    std::vector<void*> both{&b, &c};
    std::sort(released.begin(), released.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(released, both);
    // A removed list is no list.
    EXPECT_EQ(registry::getValue(list), nullptr);
    EXPECT_EQ(registry::setValue(list, &a), 0);
    EXPECT_EQ(registry::removeList(list), 0);

    // Removing the first list leaves this thread's value in the second one alone.
    EXPECT_EQ(registry::getValue(other), &a);
    EXPECT_EQ(registry::removeList(other), 1);  // no release function
}

TEST(Registry, NoListHandleAndUnknownAddressesAreNoList) {
    int value = 0;
    // The middle handle is a real address that createList never returned, so being non-zero is not
    // enough to be accepted.
    const ListHandle handles[] = {kNoList, pointerWord(&value), 0};
    for (ListHandle handle : handles) {
        EXPECT_EQ(registry::setValue(handle, &value), 0) << handle;
        EXPECT_EQ(registry::getValue(handle), nullptr) << handle;
        EXPECT_EQ(registry::removeList(handle), 0) << handle;
    }
}

TEST(Registry, OutOfMemoryGivesNoListOrNoEntry) {
    // Compared with the count at the end, not with zero, since blocks may already be live when the
    // test starts.
    const std::int32_t live = memory::liveBlocks();
    int a = 0, b = 0;
    {
        // With 0 the very first allocation fails. The inner block limits this to the one call.
        quib::test::AllocationFailer fail(0);
        EXPECT_EQ(registry::createList(nullptr), kNoList);
    }
    const ListHandle list = registry::createList(nullptr);
    ASSERT_NE(list, kNoList);
    {
        quib::test::AllocationFailer fail(0);
        EXPECT_EQ(registry::setValue(list, &a), 0);
    }
    // The failed setValue leaves no half-made entry, and the same call succeeds once memory is
    // available.
    EXPECT_EQ(registry::getValue(list), nullptr);
    EXPECT_EQ(registry::setValue(list, &a), 1);
    {
        quib::test::AllocationFailer fail(0);
        EXPECT_EQ(registry::setValue(list, &b), 1);  // a replacement allocates nothing
    }
    EXPECT_EQ(registry::getValue(list), &b);
    EXPECT_EQ(registry::removeList(list), 1);
    // Back at the starting count: the failed calls leaked nothing, and removeList freed the entry
    // along with the list.
    EXPECT_EQ(memory::liveBlocks(), live);
}

}  // namespace
