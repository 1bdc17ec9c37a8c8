// TIFF through libtiff, a row at a time (a tile row for tiled files).
//
// Read: 1-bit images in any compression libtiff decodes; 8- and 16-bit
// greyscale, palette and RGB (with or without alpha) as grey levels through a
// threshold, or as they are when their only levels are black and white (an
// automatic threshold decodes the page twice); every page of a multi-page file. Written: 1-bit,
// min-is-white, in the chosen compression, with the resolution when it is known; and multi-page
// documents of Group 4 pages.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "raster/formats.hpp"
#include "raster/g4_page.hpp"
#include "raster/raster.hpp"
#include "raster/tiff_handle.hpp"

namespace quib::cli {

class InputFile;
class OutputFile;

// A tiled page is read a row of tiles at a time: one whose tiles decode to
// more than this is refused before it is read.
inline constexpr std::uint64_t kTiffLargestTileRow = std::uint64_t{16} << 20;

struct TiffSource;
class TiffOutput;

// The pages of one TIFF, read through one libtiff handle.
class TiffPages {
  public:
    explicit TiffPages(std::shared_ptr<TiffSource> source) : source_(std::move(source)) {}
    std::uint32_t count() const;
    // The page at index (from 0). Readers share the handle: read one page at a time.
    // threshold: how the levels of a greyscale or colour page become black and white.
    std::unique_ptr<RowReader> page(std::uint32_t index, Threshold threshold) const;

  private:
    std::shared_ptr<TiffSource> source_;
};

// A Failure naming the input when libtiff cannot open it.
TiffPages openTiffPages(InputFile& input);
// A TIFF in memory; kind names it in messages ("TIFF", "Group 4 image").
TiffPages openTiffPagesInMemory(TiffMemory memory, const std::string& name,
                                const std::string& kind);

std::unique_ptr<RowWriter> openTiffWriter(OutputFile& output, std::uint32_t width,
                                          std::uint32_t height, TiffCompression compression,
                                          Resolution resolution);

// A multi-page TIFF of Group 4 pages, each stored as it is coded.
class TiffDocumentWriter {
  public:
    explicit TiffDocumentWriter(OutputFile& output);
    ~TiffDocumentWriter();
    TiffDocumentWriter(const TiffDocumentWriter&) = delete;
    TiffDocumentWriter& operator=(const TiffDocumentWriter&) = delete;

    void add(const G4Page& page);
    // After the last page: completes the file.
    void finish();

  private:
    std::unique_ptr<TiffOutput> output_;
};

// Tags of a 1-bit min-is-white page; false when libtiff refuses one.
bool setBilevelTags(TIFF* tiff, std::uint32_t width, std::uint32_t height,
                    std::uint16_t compression, std::uint32_t rowsPerStrip, Resolution resolution);

// libtiff's own reports go to the handles' handlers, never to stderr.
void silenceLibtiff();

// libjpeg, in JPEG-compressed TIFF pages, holds at most kTiffLargestAllocation
// (its JPEGMEM, unless the environment gives one): a progressive JPEG strip is
// held whole, as large as it claims, and libtiff refuses one over that limit.
void limitLibjpeg();

// "4.5.0"
std::string libtiffVersion();

}  // namespace quib::cli
