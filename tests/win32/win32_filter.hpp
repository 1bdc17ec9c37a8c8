// The filter DLL as a host meets it: loaded by file name, its entry points
// found by ordinal (100 fltInfo, 101 fltLoad), as the imaging hosts find them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>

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
