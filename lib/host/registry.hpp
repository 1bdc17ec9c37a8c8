// Process-wide registry of per-thread values: a chain of lists, newest first,
// each holding at most one entry per thread id. One spin lock guards the chain
// and everything in it; the release functions of a removed list run after it
// is unlinked, outside the lock (see destroyList).
#pragma once

#include <cstdint>

#include "os/platform.hpp"

namespace quib::core {

struct ThreadEntry {
    ThreadEntry* previous;
    ThreadEntry* next;
    void* value;
    std::uint32_t threadId;
};

using ReleaseFunction = void (*)(void* value);

struct ThreadList {
    ThreadList* previous;
    ThreadList* next;
    ThreadEntry* first;
    ReleaseFunction release;
};

// A list handle is the address of its ThreadList; all bits set means no list.
using ListHandle = std::uintptr_t;
inline constexpr ListHandle kNoList = ~ListHandle{0};

// A spin lock on a plain word: taken when an increment gives 1, otherwise the
// increment is undone, the thread yields and tries again. Not re-entrant.
void spinLockTake(os::LockWord* lock);
void spinLockRelease(os::LockWord* lock);

namespace registry {

ListHandle createList(ReleaseFunction release);
std::int32_t removeList(ListHandle handle);
// Sets the calling thread's value; an earlier value is replaced, not released.
std::int32_t setValue(ListHandle handle, void* value);
void* getValue(ListHandle handle);
// Removes the calling thread's entry and gives its value (not released); null
// when there is none.
void* takeValue(ListHandle handle);
// Entries of every list, for tests and for checking that threads leave none.
std::int32_t entryCount();

// Unlinks every list at once, so that no thread reaches them any more, and
// gives the chain; destroyLists then releases it, outside any lock of the
// release functions' (see destroyList).
ThreadList* unlinkAll();
void destroyLists(ThreadList* chain);

}  // namespace registry

}  // namespace quib::core
