#include "host/thread_context.hpp"

#include <cstring>

#include "core/memory.hpp"
#include "os/platform.hpp"

namespace quib::core {

namespace {

std::int32_t processAttaches = 0;
// contextLock guards contextCount, contextList, every first store of a
// thread's slot and every change to a context; a thread reads its own
// context through its slot without it. The lock order is contextLock, then
// the registry's lock.
std::int32_t contextCount = 0;
os::LockWord contextLock = 0;
ListHandle contextList = kNoList;

class ContextGuard {
  public:
    ContextGuard() { spinLockTake(&contextLock); }
    ~ContextGuard() { spinLockRelease(&contextLock); }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;
};

ThreadContext* ownContext() {
    return static_cast<ThreadContext*>(os::threadSlot());
}

// The nine words of a new context: the default callbacks, userData 0 and the
// host words' defaults.
void storeDefaults(HostWord* words) {
    words[contextWord(HostIoBlock::kOpen)] = pointerWord(&os::defaults::open);
    words[contextWord(HostIoBlock::kRead)] = pointerWord(&os::defaults::read);
    words[contextWord(HostIoBlock::kWrite)] = pointerWord(&os::defaults::write);
    words[contextWord(HostIoBlock::kSeek)] = pointerWord(&os::defaults::seek);
    words[contextWord(HostIoBlock::kClose)] = pointerWord(&os::defaults::close);
    words[contextWord(HostIoBlock::kUserData)] = 0;
    words[contextWord(HostIoBlock::kHostWord1)] = 7;
    words[contextWord(HostIoBlock::kHostWord2)] = 150;
    words[contextWord(HostIoBlock::kHostWord3)] = 150;
}

// The calling thread's context, made with the defaults when it has none.
// Caller holds contextLock.
ThreadContext* ownOrNewContext() {
    if (ThreadContext* context = ownContext()) return context;
    if (contextList == kNoList) {
        contextList = registry::createList(&context::release);
        if (contextList == kNoList) return nullptr;
    }
    // An entry under this thread's id belongs to a thread that ended without
    // its detach (a Windows thread ended by TerminateThread): that thread is
    // gone, so its context is released and never handed to this one.
    if (void* stale = registry::takeValue(contextList)) {
        memory::free(stale);
        --contextCount;
    }
    auto* context = static_cast<ThreadContext*>(memory::allocate(sizeof(ThreadContext)));
    bool stored = context != nullptr && registry::setValue(contextList, context) != 0;
    if (stored && !os::setThreadSlot(context, &context::threadDetach)) {
        registry::takeValue(contextList);
        stored = false;
    }
    if (!stored) {
        memory::free(context);
        // A context list that holds no context is dropped again, so that a
        // failed first creation leaves the registry as it was. Other threads'
        // contexts are never discarded here, and an empty list calls no
        // release function, so the lock order is kept.
        if (contextCount == 0) {
            registry::removeList(contextList);
            contextList = kNoList;
        }
        return nullptr;
    }
    storeDefaults(context->words);
    ++contextCount;
    return context;
}

// The calling thread's context, created with the defaults on first use. Once
// made, it is found without a lock.
ThreadContext* contextForIo() {
    if (ThreadContext* context = ownContext()) return context;
    ContextGuard guard;
    return ownOrNewContext();
}

template <typename Callback>
Callback callbackOf(const ThreadContext* context, std::size_t blockWord) {
    return reinterpret_cast<Callback>(context->words[contextWord(blockWord)]);
}

HostWord userDataOf(const ThreadContext* context) {
    return context->words[contextWord(HostIoBlock::kUserData)];
}

}  // namespace

void context::release(void* context) {
    ContextGuard guard;
    memory::free(context);
    --contextCount;
}

void context::threadDetach() {
    ContextGuard guard;
    ThreadContext* context = ownContext();
    if (context == nullptr) return;
    os::setThreadSlot(nullptr, nullptr);
    registry::takeValue(contextList);
    memory::free(context);
    --contextCount;
}

bool context::installHostIo(const HostWord* block) {
    if (block == nullptr) return true;
    ContextGuard guard;
    ThreadContext* context = ownOrNewContext();
    if (context == nullptr) return false;
    // Unconditional: a null callback in the block becomes a null callback here.
    std::memcpy(context->words, block + HostIoBlock::kCopiedFirst, sizeof(context->words));
    return true;
}

void context::copyHostIo(HostWord (&block)[HostIoBlock::kWords]) {
    block[0] = 0;
    ContextGuard guard;
    if (const ThreadContext* context = ownContext()) {
        std::memcpy(block + HostIoBlock::kCopiedFirst, context->words, sizeof(context->words));
        return;
    }
    storeDefaults(block + HostIoBlock::kCopiedFirst);
}

// A null callback word (a host block may carry one) gives -1 instead of a call.
std::int32_t context::open(const char* name, std::uint32_t flags, std::uint32_t mode) {
    const ThreadContext* context = contextForIo();
    if (context == nullptr) return -1;
    auto open = callbackOf<OpenCallback>(context, HostIoBlock::kOpen);
    if (open == nullptr) return -1;
    return open(pointerWord(name), flags, mode, userDataOf(context));
}

std::int32_t context::read(HostWord handle, void* buffer, std::int32_t count) {
    const ThreadContext* context = contextForIo();
    if (context == nullptr) return -1;
    auto read = callbackOf<ReadCallback>(context, HostIoBlock::kRead);
    if (read == nullptr) return -1;
    return read(handle, pointerWord(buffer), handleWord(count), userDataOf(context));
}

std::int32_t context::seek(HostWord handle, std::int32_t distance, std::int32_t origin) {
    const ThreadContext* context = contextForIo();
    if (context == nullptr) return -1;
    auto seek = callbackOf<SeekCallback>(context, HostIoBlock::kSeek);
    if (seek == nullptr) return -1;
    return seek(handle, handleWord(distance), handleWord(origin), userDataOf(context));
}

std::int32_t context::close(HostWord handle) {
    const ThreadContext* context = contextForIo();
    if (context == nullptr) return -1;
    auto close = callbackOf<CloseCallback>(context, HostIoBlock::kClose);
    if (close == nullptr) return -1;
    return close(handle, userDataOf(context));
}

void context::processAttach() {
    ++processAttaches;
}

// The last detach releases every context. The slots are reset and the lists
// unlinked under contextLock, so that a thread installing a block at the same
// time either finishes with its old context before it is released or makes a
// new one in a new list; the release itself runs without contextLock, since
// each release takes it.
void context::processDetach() {
    if (--processAttaches != 0) return;
    ThreadList* chain;
    {
        ContextGuard guard;
        os::resetThreadSlots();
        contextList = kNoList;
        chain = registry::unlinkAll();
    }
    registry::destroyLists(chain);
}

std::int32_t context::liveCount() {
    ContextGuard guard;
    return contextCount;
}

std::int32_t context::attachCount() {
    return processAttaches;
}

}  // namespace quib::core
