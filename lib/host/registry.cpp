#include "host/registry.hpp"

#include "core/memory.hpp"

namespace quib::core {

namespace {

os::LockWord registryLock = 0;
ThreadList* registryHead = nullptr;

class RegistryGuard {
  public:
    RegistryGuard() { spinLockTake(&registryLock); }
    ~RegistryGuard() { spinLockRelease(&registryLock); }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;
};

// Caller holds registryLock.
ThreadList* findList(ListHandle handle) {
    for (ThreadList* list = registryHead; list != nullptr; list = list->next) {
        if (reinterpret_cast<ListHandle>(list) == handle) return list;
    }
    return nullptr;
}

ThreadEntry* findEntry(ThreadList* list, std::uint32_t threadId) {
    for (ThreadEntry* entry = list->first; entry != nullptr; entry = entry->next) {
        if (entry->threadId == threadId) return entry;
    }
    return nullptr;
}

// Releases every entry of a list already unlinked from the chain, then the
// list. It runs without registryLock: a release function (the contexts')
// takes contextLock, and a thread holding contextLock may be waiting for
// registryLock, so holding it here could deadlock a detach against a thread
// still in the filter. Once unlinked, no other thread can reach the list.
void destroyList(ThreadList* list) {
    ThreadEntry* entry = list->first;
    while (entry != nullptr) {
        ThreadEntry* next = entry->next;
        if (list->release != nullptr) list->release(entry->value);
        memory::free(entry);
        entry = next;
    }
    memory::free(list);
}

}  // namespace

// A waiter that retried at once would keep the word above 0 for the others and,
// with more threads than processors, spin away the time slices that the holder
// needs to reach its release; so a failed try gives way before the next.
void spinLockTake(os::LockWord* lock) {
    while (os::interlockedIncrement(lock) != 1) {
        os::interlockedDecrement(lock);
        os::yieldThread();
    }
}

void spinLockRelease(os::LockWord* lock) {
    os::interlockedDecrement(lock);
}

ListHandle registry::createList(ReleaseFunction release) {
    RegistryGuard guard;
    auto* list = static_cast<ThreadList*>(memory::allocate(sizeof(ThreadList)));
    if (list == nullptr) return kNoList;
    list->release = release;
    list->next = registryHead;
    if (registryHead != nullptr) registryHead->previous = list;
    registryHead = list;
    return reinterpret_cast<ListHandle>(list);
}

std::int32_t registry::removeList(ListHandle handle) {
    ThreadList* list;
    {
        RegistryGuard guard;
        list = findList(handle);
        if (list == nullptr) return 0;
        if (list->previous != nullptr)
            list->previous->next = list->next;
        else
            registryHead = list->next;
        if (list->next != nullptr) list->next->previous = list->previous;
    }
    destroyList(list);
    return 1;
}

std::int32_t registry::setValue(ListHandle handle, void* value) {
    const std::uint32_t self = os::currentThreadId();  // a system call: outside the lock
    RegistryGuard guard;
    ThreadList* list = findList(handle);
    if (list == nullptr) return 0;
    if (ThreadEntry* entry = findEntry(list, self)) {
        entry->value = value;
        return 1;
    }
    auto* entry = static_cast<ThreadEntry*>(memory::allocate(sizeof(ThreadEntry)));
    if (entry == nullptr) return 0;
    entry->next = list->first;
    if (list->first != nullptr) list->first->previous = entry;
    list->first = entry;
    entry->threadId = self;
    entry->value = value;
    return 1;
}

void* registry::getValue(ListHandle handle) {
    const std::uint32_t self = os::currentThreadId();
    RegistryGuard guard;
    ThreadList* list = findList(handle);
    if (list == nullptr) return nullptr;
    ThreadEntry* entry = findEntry(list, self);
    return entry == nullptr ? nullptr : entry->value;
}

void* registry::takeValue(ListHandle handle) {
    const std::uint32_t self = os::currentThreadId();
    ThreadEntry* entry;
    {
        RegistryGuard guard;
        ThreadList* list = findList(handle);
        if (list == nullptr) return nullptr;
        entry = findEntry(list, self);
        if (entry == nullptr) return nullptr;
        if (entry->previous != nullptr)
            entry->previous->next = entry->next;
        else
            list->first = entry->next;
        if (entry->next != nullptr) entry->next->previous = entry->previous;
    }
    void* value = entry->value;
    memory::free(entry);
    return value;
}

std::int32_t registry::entryCount() {
    RegistryGuard guard;
    std::int32_t count = 0;
    for (ThreadList* list = registryHead; list != nullptr; list = list->next) {
        for (ThreadEntry* entry = list->first; entry != nullptr; entry = entry->next) ++count;
    }
    return count;
}

ThreadList* registry::unlinkAll() {
    RegistryGuard guard;
    ThreadList* chain = registryHead;
    registryHead = nullptr;
    return chain;
}

void registry::destroyLists(ThreadList* chain) {
    while (chain != nullptr) {
        ThreadList* next = chain->next;
        destroyList(chain);
        chain = next;
    }
}

}  // namespace quib::core
