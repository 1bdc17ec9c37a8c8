// What the filter needs from the operating system, and nothing more. Each
// platform directory (posix/, win32/) implements every declaration here; the
// rest of the code never calls the operating system itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/words.hpp"

namespace quib::core::os {

// Key of a thread's registry entries; unique among live threads only.
std::uint32_t currentThreadId();

// One pointer per thread, read and written by that thread without a lock: the
// thread's context. Null in a thread that never stored one.
void* threadSlot();
// Stores the calling thread's pointer; false when no slot could be made (a
// store of null always succeeds). On POSIX the first non-null value that a
// thread stores registers atExit: it runs on that thread when the thread ends
// while its pointer is still not null. On Windows DllMain's thread detach
// takes its place and atExit is not used. The callers serialize the first
// store of every thread with resetThreadSlots.
bool setThreadSlot(void* value, void (*atExit)());
// Every thread's pointer reads null from now on, as in a newly loaded library.
void resetThreadSlots();

// A spin-lock word. Increment and decrement are atomic and sequentially
// consistent, and give the new value.
using LockWord = std::int32_t;
std::int32_t interlockedIncrement(LockWord* word);
std::int32_t interlockedDecrement(LockWord* word);
// Lets another ready thread run: a spin lock's waiter gives way to the holder.
void yieldThread();

// Copies a NUL-terminated name, terminator included.
void copyName(char* destination, const char* source);

// The default I/O callbacks, used by a thread that never installed a host block.
// The handle word is the platform's own file handle.
namespace defaults {

std::int32_t QUIB_CALL open(HostWord name, HostWord flags, HostWord mode, HostWord userData);
std::int32_t QUIB_CALL read(HostWord handle, HostWord buffer, HostWord count, HostWord userData);
std::int32_t QUIB_CALL write(HostWord handle, HostWord buffer, HostWord count, HostWord userData);
std::int32_t QUIB_CALL seek(HostWord handle, HostWord distance, HostWord origin, HostWord userData);
std::int32_t QUIB_CALL close(HostWord handle, HostWord userData);

}  // namespace defaults

// One palette entry as the system's palette object takes it.
struct PaletteEntry {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    std::uint8_t flags;
};
inline constexpr std::uint16_t kPaletteVersion = 0x300;

namespace palette {

// Creates the system's palette object; 0 when it cannot. The handle belongs to
// the host from then on.
HostWord create(std::uint16_t version, std::uint32_t count, const PaletteEntry* entries);

#if !defined(_WIN32)
// Where there is no system palette object the handle is one of ours: these read
// it back (giving the entry count and copying up to max entries) and free it.
std::uint32_t entries(HostWord handle, PaletteEntry* out, std::uint32_t max);
void release(HostWord handle);
#endif

}  // namespace palette

}  // namespace quib::core::os
