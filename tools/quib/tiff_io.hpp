// TIFF through libtiff, a row at a time (a tile row for tiled files).
//
// Read: 1-bit images in any compression libtiff decodes, one page of a
// multi-page file. Written: 1-bit, min-is-white, in the chosen compression.
#pragma once

#include <memory>
#include <optional>

#include "raster.hpp"

namespace quibcli {

class InputFile;
class OutputFile;

enum class TiffCompression { none, g4, lzw, deflate };

// page counts from 1; without one, a multi-page file is refused.
std::unique_ptr<RowReader> openTiffReader(InputFile& input, std::optional<std::uint32_t> page);
std::unique_ptr<RowWriter> openTiffWriter(OutputFile& output, std::uint32_t width,
                                          std::uint32_t height, TiffCompression compression);

// libtiff's own reports go to the handles' handlers, never to stderr.
void silenceLibtiff();

// "4.5.0"
std::string libtiffVersion();

}  // namespace quibcli
