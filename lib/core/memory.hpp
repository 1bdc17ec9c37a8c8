// Heap allocation for the whole core, in one place so that tests can make any
// single allocation fail and count what is still live.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::platform {

// Zero-filled block of size bytes, or null. Never throws.
void* memAlloc(std::size_t size);
// Frees a block from memAlloc; null is allowed.
void memFree(void* block);

// A test hook consulted before every allocation: returning false makes that
// allocation fail. Null (the default) lets every allocation through.
using AllocHook = bool (*)(std::size_t size);
void setAllocHook(AllocHook hook);

// Blocks from memAlloc not yet given to memFree, so that tests can see leaks.
std::int32_t memLiveBlocks();

}  // namespace quib::platform
