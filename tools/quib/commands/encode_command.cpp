// quib encode: a PBM, PNG, TIFF (or PDF made by join) page to QUIB.
#include <exception>

#include "commands/commands.hpp"
#include "files/failure.hpp"
#include "raster/formats.hpp"

namespace quib::cli {

int runEncode(const CommandLine& c) {
    // A name that says another format is more likely a slip than a wish.
    if (const auto named = formatFromExtension(c.output); named && *named != Format::quib) {
        throw UsageError(
            c.output + ": encode writes QUIB, not " + formatTitle(*named) +
            (formatInfo(*named).converted ? "; decode or convert writes " : "; join writes ") +
            formatTitle(*named));
    }
    const ConvertSettings settings = settingsOf(c, *c.encode, Format::quib);
    try {
        convertFile(c.input, c.output, Format::quib, settings);
    } catch (const std::exception& e) {
        reportFailure(failureOf(c.input, e).what());
        return 1;
    }
    return 0;
}

}  // namespace quib::cli
