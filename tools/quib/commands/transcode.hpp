// One conversion: one input file to one output file, in any direction between
// PBM, PNG, TIFF and QUIB (a page of a PDF made by join read too).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quib/quib.hpp"
#include "raster/formats.hpp"
#include "raster/raster.hpp"

namespace quib::cli {

class InputFile;
class PageSource;

struct ConvertSettings {
    quib::EncodeOptions encode;         // for QUIB output; its polarity also for PNG
    Threshold threshold;                // greyscale and colour PGM, PNG and TIFF input
    std::optional<std::uint32_t> page;  // multi-page TIFF and PDF input
    Resolution dpi;                     // for inputs that record none; unknown if not given
    TiffCompression compression = TiffCompression::g4;
    bool grey = false;         // PNG output: greyscale rather than a palette
    bool keepPartial = false;  // keep what was read of an input that ends early
    bool replace = false;      // replace an existing output (--force)
    bool everyPage = false;    // every page is read (split), not one chosen
};

// Converts; throws a Failure with the one-line reason. With quibInput the input
// must be a QUIB file; otherwise its format is told by its first bytes.
void convertFile(const std::string& input, const std::string& output, Format outputFormat,
                 const ConvertSettings& settings, bool quibInput = false);

// convertFile's conversion of an input already open, whose format is told.
void convertOpened(InputFile& input, Format inputFormat, const std::string& output,
                   Format outputFormat, const ConvertSettings& settings);

// Writes the reader's image to a new output in format (not PDF), as
// convertFile does; inputName names the image in messages.
void writeImage(RowReader& reader, const std::string& output, Format outputFormat,
                const ConvertSettings& settings, const std::string& inputName);

// What the reader records, or else settings.dpi, or else nothing.
Resolution resolutionOf(const RowReader& reader, const ConvertSettings& settings);

// The pages of an input in format, through the format's reader or the PDF and
// OCR module; a Failure naming the input when it cannot be opened as format.
std::unique_ptr<PageSource> openPages(InputFile& input, Format format,
                                      const ConvertSettings& settings);

// settings.page, or the only page; a Failure naming the input and its page
// count when it has more and none is chosen, or not the one chosen.
std::unique_ptr<RowReader> openPage(InputFile& input, Format format,
                                    const ConvertSettings& settings);

}  // namespace quib::cli
