// PNG through libpng, a row at a time.
//
// Read: 1-bit greyscale, and 1-bit palettes of grey entries, as they are;
// anything else (more bits, colour, alpha) only with a threshold.
// Written: 1-bit, either a two-entry palette in the given polarity, so that
// the pixel values are those of a QUIB file, or 1-bit greyscale.
// The resolution is read from and written to pHYs.
#pragma once

#include <memory>
#include <optional>

#include "raster.hpp"

namespace quibcli {

class InputFile;
class OutputFile;

// threshold: a pixel darker than it (0 to 255) is black.
std::unique_ptr<RowReader> openPngReader(InputFile& input, std::optional<int> threshold);
// whiteFirst: palette entry 0 white, entry 1 black; otherwise entry 0 black.
std::unique_ptr<RowWriter> openPngWriter(OutputFile& output, std::uint32_t width,
                                         std::uint32_t height, bool whiteFirst, bool grey,
                                         Resolution resolution);

}  // namespace quibcli
