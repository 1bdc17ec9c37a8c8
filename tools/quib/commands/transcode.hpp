// One conversion: one input file to one output file, in any direction between
// PBM, PNG, TIFF and QUIB (a page of a PDF made by join read too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats.hpp"
#include "quib/quib.hpp"
#include "raster.hpp"
#include "tiff_io.hpp"

namespace quibcli {

struct ConvertSettings {
    quib::EncodeOptions encode;         // for QUIB output; its polarity also for PNG
    std::optional<int> threshold;       // greyscale and colour PNG and TIFF input
    std::optional<std::uint32_t> page;  // multi-page TIFF and PDF input
    std::optional<double> dpi;          // for inputs that record no resolution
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

// Writes the reader's image to a new output in format (not PDF), as
// convertFile does; inputName names the image in messages.
void writeImage(RowReader& reader, const std::string& output, Format outputFormat,
                const ConvertSettings& settings, const std::string& inputName);

// What the reader records, or else settings.dpi, or else nothing.
Resolution resolutionOf(const RowReader& reader, const ConvertSettings& settings);

}  // namespace quibcli
