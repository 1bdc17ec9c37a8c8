// The host interface's word and calling conventions, which the platform's
// default file callbacks follow too.
#pragma once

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

namespace quib::core {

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
inline std::uint32_t wordAsUint32(HostWord word) {
    return static_cast<std::uint32_t>(word);
}
template <typename T>
inline T* wordAsPointer(HostWord word) {
    return reinterpret_cast<T*>(word);
}
template <typename T>
inline HostWord pointerWord(T* pointer) {
    return reinterpret_cast<HostWord>(pointer);
}

}  // namespace quib::core
