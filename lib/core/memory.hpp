// Heap allocation for the whole core, in one place so that tests can make any
// single allocation fail and count what is still live.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quib::core::memory {

// Zero-filled block of size bytes, or null. Never throws.
void* allocate(std::size_t size);
// Frees a block from allocate; null is allowed.
void free(void* block);

// A test hook consulted before every allocation: returning false makes that
// allocation fail. Null (the default) lets every allocation through.
using AllocHook = bool (*)(std::size_t size);
void setAllocHook(AllocHook hook);

// Blocks from allocate not yet given to free, so that tests can see leaks.
std::int32_t liveBlocks();

}  // namespace quib::core::memory
