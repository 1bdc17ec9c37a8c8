#include "new_watch.hpp"

#include <cstdlib>
#include <new>

namespace quib::test {

std::atomic<bool> NewWatch::on{false};
std::atomic<std::size_t> NewWatch::calls{0};
std::atomic<std::size_t> NewWatch::largest{0};

}  // namespace quib::test

namespace {

using quib::test::NewWatch;

void* watchedNew(std::size_t size) noexcept {
    if (NewWatch::on.load(std::memory_order_relaxed)) {
        NewWatch::calls.fetch_add(1, std::memory_order_relaxed);
        std::size_t was = NewWatch::largest.load();
        while (size > was && !NewWatch::largest.compare_exchange_weak(was, size)) {
        }
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every form of new and delete, so that none pairs with a sanitizer's own.
// Out of line, so that the compiler does not pair an inlined malloc with the
// free of another call site and warn of a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* p = watchedNew(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    if (void* p = watchedNew(size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return watchedNew(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return watchedNew(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
