// libtiff handles on a file descriptor or on bytes in memory, with libtiff's
// reports kept for the handle's messages rather than printed.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quib::cli {

// The first error libtiff reports on a handle, which is the one that says why;
// and the first warning of its fax decoder, which fills the rows it cannot
// decode and goes on: damage at the row it came in.
struct TiffErrors {
    std::string message;
    std::string damage;
};

inline constexpr std::uint64_t kTiffLargestAllocation = std::uint64_t{64} << 20;

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A handle on a duplicate of fd, which the handle owns; null when libtiff
// cannot open it, and errors says why. errors must outlive the handle. A
// handle that reads refuses any single allocation of libtiff's above
// kTiffLargestAllocation.
TiffHandle openTiffOnFd(int fd, const std::string& name, const char* mode, TiffErrors& errors);

// Bytes that a handle reads and writes as its file.
struct TiffMemory {
    std::vector<std::uint8_t> bytes;
    std::uint64_t at = 0;
};

// A handle on memory, which must outlive it; as openTiffOnFd otherwise.
TiffHandle openTiffInMemory(TiffMemory& memory, const std::string& name, const char* mode,
                            TiffErrors& errors);

}  // namespace quib::cli
