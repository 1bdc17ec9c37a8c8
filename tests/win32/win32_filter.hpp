// The filter DLL as a host meets it: loaded by file name, its entry points
// found by ordinal (100 fltInfo, 101 fltLoad), as the imaging hosts find them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>

#include "host/host_records.hpp"
#include "win32_check.hpp"

namespace quib::test {
using namespace quib::core;

using EntryPoint = std::int32_t(QUIB_CALL*)(quib::core::HostWord* request);

struct Filter {
    HMODULE module = nullptr;  // null for a filter linked into the program
    EntryPoint info = nullptr;
    EntryPoint load = nullptr;
};

inline FARPROC byOrdinal(HMODULE module, WORD ordinal) {
    return GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
}

inline EntryPoint entry(FARPROC proc) {
    return reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(proc));
}

// Memory from the top of the address space (MEM_TOP_DOWN), above 4 GB in a
// 64-bit process as a large host's heap is, so that a pointer the filter cuts
// to 32 bits misses; under wine64 the stack and the C heap lie below 4 GB.
template <typename T>
struct TopDownAllocator {
    using value_type = T;
    TopDownAllocator() = default;
    template <typename U>
    TopDownAllocator(const TopDownAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* memory = VirtualAlloc(nullptr, n * sizeof(T), MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN,
                                    PAGE_READWRITE);
        if (memory == nullptr) throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* p, std::size_t) { VirtualFree(p, 0, MEM_RELEASE); }
    template <typename U>
    bool operator==(const TopDownAllocator<U>&) const {
        return true;
    }
};

// Loads LIBRARY and finds both entry points; false, with the checks failed,
// when either is missing.
inline bool loadFilter(const char* library, Filter& filter) {
    filter.module = LoadLibraryA(library);
    if (!CHECK(filter.module != nullptr)) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", library, GetLastError());
        return false;
    }
    filter.info = entry(byOrdinal(filter.module, 100));
    filter.load = entry(byOrdinal(filter.module, 101));
    return CHECK(filter.info != nullptr) && CHECK(filter.load != nullptr);
}

}  // namespace quib::test
