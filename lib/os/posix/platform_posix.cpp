// POSIX implementation of the platform layer.
//
// The default callbacks map the filter's open flags and mode onto open(2) the
// way the Windows build maps them onto CreateFileA:
//   flags & 3: 0 read only, 1 write only, 2 or 3 read and write;
//   flags 0x100: create or truncate (CREATE_ALWAYS); else 0x200: truncate an
//   existing file (TRUNCATE_EXISTING); neither: open an existing file;
//   a file created with read-only access gets the read-only attribute, which
//   on POSIX is a file mode without write permission (0444, else 0666, both
//   less the umask).
// The mode argument only selects share modes on Windows; POSIX has no
// mandatory sharing, so it has no effect here. Other flag bits (the 0x8000 of
// the decode driver) have no effect either.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "core/memory.hpp"
#include "os/platform.hpp"

namespace quib::core::os {

std::uint32_t currentThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

namespace {

// A slot belongs to the generation in which it was stored; resetThreadSlots
// starts a new one, which makes every older slot read null.
std::atomic<std::uint32_t> slotGeneration{1};

struct Slot {
    void* value;
    std::uint32_t generation;
};
thread_local Slot slot{nullptr, 0};

// Constructed, and so registered for the thread's exit, on a thread's first
// non-null store only: a thread that never used the filter has nothing to run.
struct ExitHook {
    void (*atExit)() = nullptr;
    ~ExitHook() {
        if (atExit != nullptr && threadSlot() != nullptr) atExit();
    }
};
thread_local ExitHook exitHook;

}  // namespace

void* threadSlot() {
    return slot.generation == slotGeneration.load(std::memory_order_acquire) ? slot.value : nullptr;
}

bool setThreadSlot(void* value, void (*atExit)()) {
    slot = Slot{value, slotGeneration.load(std::memory_order_acquire)};
    if (value != nullptr && atExit != nullptr) exitHook.atExit = atExit;
    return true;
}

void resetThreadSlots() {
    slotGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::int32_t interlockedIncrement(LockWord* word) {
    return std::atomic_ref<LockWord>(*word).fetch_add(1, std::memory_order_seq_cst) + 1;
}

std::int32_t interlockedDecrement(LockWord* word) {
    return std::atomic_ref<LockWord>(*word).fetch_sub(1, std::memory_order_seq_cst) - 1;
}

void yieldThread() {
    ::sched_yield();
}

void copyName(char* destination, const char* source) {
    // The callers copy constant names into fields sized for them.
    // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy)
    std::strcpy(destination, source);
}

namespace {
constexpr std::uint32_t kFlagCreate = 0x100;
constexpr std::uint32_t kFlagTruncate = 0x200;

int fileDescriptor(HostWord handle) {
    return wordAsInt32(handle);
}
}  // namespace

std::int32_t QUIB_CALL defaults::open(HostWord name, HostWord flags, HostWord /*mode*/,
                                      HostWord /*userData*/) {
    const char* path = wordAsPointer<const char>(name);
    if (path == nullptr) return -1;
    const std::uint32_t f = wordAsUint32(flags);
    int oflags = O_CLOEXEC;
    switch (f & 3) {
        case 0:
            oflags |= O_RDONLY;
            break;
        case 1:
            oflags |= O_WRONLY;
            break;
        default:
            oflags |= O_RDWR;
            break;
    }
    if ((f & kFlagCreate) != 0) {
        oflags |= O_CREAT | O_TRUNC;
    } else if ((f & kFlagTruncate) != 0) {
        // Truncating needs write access, as on Windows.
        if ((f & 3) == 0) return -1;
        oflags |= O_TRUNC;
    }
    const mode_t createMode = (f & 3) == 0 ? 0444 : 0666;
    int fd;
    do {
        fd = ::open(path, oflags, createMode);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : fd;
}

std::int32_t QUIB_CALL defaults::read(HostWord handle, HostWord buffer, HostWord count,
                                      HostWord /*userData*/) {
    const std::int32_t n = wordAsInt32(count);
    if (n < 0) return -1;
    ssize_t got;
    do {
        got = ::read(fileDescriptor(handle), wordAsPointer<void>(buffer), static_cast<size_t>(n));
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<std::int32_t>(got);
}

std::int32_t QUIB_CALL defaults::write(HostWord handle, HostWord buffer, HostWord count,
                                       HostWord /*userData*/) {
    const int fd = fileDescriptor(handle);
    const std::int32_t n = wordAsInt32(count);
    if (n == 0) {
        // Truncate at the current position; the result is not looked at.
        const off_t here = ::lseek(fd, 0, SEEK_CUR);
        if (here >= 0) (void)::ftruncate(fd, here);
        return 0;
    }
    if (n < 0) return -1;
    ssize_t put;
    do {
        put = ::write(fd, wordAsPointer<const void>(buffer), static_cast<size_t>(n));
    } while (put < 0 && errno == EINTR);
    return put < 0 ? -1 : static_cast<std::int32_t>(put);
}

std::int32_t QUIB_CALL defaults::seek(HostWord handle, HostWord distance, HostWord origin,
                                      HostWord /*userData*/) {
    int whence;
    switch (wordAsUint32(origin)) {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        default:
            whence = SEEK_END;
            break;  // every other origin, as FILE_END
    }
    const off_t at = ::lseek(fileDescriptor(handle), wordAsInt32(distance), whence);
    if (at < 0 || at > INT32_MAX) return -1;
    return static_cast<std::int32_t>(at);
}

std::int32_t QUIB_CALL defaults::close(HostWord handle, HostWord /*userData*/) {
    return ::close(fileDescriptor(handle)) == 0 ? 0 : -1;
}

// A palette object of our own: the host reads it back with fltPaletteEntries and
// frees it with fltPaletteFree.
struct PosixPalette {
    std::uint16_t version;
    std::uint32_t count;
    PaletteEntry entries[1];  // count entries follow
};

HostWord palette::create(std::uint16_t version, std::uint32_t count, const PaletteEntry* entries) {
    const std::size_t bytes =
        offsetof(PosixPalette, entries) + sizeof(PaletteEntry) * (count == 0 ? 1 : count);
    auto* palette = static_cast<PosixPalette*>(memory::allocate(bytes));
    if (palette == nullptr) return 0;
    palette->version = version;
    palette->count = count;
    if (count != 0) std::memcpy(palette->entries, entries, sizeof(PaletteEntry) * count);
    return pointerWord(palette);
}

std::uint32_t palette::entries(HostWord handle, PaletteEntry* out, std::uint32_t max) {
    const auto* palette = wordAsPointer<const PosixPalette>(handle);
    if (palette == nullptr) return 0;
    const std::uint32_t n = palette->count < max ? palette->count : max;
    if (out != nullptr && n != 0) std::memcpy(out, palette->entries, sizeof(PaletteEntry) * n);
    return palette->count;
}

void palette::release(HostWord handle) {
    memory::free(wordAsPointer<void>(handle));
}

}  // namespace quib::core::os
