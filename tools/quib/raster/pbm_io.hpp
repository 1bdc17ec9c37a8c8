// Binary PBM (P4): a 1 bit is black, which is ink as it is. A PBM may hold
// many images one after another (as cat a.pbm b.pbm or ghostscript's pbmraw
// device make them): each is a page.
#pragma once

#include <cstdint>
#include <memory>

#include "raster/raster.hpp"

namespace quib::cli {

class InputFile;
class OutputFile;
class PageSource;

// The largest width or height read, and so written: beyond it a row alone
// would be hundreds of megabytes.
constexpr std::uint32_t kPbmMaxDimension = 0x7FFFFFFF;

// Every image of a PBM. A file is counted by its headers, seeking past the
// rows. A stream is copied aside to be counted, unless onlyFirst: then it is
// read as it comes, as one image, and an image after it is a Failure once
// its last row is read.
std::unique_ptr<PageSource> openPbmPages(InputFile& input, bool onlyFirst);
std::unique_ptr<RowWriter> openPbmWriter(OutputFile& output, std::uint32_t width,
                                         std::uint32_t height);

}  // namespace quib::cli
