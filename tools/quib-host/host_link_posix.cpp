// On Linux the harness uses the filter it is linked with, or with --library
// another build of it, loaded with dlopen as a host would.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "host/entry_points.hpp"
#include "host_link.hpp"

namespace quib::harness {

namespace {

using PaletteEntries = std::uint32_t(QUIB_CALL*)(HostWord, std::uint8_t*, std::uint32_t);
using PaletteFree = void(QUIB_CALL*)(HostWord);

// The palette functions of the library the entry points came from: its handles
// are its own.
PaletteEntries paletteEntries = &fltPaletteEntries;
PaletteFree paletteFree = &fltPaletteFree;

template <typename T>
bool symbol(void* library, const char* name, T& out, std::string& error) {
    out = reinterpret_cast<T>(::dlsym(library, name));
    if (out == nullptr) error = std::string("the library has no ") + name;
    return out != nullptr;
}

}  // namespace

bool bindFilter(FilterApi& api, const std::string& library, std::string& error) {
    if (library.empty()) {
        api.info = &fltInfo;
        api.load = &fltLoad;
        return true;
    }
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = std::string("cannot load ") + library + ": " + ::dlerror();
        return false;
    }
    // The library stays loaded for the life of the process, as in a host.
    return symbol(handle, "fltInfo", api.info, error) &&
           symbol(handle, "fltLoad", api.load, error) &&
           symbol(handle, "fltPaletteEntries", paletteEntries, error) &&
           symbol(handle, "fltPaletteFree", paletteFree, error);
}

bool openDefaultHandle(const std::string& path, HostWord& handle) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    handle = quib::core::handleWord(fd);
    return true;
}

void closeDefaultHandle(HostWord handle) {
    ::close(quib::core::wordAsInt32(handle));
}

void* allocateHostMemory(std::size_t bytes) {
    return std::malloc(bytes);
}

void freeHostMemory(void* memory) {
    std::free(memory);
}

std::vector<std::array<std::uint8_t, 4>> readPalette(HostWord handle) {
    std::uint8_t entries[256][4];
    const std::uint32_t count = paletteEntries(handle, &entries[0][0], 256);
    std::vector<std::array<std::uint8_t, 4>> quads;
    for (std::uint32_t i = 0; i < count && i < 256; ++i) {
        // Entries come as (red, green, blue, flags).
        quads.push_back({entries[i][2], entries[i][1], entries[i][0], entries[i][3]});
    }
    return quads;
}

void freePalette(HostWord handle) {
    paletteFree(handle);
}

}  // namespace quib::harness
