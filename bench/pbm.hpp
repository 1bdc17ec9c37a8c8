// Corpus pages: binary PBM (P4) read into memory in both polarities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "quib/quib.hpp"

namespace quib::bench {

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

}  // namespace quib::bench
