// The Windows host link: the filter DLL is loaded as a host loads it, with
// LoadLibraryA, and its entry points are found by ordinal (fltInfo 100,
// fltLoad 101). Default-callback handles are Windows file handles, and the
// palette is a GDI palette object.
#include <windows.h>

#include "host_link.hpp"

namespace quib::harness {

namespace {

constexpr WORD kOrdinalInfo = 100;
constexpr WORD kOrdinalLoad = 101;

std::string withError(const std::string& what, DWORD code) {
    return what + " (error " + std::to_string(code) + ")";
}

// quibflt.dll in the directory of this executable.
std::string besideExecutable() {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "quibflt.dll";
    std::string s(path, n);
    const std::size_t slash = s.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : s.substr(0, slash + 1)) + "quibflt.dll";
}

EntryPoint entryByOrdinal(HMODULE module, WORD ordinal) {
    const FARPROC proc = ::GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    // Through void (*)(): a function pointer cast that the compiler accepts as
    // deliberate. The convention of the pointer is the build's (QUIB_CALL).
    return reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

bool bindFilter(FilterApi& api, const std::string& library, std::string& error) {
    const std::string path = library.empty() ? besideExecutable() : library;
    // The module stays loaded for the life of the process, as a host keeps it.
    const HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = withError("cannot load " + path, ::GetLastError());
        return false;
    }
    api.info = entryByOrdinal(module, kOrdinalInfo);
    api.load = entryByOrdinal(module, kOrdinalLoad);
    if (api.info == nullptr || api.load == nullptr) {
        error = withError(path + " has no entry point at ordinal 100 or 101", ::GetLastError());
        return false;
    }
    return true;
}

bool openDefaultHandle(const std::string& path, HostWord& handle) {
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    handle = quib::core::handleWord(static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(file)));
    return true;
}

void closeDefaultHandle(HostWord handle) {
    ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(quib::core::wordAsInt32(handle))));
}

void* allocateHostMemory(std::size_t bytes) {
    return ::VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE);
}

void freeHostMemory(void* memory) {
    if (memory != nullptr) ::VirtualFree(memory, 0, MEM_RELEASE);
}

std::vector<std::array<std::uint8_t, 4>> readPalette(HostWord handle) {
    const auto palette = reinterpret_cast<HPALETTE>(handle);
    PALETTEENTRY entries[256];
    const UINT count = ::GetPaletteEntries(palette, 0, 256, entries);
    std::vector<std::array<std::uint8_t, 4>> quads;
    for (UINT i = 0; i < count; ++i) {
        // The system gives (red, green, blue, flags); hosts see (blue, green, red, reserved).
        quads.push_back(
            {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, entries[i].peFlags});
    }
    return quads;
}

void freePalette(HostWord handle) {
    ::DeleteObject(reinterpret_cast<HPALETTE>(handle));
}

}  // namespace quib::harness
