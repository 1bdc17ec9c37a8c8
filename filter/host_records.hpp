// The host's side of the filter boundary: word arrays addressed by index, the
// calling convention of the entry points and callbacks, and the callback types.
//
// A host word is 32 bits in the 32-bit Windows build and pointer-sized in a
// 64-bit build, with the same indices either way, so pointers and handles fit.
// Every index the filter uses is named here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

// Calling convention of the entry points and of every host callback. cdecl by
// default; a build for hosts that call with stdcall defines QUIB_USE_STDCALL.
// Only 32-bit x86 Windows distinguishes the two.
#if defined(_WIN32) && !defined(_WIN64) && defined(QUIB_USE_STDCALL)
#define QUIB_CALL __stdcall
#elif defined(_WIN32) && !defined(_WIN64)
#define QUIB_CALL __cdecl
#else
#define QUIB_CALL
#endif

// The system's own convention for DllMain.
#if defined(_WIN32) && !defined(_WIN64)
#define QUIB_SYSTEM_CALL __stdcall
#else
#define QUIB_SYSTEM_CALL
#endif

namespace quib {

using HostWord = std::uintptr_t;

// Callback results are signed 32-bit on every build; arguments are one word each.
using OpenCallback = std::int32_t(QUIB_CALL*)(HostWord name, HostWord flags, HostWord mode,
                                              HostWord userData);
using ReadCallback = std::int32_t(QUIB_CALL*)(HostWord handle, HostWord buffer, HostWord count,
                                              HostWord userData);
using WriteCallback = std::int32_t(QUIB_CALL*)(HostWord handle, HostWord buffer, HostWord count,
                                               HostWord userData);
using SeekCallback = std::int32_t(QUIB_CALL*)(HostWord handle, HostWord distance, HostWord origin,
                                              HostWord userData);
using CloseCallback = std::int32_t(QUIB_CALL*)(HostWord handle, HostWord userData);
using RowCallback = std::int32_t(QUIB_CALL*)(HostWord bitmap, HostWord info, HostWord row,
                                             HostWord flags, HostWord rowIndex, HostWord rowCount,
                                             HostWord callbackData);

// A callback's handle argument is the 32-bit value that the open callback gave
// (or the host's own handle word); this is how a signed result travels as a word.
inline HostWord handleWord(std::int32_t handle) {
    return static_cast<HostWord>(static_cast<std::intptr_t>(handle));
}
// A word that carries a 32-bit value (a count, a signed distance, a handle).
inline std::int32_t wordAsInt32(HostWord word) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word));
}
inline std::uint32_t wordAsUint32(HostWord word) { return static_cast<std::uint32_t>(word); }
template <typename T>
inline T* wordAsPointer(HostWord word) {
    return reinterpret_cast<T*>(word);
}
template <typename T>
inline HostWord pointerWord(T* pointer) {
    return reinterpret_cast<HostWord>(pointer);
}

// Parameter block of fltInfo.
struct InfoRequest {
    static constexpr std::size_t file = 1;
    static constexpr std::size_t info = 2;
    static constexpr std::size_t hostIo = 23;
    static constexpr std::size_t words = 24;
};

// The record that fltInfo fills for an accepted file.
struct FileInfo {
    static constexpr std::size_t format = 0;
    static constexpr std::size_t width = 5;
    static constexpr std::size_t height = 6;
    static constexpr std::size_t bitsPerPixel = 7;
    static constexpr std::size_t imageSize = 9;
    static constexpr std::size_t compression = 10;  // 20-byte text field from here on
    static constexpr std::size_t compressionBytes = 20;
    static constexpr std::size_t order = 15;
    static constexpr std::size_t hostZero = 16;  // written 0; its meaning is the host's
    static constexpr std::size_t hostOne = 17;   // written 1; its meaning is the host's
    static constexpr std::size_t words = 18;
};

// The host's I/O block; word 0 is the host's own and never read.
struct HostIoBlock {
    static constexpr std::size_t open = 1;
    static constexpr std::size_t read = 2;
    static constexpr std::size_t write = 3;
    static constexpr std::size_t seek = 4;
    static constexpr std::size_t close = 5;
    static constexpr std::size_t userData = 6;
    static constexpr std::size_t hostWord1 = 7;
    static constexpr std::size_t hostWord2 = 8;
    static constexpr std::size_t hostWord3 = 9;
    static constexpr std::size_t copiedFirst = open;  // words open..hostWord3 are copied
    static constexpr std::size_t copiedCount = 9;
    static constexpr std::size_t words = 10;
};

// Parameter block of fltLoad.
struct LoadRequest {
    static constexpr std::size_t fileName = 0;
    static constexpr std::size_t loadInfo = 1;
    static constexpr std::size_t rowCallback = 2;
    static constexpr std::size_t callbackData = 3;
    static constexpr std::size_t targetBitmap = 23;
    static constexpr std::size_t hostIo = 44;
    static constexpr std::size_t words = 45;
};

// The host's description of the image, read and partly written by fltLoad.
struct LoadInfo {
    static constexpr std::size_t width = 2;
    static constexpr std::size_t height = 3;
    static constexpr std::size_t bytesPerLine = 5;
    static constexpr std::size_t paletteSize = 9;
    static constexpr std::size_t palette = 10;
    static constexpr std::size_t order = 11;
    static constexpr std::size_t words = 12;
};

// The host's bitmap descriptor; only its height is read.
struct TargetBitmap {
    static constexpr std::size_t height = 6;
    static constexpr std::size_t words = 7;
};

// Flags of a delivered row.
inline constexpr std::uint32_t kRowFlagsAlways = 3;
inline constexpr std::uint32_t kRowFlagFirst = 4;
inline constexpr std::uint32_t kRowFlagLastOfTarget = 8;

// Results of fltLoad.
inline constexpr std::int32_t kLoadComplete = 1;
inline constexpr std::int32_t kLoadStopped = 0;
inline constexpr std::int32_t kLoadOutOfMemory = -1;
inline constexpr std::int32_t kLoadShortHeader = -7;
inline constexpr std::int32_t kLoadBadRequest = -13;
inline constexpr std::int32_t kLoadOpenFailed = -14;

// The open request of the decode driver: read only, existing file, others may read.
inline constexpr std::uint32_t kOpenFlagsDecode = 0x8000;
inline constexpr std::uint32_t kOpenModeDecode = 0x100;

}  // namespace quib
