// PNG through libpng, a row at a time; an interlaced PNG whole, a bit a pixel,
// up to kPngLargestInterlaced pixels.
//
// Read: 1-bit greyscale, and 1-bit palettes of grey entries, as they are;
// anything else (more bits, colour, alpha) as grey levels through a
// threshold, or as it is when its only levels are black and white.
// Written: 1-bit, either a two-entry palette in the given polarity, so that
// the pixel values are those of a QUIB file, or 1-bit greyscale.
// The resolution is read from and written to pHYs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "raster/raster.hpp"
#include "raster/threshold.hpp"

namespace quib::cli {

class InputFile;
class OutputFile;

// 256 megapixels: 32 MB held for an interlaced PNG, whatever its pixel depth.
inline constexpr std::uint64_t kPngLargestInterlaced = 256000000;

// threshold: how the levels of a greyscale or colour PNG become black and white.
std::unique_ptr<RowReader> openPngReader(InputFile& input, Threshold threshold);
// whiteFirst: palette entry 0 white, entry 1 black; otherwise entry 0 black.
std::unique_ptr<RowWriter> openPngWriter(OutputFile& output, std::uint32_t width,
                                         std::uint32_t height, bool whiteFirst, bool grey,
                                         Resolution resolution);

}  // namespace quib::cli
