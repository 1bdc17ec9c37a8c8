// The calling thread's I/O callbacks. Every file access of the filter goes
// through context::open, read, seek and close, which call the callbacks held in
// the calling thread's ThreadContext.
#pragma once

#include <cstdint>

#include "host/host_records.hpp"
#include "host/registry.hpp"

namespace quib::core {

// The nine words stand in the order of HostIoBlock words 1 to 9, so that
// installing a block is one copy of nine consecutive words.
struct ThreadContext {
    HostWord words[HostIoBlock::kCopiedCount];
};

// Index of a HostIoBlock word within ThreadContext::words.
constexpr std::size_t contextWord(std::size_t blockWord) {
    return blockWord - HostIoBlock::kCopiedFirst;
}

namespace context {

// False when a block was given and could not be installed: the thread has no
// context and none could be made. The entry points then stop at once rather
// than let a first I/O call make a default context and hand the host's
// handle or file name to the default file callbacks.
bool installHostIo(const HostWord* block);
// Fills a HostIoBlock with the calling thread's nine words (the defaults when it
// has no context yet), so that a caller can put them back after installing its own.
void copyHostIo(HostWord (&block)[HostIoBlock::kWords]);
// The context list's release function: frees one context of the registry.
void release(void* context);
// Releases the calling thread's context and registry entry, when it has them:
// DllMain's thread detach, and on POSIX the thread-exit hook that a thread's
// first context registers. The thread's next call starts from the defaults.
void threadDetach();

// A thread without a context (none could be created) gets -1 from each of these.
std::int32_t open(const char* name, std::uint32_t flags, std::uint32_t mode);
std::int32_t read(HostWord handle, void* buffer, std::int32_t count);
std::int32_t seek(HostWord handle, std::int32_t distance, std::int32_t origin);
std::int32_t close(HostWord handle);

// Process attach and detach, as DllMain reports them.
void processAttach();
void processDetach();

// For tests: the number of live contexts and process attaches.
std::int32_t liveCount();
std::int32_t attachCount();

}  // namespace context

}  // namespace quib::core
