// An allocation hook for tests: fails a chosen allocation of memory::allocate
// and counts what it sees, so that a test can walk every allocation point of
// an operation and bound what the operation allocates.
#pragma once

#include <atomic>
#include <cstddef>

namespace quibtest {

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

}  // namespace quibtest
