// quib decode: a QUIB file to PBM, PNG or TIFF.
#include <exception>

#include "commands/commands.hpp"
#include "files/failure.hpp"
#include "raster/formats.hpp"

namespace quibcli {

int runDecode(const CommandLine& c) {
    const ConvertSettings settings = settingsOf(c);
    try {
        Format format = Format::pbm;
        if (!c.format.empty()) {
            format = *formatFromName(c.format);
        } else if (c.output != "-") {
            format = outputFormatOf(c.output);
        }
        if (format == Format::quib)
            throw fileFailure(c.output, "decode writes PBM, PNG or TIFF; encode writes QUIB");
        if (format == Format::pdf)
            throw fileFailure(c.output, "decode writes PBM, PNG or TIFF; join writes PDF");
        convertFile(c.input, c.output, format, settings, true);
    } catch (const std::exception& e) {
        reportFailure(failureOf(c.input, e).what());
        return 1;
    }
    return 0;
}

}  // namespace quibcli
