// Images and files made for tests: a page-like bitmap, its binary PBM, and
// files whose header claims a large image that a few bytes code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quib/quib.hpp"

namespace quib::test {

// A binary PBM, 1 bits black, pad bits zero.
std::string pbmText(const quib::Bitmap& image);

// Black shapes on white, 203 pixels wide so that rows end inside a byte: a
// frame, bars, a diagonal and sparse noise, like ink on a page.
quib::Bitmap sampleImage(std::uint32_t seed);

// width x height pixels of noise from seed, rows of (width + 7) / 8 bytes:
// an image whose file is about as large as its rows.
std::vector<std::uint8_t> noiseRows(std::uint32_t width, std::uint32_t height, std::uint32_t seed);

// The 24-byte header of a width x height file (white-first, no pair flags),
// written out byte by byte.
std::vector<std::uint8_t> headerBytes(std::uint16_t width, std::uint16_t height);

// A file of width x height whose rows all repeat the first without another
// bit: the pair (Repeat, V0) through escapes and a repeat count of 0, every
// row value 1. Large images from 27 bytes.
std::vector<std::uint8_t> tallFile(std::uint16_t width, std::uint16_t height);

}  // namespace quib::test
