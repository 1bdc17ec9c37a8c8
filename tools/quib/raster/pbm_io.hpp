// The netpbm formats of one channel: PBM, binary (P4) and plain (P1), where a
// 1 is black, which is ink as it is; and PGM, binary (P5) and plain (P2), of
// a maxval up to 65535, whose grey levels (0 black, maxval white) go through
// a threshold, or are taken as they are when they are only 0 and maxval.
// A file may hold many images one after another (as cat a.pbm b.pbm or
// ghostscript's pbmraw device make them): each is a page.
#pragma once

#include <cstdint>
#include <memory>

#include "raster/raster.hpp"
#include "raster/threshold.hpp"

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
std::unique_ptr<PageSource> openPbmPages(InputFile& input, bool onlyFirst,
                                         const Threshold& threshold = {});
std::unique_ptr<RowWriter> openPbmWriter(OutputFile& output, std::uint32_t width,
                                         std::uint32_t height);

}  // namespace quib::cli
