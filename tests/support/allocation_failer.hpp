// An allocation hook for tests: fails a chosen allocation of memory::allocate
// and counts what it sees, so that a test can walk every allocation point of
// an operation and bound what the operation allocates.
#pragma once

#include <atomic>
#include <cstddef>

namespace quib::test {

// Makes the allocation numbered failAt (0-based, counted from construction)
// fail; a negative or out-of-reach failAt only counts. seen counts the
// allocations asked for, bytes adds up their sizes and largest keeps the
// largest.
struct AllocationFailer {
    static std::atomic<int> countdown;
    static std::atomic<int> seen;
    static std::atomic<std::size_t> bytes;
    static std::atomic<std::size_t> largest;
    static bool hook(std::size_t size);
    explicit AllocationFailer(int failAt);
    ~AllocationFailer();
};

// Makes every allocation from the numbered one on fail (0-based, counted from
// construction), until destruction.
struct AllocationsFailFrom {
    static std::atomic<int> left;
    static bool hook(std::size_t size);
    explicit AllocationsFailFrom(int first);
    ~AllocationsFailFrom();
    AllocationsFailFrom(const AllocationsFailFrom&) = delete;
    AllocationsFailFrom& operator=(const AllocationsFailFrom&) = delete;
};

}  // namespace quib::test
