/*
 * Constructors load static counters before installing a hook that refuses an allocation by
 * returning false. Destructors clear the hook rather than restore an earlier one, so two objects
 * must not overlap.
 */
#include "allocation_failer.hpp"

#include "core/memory.hpp"

namespace quib::test {
using namespace quib::core;

std::atomic<int> AllocationFailer::countdown{-1};
std::atomic<int> AllocationFailer::seen{0};
std::atomic<std::size_t> AllocationFailer::bytes{0};
std::atomic<std::size_t> AllocationFailer::largest{0};

bool AllocationFailer::hook(std::size_t size) {
    seen.fetch_add(1);
    bytes.fetch_add(size);
    std::size_t was = largest.load();
    while (size > was && !largest.compare_exchange_weak(was, size)) {
    }
    // With failAt 2 the old values 2, 1, 0, -1 give true, true, false, true: just the third call
    // fails.
    return countdown.fetch_sub(1) != 0;
}

AllocationFailer::AllocationFailer(int failAt) {
    seen = 0;
    bytes = 0;
    largest = 0;
    countdown = failAt;
    quib::core::memory::setAllocHook(&hook);
}

AllocationFailer::~AllocationFailer() {
    quib::core::memory::setAllocHook(nullptr);
    countdown = -1;
}

std::atomic<int> AllocationsFailFrom::left{0};

bool AllocationsFailFrom::hook(std::size_t) {
    // Zero and below stay refused, so first 2 lets two calls through and no more.
    return left.fetch_sub(1) > 0;
}

AllocationsFailFrom::AllocationsFailFrom(int first) {
    left = first;
    quib::core::memory::setAllocHook(&hook);
}

AllocationsFailFrom::~AllocationsFailFrom() {
    quib::core::memory::setAllocHook(nullptr);
}

}  // namespace quib::test
