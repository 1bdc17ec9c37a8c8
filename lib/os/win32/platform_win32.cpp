// Windows implementation of the platform layer, on the Windows API alone.
//
// The default callbacks map the filter's open flags and mode onto CreateFileA:
//   flags & 3: 0 GENERIC_READ with FILE_ATTRIBUTE_READONLY; 1 GENERIC_WRITE,
//   2 or 3 GENERIC_READ | GENERIC_WRITE, both with FILE_ATTRIBUTE_NORMAL;
//   flags 0x100: CREATE_ALWAYS; else 0x200: TRUNCATE_EXISTING; else OPEN_EXISTING;
//   mode 0x100 and 0x80: FILE_SHARE_READ | FILE_SHARE_WRITE; 0x80 alone: no
//   sharing; 0x100 alone: FILE_SHARE_READ; neither: FILE_SHARE_READ (our
//   choice, see shareModeOf).
// Other flag and mode bits (the 0x8000 of the decode driver) have no effect.
// The attribute only matters when the file is created. The handle word is the
// HANDLE itself; INVALID_HANDLE_VALUE is the -1 of a failed open.
#include <windows.h>

#include <atomic>

#include "os/platform.hpp"

namespace quib::core::os {

std::uint32_t currentThreadId() {
    return static_cast<std::uint32_t>(::GetCurrentThreadId());
}

namespace {
// The TLS index of the slots, made on the first store. TlsAlloc gives every
// thread a null value in a new index, so freeing the index resets every slot.
std::atomic<DWORD> slotIndex{TLS_OUT_OF_INDEXES};
}  // namespace

void* threadSlot() {
    const DWORD index = slotIndex.load(std::memory_order_acquire);
    return index == TLS_OUT_OF_INDEXES ? nullptr : ::TlsGetValue(index);
}

bool setThreadSlot(void* value, void (* /*atExit*/)()) {
    DWORD index = slotIndex.load(std::memory_order_acquire);
    if (index == TLS_OUT_OF_INDEXES) {
        if (value == nullptr) return true;
        index = ::TlsAlloc();
        if (index == TLS_OUT_OF_INDEXES) return false;
        slotIndex.store(index, std::memory_order_release);
    }
    return ::TlsSetValue(index, value) != 0 || value == nullptr;
}

void resetThreadSlots() {
    const DWORD index = slotIndex.exchange(TLS_OUT_OF_INDEXES, std::memory_order_acq_rel);
    if (index != TLS_OUT_OF_INDEXES) ::TlsFree(index);
}

// LONG and LockWord are both 32-bit signed; the Interlocked functions are full
// barriers, so the spin lock built on them is sequentially consistent.
static_assert(sizeof(LONG) == sizeof(LockWord));

std::int32_t interlockedIncrement(LockWord* word) {
    return static_cast<std::int32_t>(
        ::InterlockedIncrement(reinterpret_cast<volatile LONG*>(word)));
}

std::int32_t interlockedDecrement(LockWord* word) {
    return static_cast<std::int32_t>(
        ::InterlockedDecrement(reinterpret_cast<volatile LONG*>(word)));
}

void yieldThread() {
    ::SwitchToThread();
}

void copyName(char* destination, const char* source) {
    ::lstrcpyA(destination, source);
}

namespace {

constexpr std::uint32_t kFlagAccessMask = 3;
constexpr std::uint32_t kFlagCreate = 0x100;
constexpr std::uint32_t kFlagTruncate = 0x200;
constexpr std::uint32_t kModeRead = 0x100;  // others may read
constexpr std::uint32_t kModeWrite = 0x80;  // others may write

// The word carries the 32-bit handle value; sign-extend it back, as a 32-bit
// handle value is widened on 64-bit Windows.
HANDLE fileHandle(HostWord handle) {
    return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(wordAsInt32(handle)));
}

DWORD accessOf(std::uint32_t flags) {
    switch (flags & kFlagAccessMask) {
        case 0:
            return GENERIC_READ;
        case 1:
            return GENERIC_WRITE;
        default:
            return GENERIC_READ | GENERIC_WRITE;
    }
}

DWORD attributesOf(std::uint32_t flags) {
    return (flags & kFlagAccessMask) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

DWORD dispositionOf(std::uint32_t flags) {
    if ((flags & kFlagCreate) != 0) return CREATE_ALWAYS;
    if ((flags & kFlagTruncate) != 0) return TRUNCATE_EXISTING;
    return OPEN_EXISTING;
}

DWORD shareModeOf(std::uint32_t mode) {
    const bool read = (mode & kModeRead) != 0;
    const bool write = (mode & kModeWrite) != 0;
    if (read && write) return FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (write) return 0;
    // 0x100 alone: others may read. With neither bit, FILE_SHARE_READ too: a
    // mode that grants nothing explicitly still lets other readers in (as the
    // filter's own read-only opens do) but keeps writers out while the file is
    // open.
    return FILE_SHARE_READ;
}

}  // namespace

std::int32_t QUIB_CALL defaults::open(HostWord name, HostWord flags, HostWord mode,
                                      HostWord /*userData*/) {
    const char* path = wordAsPointer<const char>(name);
    if (path == nullptr) return -1;
    const std::uint32_t f = wordAsUint32(flags);
    const HANDLE file = ::CreateFileA(path, accessOf(f), shareModeOf(wordAsUint32(mode)), nullptr,
                                      dispositionOf(f), attributesOf(f), nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    return static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(file));
}

std::int32_t QUIB_CALL defaults::read(HostWord handle, HostWord buffer, HostWord count,
                                      HostWord /*userData*/) {
    const std::int32_t n = wordAsInt32(count);
    if (n < 0) return -1;
    DWORD got = 0;
    if (!::ReadFile(fileHandle(handle), wordAsPointer<void>(buffer), static_cast<DWORD>(n), &got,
                    nullptr)) {
        return -1;
    }
    return static_cast<std::int32_t>(got);
}

std::int32_t QUIB_CALL defaults::write(HostWord handle, HostWord buffer, HostWord count,
                                       HostWord /*userData*/) {
    const std::int32_t n = wordAsInt32(count);
    if (n == 0) {
        // Truncate at the current position; the result is not looked at.
        (void)::SetEndOfFile(fileHandle(handle));
        return 0;
    }
    if (n < 0) return -1;
    DWORD put = 0;
    if (!::WriteFile(fileHandle(handle), wordAsPointer<const void>(buffer), static_cast<DWORD>(n),
                     &put, nullptr)) {
        return -1;
    }
    return static_cast<std::int32_t>(put);
}

std::int32_t QUIB_CALL defaults::seek(HostWord handle, HostWord distance, HostWord origin,
                                      HostWord /*userData*/) {
    DWORD method;
    switch (wordAsUint32(origin)) {
        case 0:
            method = FILE_BEGIN;
            break;
        case 1:
            method = FILE_CURRENT;
            break;
        default:
            method = FILE_END;
            break;  // every other origin
    }
    // No high word: the position is the low 32 bits, and a failure is
    // INVALID_SET_FILE_POINTER, which is -1.
    const DWORD at = ::SetFilePointer(fileHandle(handle), static_cast<LONG>(wordAsInt32(distance)),
                                      nullptr, method);
    return static_cast<std::int32_t>(at);
}

std::int32_t QUIB_CALL defaults::close(HostWord handle, HostWord /*userData*/) {
    return ::CloseHandle(fileHandle(handle)) ? 0 : -1;
}

HostWord palette::create(std::uint16_t version, std::uint32_t count, const PaletteEntry* entries) {
    // The decode driver never asks for more than 256 entries (palette::fromQuads).
    constexpr std::uint32_t kMaxEntries = 256;
    if (count > kMaxEntries) return 0;
    // LOGPALETTE declares one entry and the others follow it: a block of the
    // same layout with room for all of them.
    struct {
        WORD palVersion;
        WORD palNumEntries;
        PALETTEENTRY palPalEntry[kMaxEntries];
    } palette;
    static_assert(offsetof(decltype(palette), palNumEntries) ==
                  offsetof(LOGPALETTE, palNumEntries));
    static_assert(offsetof(decltype(palette), palPalEntry) == offsetof(LOGPALETTE, palPalEntry));
    palette.palVersion = version;
    palette.palNumEntries = static_cast<WORD>(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        palette.palPalEntry[i].peRed = entries[i].red;
        palette.palPalEntry[i].peGreen = entries[i].green;
        palette.palPalEntry[i].peBlue = entries[i].blue;
        palette.palPalEntry[i].peFlags = entries[i].flags;
    }
    const HPALETTE handle = ::CreatePalette(reinterpret_cast<const LOGPALETTE*>(&palette));
    return handle == nullptr ? 0 : pointerWord(handle);
}

}  // namespace quib::core::os
