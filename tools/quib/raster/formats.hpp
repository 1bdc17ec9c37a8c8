// The image formats the tool reads and writes, in one table: each format's
// names, extensions, first bytes, reader, writer and what it can hold. The
// commands consult the table rather than a format's name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "raster/raster.hpp"
#include "raster/threshold.hpp"

namespace quib::cli {

class InputFile;
class OutputFile;
class PageSource;

enum class Format { pbm, png, tiff, quib, pdf };

enum class TiffCompression { none, g4, lzw, deflate };

// What a reader needs beyond the input.
struct ReadOptions {
    Threshold threshold;     // greyscale and colour: how levels become black and white
    bool onlyFirst = false;  // a PBM stream read as it comes, as one image
};

// What a row writer needs beyond the output and the size.
struct WriteOptions {
    bool whiteFirst = false;  // PNG: the palette's polarity
    bool grey = false;        // PNG: greyscale rather than a palette
    TiffCompression compression = TiffCompression::g4;
    Resolution resolution;
};

using PagesReader = std::unique_ptr<PageSource> (*)(InputFile& input, const ReadOptions& options);
using RowsWriter = std::unique_ptr<RowWriter> (*)(OutputFile& output, std::uint32_t width,
                                                  std::uint32_t height,
                                                  const WriteOptions& options);

struct FormatInfo {
    Format format;
    const char* name;   // on the command line: "tiff"
    const char* alias;  // another name for it, or nullptr: "tif"
    const char* title;  // in messages: "TIFF"
    // The output's first, then the others read as this format.
    std::span<const char* const> extensions;
    // The first bytes of a file in this format; none when only the library
    // tells (QUIB).
    std::span<const std::string_view> magic;
    PagesReader read;  // nullptr: read by the PDF and OCR module
    RowsWriter write;  // nullptr: encoded (QUIB) or made of pages by join (PDF)
    bool document;     // join writes it: a document of many pages
    bool converted;    // convert and split write it, one image a file
};

const FormatInfo& formatInfo(Format format);

// "PBM", "PNG", ... for messages.
inline const char* formatTitle(Format format) {
    return formatInfo(format).title;
}
// The extension of an output in that format: ".pbm", ".png", ".tif", ".quib", ".pdf".
inline const char* formatExtension(Format format) {
    return formatInfo(format).extensions[0];
}
// From a command-line name: pbm, png, tiff (or tif), quib, pdf.
std::optional<Format> formatFromName(const std::string& name);
// From a path's extension, case-insensitively.
std::optional<Format> formatFromExtension(const std::string& path);
// The format of an output path, or a Failure naming it and the known extensions.
Format outputFormatOf(const std::string& path);
// What the input's first bytes say it is; a Failure naming the file otherwise.
Format sniffFormat(InputFile& input);

}  // namespace quib::cli
