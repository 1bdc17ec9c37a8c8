// How the host harness reaches the filter and the system's palette object.
// One implementation per platform: on Linux the library is linked directly; on
// Windows it is loaded with LoadLibraryA and its entry points found by ordinal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host_records.hpp"

namespace quib::harness {

using quib::core::HostWord;
using EntryPoint = std::int32_t(QUIB_CALL*)(HostWord* request);

struct FilterApi {
    EntryPoint info = nullptr;
    EntryPoint load = nullptr;
};

// library: where the filter is (empty: beside the harness). False with a message.
bool bindFilter(FilterApi& api, const std::string& library, std::string& error);

// A handle of the filter's default callbacks (a file descriptor or a Windows
// file handle) on an existing file, for fltInfo with a null host block.
bool openDefaultHandle(const std::string& path, HostWord& handle);
void closeDefaultHandle(HostWord handle);

// Memory for the words and records the host hands the filter. On 64-bit
// Windows it lies above 4 GB (the system's top-down allocation), as a large
// host's heap does, so that a pointer that the filter cuts to 32 bits misses;
// elsewhere it is the heap's. Null when none is left.
void* allocateHostMemory(std::size_t bytes);
void freeHostMemory(void* memory);

// The palette object that fltLoad created, as (blue, green, red, reserved) quads.
std::vector<std::array<std::uint8_t, 4>> readPalette(HostWord handle);
void freePalette(HostWord handle);

}  // namespace quib::harness
