// The formats the benchmark compares, each as an encoder and a decoder over
// packed rows in memory.
#pragma once

#include <cstdint>
#include <string>

#include "pbm.hpp"

namespace quib::bench {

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

}  // namespace quib::bench
