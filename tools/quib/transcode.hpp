// One conversion: one input file to one output file, in any direction between
// PBM, PNG, TIFF and QUIB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats.hpp"
#include "quib/quib.hpp"
#include "tiff_io.hpp"

namespace quibcli {

struct ConvertSettings {
    quib::EncodeOptions encode;         // for QUIB output; its polarity also for PNG
    std::optional<int> threshold;       // greyscale and colour PNG input
    std::optional<std::uint32_t> page;  // multi-page TIFF input
    TiffCompression compression = TiffCompression::g4;
    bool grey = false;         // PNG output: greyscale rather than a palette
    bool keepPartial = false;  // keep what was read of an input that ends early
    bool replace = true;       // replace an existing output
};

// Converts; throws a Failure with the one-line reason. With quibInput the input
// must be a QUIB file; otherwise its format is told by its first bytes.
void convertFile(const std::string& input, const std::string& output, Format outputFormat,
                 const ConvertSettings& settings, bool quibInput = false);

}  // namespace quibcli
