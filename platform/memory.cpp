#include "platform/memory.hpp"

#include <atomic>
#include <cstdlib>

namespace quib::platform {

namespace {
std::atomic<AllocHook> allocHook{nullptr};
}  // namespace

void* memAlloc(std::size_t size) {
    AllocHook hook = allocHook.load(std::memory_order_acquire);
    if (hook != nullptr && !hook(size)) return nullptr;
    // calloc: zero-filled, and it checks count times size itself.
    return std::calloc(1, size == 0 ? 1 : size);
}

void memFree(void* block) { std::free(block); }

void setAllocHook(AllocHook hook) { allocHook.store(hook, std::memory_order_release); }

}  // namespace quib::platform
