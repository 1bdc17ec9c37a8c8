/*
 * Wraps calloc and free with a hook that can refuse a request and an atomic count of live blocks,
 * which refused or failed requests and null frees leave alone.
 */
#include "core/memory.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace quib::core::memory {

namespace {
std::atomic<AllocHook> allocHook{nullptr};
std::atomic<std::int32_t> liveCount{0};
}  // namespace

void* allocate(std::size_t size) {
    // Loaded once, so a concurrent setAllocHook cannot make it null between the test and the call.
    AllocHook hook = allocHook.load(std::memory_order_acquire);
    if (hook != nullptr && !hook(size)) return nullptr;
    // calloc: zero-filled, and it checks count times size itself.
    void* block = std::calloc(1, size == 0 ? 1 : size);
    if (block != nullptr) liveCount.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void free(void* block) {
    if (block != nullptr) liveCount.fetch_sub(1, std::memory_order_relaxed);
    std::free(block);
}

void setAllocHook(AllocHook hook) {
    allocHook.store(hook, std::memory_order_release);
}

std::int32_t liveBlocks() {
    return liveCount.load(std::memory_order_relaxed);
}

}  // namespace quib::core::memory
