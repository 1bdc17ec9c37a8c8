#include "host/thread_context.hpp"

#include <cstring>

#include "platform/memory.hpp"
#include "platform/platform.hpp"

namespace quib {

namespace {

std::int32_t attachCount = 0;
std::int32_t contextCount = 0;
platform::LockWord contextLock = 0;
// Read without contextLock by the I/O operations, so it is atomic.
std::atomic<ListHandle> contextList{kNoList};

class ContextGuard {
  public:
    ContextGuard() { spinLockTake(&contextLock); }
    ~ContextGuard() { spinLockRelease(&contextLock); }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;
};

ThreadContext* lookupContext() {
    const ListHandle list = contextList.load();
    if (list == kNoList) return nullptr;
    return static_cast<ThreadContext*>(regGetValue(list));
}

// The calling thread's context, created with the defaults on first use.
ThreadContext* contextForIo() {
    ThreadContext* context = lookupContext();
    if (context == nullptr && ctxCreate() != 0) context = lookupContext();
    return context;
}

// The nine words of a new context: the default callbacks, userData 0 and the
// host words' defaults.
void storeDefaults(HostWord* words) {
    words[contextWord(HostIoBlock::open)] = pointerWord(&platform::defOpen);
    words[contextWord(HostIoBlock::read)] = pointerWord(&platform::defRead);
    words[contextWord(HostIoBlock::write)] = pointerWord(&platform::defWrite);
    words[contextWord(HostIoBlock::seek)] = pointerWord(&platform::defSeek);
    words[contextWord(HostIoBlock::close)] = pointerWord(&platform::defClose);
    words[contextWord(HostIoBlock::userData)] = 0;
    words[contextWord(HostIoBlock::hostWord1)] = 7;
    words[contextWord(HostIoBlock::hostWord2)] = 150;
    words[contextWord(HostIoBlock::hostWord3)] = 150;
}

template <typename Callback>
Callback callbackOf(const ThreadContext* context, std::size_t blockWord) {
    return reinterpret_cast<Callback>(context->words[contextWord(blockWord)]);
}

HostWord userDataOf(const ThreadContext* context) {
    return context->words[contextWord(HostIoBlock::userData)];
}

}  // namespace

std::int32_t ctxCreate() {
    ContextGuard guard;
    if (contextList.load() == kNoList) {
        const ListHandle list = regCreateList(&ctxRelease);
        if (list == kNoList) return 0;
        contextList.store(list);
    }
    auto* context = static_cast<ThreadContext*>(platform::memAlloc(sizeof(ThreadContext)));
    if (context == nullptr || regSetValue(contextList.load(), context) == 0) {
        platform::memFree(context);
        // A context list that holds no context is dropped again, so that a
        // failed first creation leaves the registry as it was. Other threads'
        // contexts are never discarded here, and an empty list calls no
        // release function, so the lock order is kept.
        if (contextCount == 0) {
            regRemoveList(contextList.load());
            contextList.store(kNoList);
        }
        return 0;
    }
    storeDefaults(context->words);
    ++contextCount;
    return 1;
}

void ctxRelease(void* context) {
    ContextGuard guard;
    if (context != nullptr) platform::memFree(context);
    if (--contextCount == 0) contextList.store(kNoList);
}

bool ctxInstallHostIo(const HostWord* block) {
    if (block == nullptr) return true;
    spinLockTake(&contextLock);
    ThreadContext* context = lookupContext();
    if (context == nullptr) {
        spinLockRelease(&contextLock);
        if (ctxCreate() == 0) return false;
        spinLockTake(&contextLock);
        context = lookupContext();
        if (context == nullptr) {
            spinLockRelease(&contextLock);
            return false;
        }
    }
    // Unconditional: a null callback in the block becomes a null callback here.
    std::memcpy(context->words, block + HostIoBlock::copiedFirst, sizeof(context->words));
    spinLockRelease(&contextLock);
    return true;
}

void ctxCopyHostIo(HostWord (&block)[HostIoBlock::words]) {
    block[0] = 0;
    ContextGuard guard;
    if (const ThreadContext* context = lookupContext()) {
        std::memcpy(block + HostIoBlock::copiedFirst, context->words, sizeof(context->words));
        return;
    }
    storeDefaults(block + HostIoBlock::copiedFirst);
}

// A null callback word (a host block may carry one) gives -1 instead of a call.
std::int32_t ioOpen(const char* name, std::uint32_t flags, std::uint32_t mode) {
    const ThreadContext* context = contextForIo();
    if (context == nullptr) return -1;
    auto open = callbackOf<OpenCallback>(context, HostIoBlock::open);
    if (open == nullptr) return -1;
    return open(pointerWord(name), flags, mode, userDataOf(context));
}

std::int32_t ioRead(HostWord handle, void* buffer, std::int32_t count) {
    const ThreadContext* context = contextForIo();
    if (context == nullptr) return -1;
    auto read = callbackOf<ReadCallback>(context, HostIoBlock::read);
    if (read == nullptr) return -1;
    return read(handle, pointerWord(buffer), handleWord(count), userDataOf(context));
}

std::int32_t ioSeek(HostWord handle, std::int32_t distance, std::int32_t origin) {
    const ThreadContext* context = contextForIo();
    if (context == nullptr) return -1;
    auto seek = callbackOf<SeekCallback>(context, HostIoBlock::seek);
    if (seek == nullptr) return -1;
    return seek(handle, handleWord(distance), handleWord(origin), userDataOf(context));
}

std::int32_t ioClose(HostWord handle) {
    const ThreadContext* context = contextForIo();
    if (context == nullptr) return -1;
    auto close = callbackOf<CloseCallback>(context, HostIoBlock::close);
    if (close == nullptr) return -1;
    return close(handle, userDataOf(context));
}

void ctxProcessAttach() {
    ++attachCount;
}

void ctxProcessDetach() {
    if (--attachCount == 0) regDestroyAll();
}

std::int32_t ctxLiveCount() {
    ContextGuard guard;
    return contextCount;
}

std::int32_t ctxAttachCount() {
    return attachCount;
}

}  // namespace quib
