// The formats the benchmark compares, each as an encoder and a decoder over
// packed rows in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quib/quib.hpp"

namespace quibbench {

using Bytes = std::vector<std::uint8_t>;

// One corpus page, packed rows of stride bytes, most significant bit first.
// black holds the page as the PBM has it (1 = black), white the same rows
// inverted (1 = white), the polarity our files and 1-bit grey PNG store; it is
// a quib::Bitmap so that quib::encode takes it as it is. Bits past the width
// are 0 in black and 1 in white.
struct Page {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    Bytes black;
    quib::Bitmap white;
    std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

// Reads a binary PBM (P4). Gives an empty string, or what went wrong.
std::string readPbm(const std::string& path, Page& page);

// Every codec encodes a page into a file in memory and decodes such a file
// into packed rows (stride bytes each, in the codec's own polarity, which
// expected() gives). Each gives false when the library reports an error.
struct Codec {
    const char* name;
    bool (*encode)(const Page& page, Bytes& file);
    bool (*decode)(const Bytes& file, const Page& page, Bytes& rows);
    // What decode must reproduce: page.black or page.white.bits.
    const Bytes& (*expected)(const Page& page);
};

extern const Codec kQuib;
extern const Codec kG4;
extern const Codec kJbig1;
extern const Codec kPng;

// Whether rows holds exactly the pixels of want (bits past the width ignored).
bool samePixels(const Page& page, const Bytes& rows, const Bytes& want);

// Versions of the libraries, for the report.
std::string libraryVersions();

}  // namespace quibbench
