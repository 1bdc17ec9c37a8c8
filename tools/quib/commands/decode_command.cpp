// quib decode: a QUIB file to PBM, PNG or TIFF.
#include <exception>

#include "commands/commands.hpp"
#include "files/failure.hpp"
#include "raster/formats.hpp"

namespace quib::cli {

int runDecode(const CommandLine& c) {
    const Format format = chosenOutputFormat(c, Format::pbm);
    // QUIB is encoded, a PDF made of pages: neither is written row by row.
    if (const FormatInfo& info = formatInfo(format); info.write == nullptr) {
        throw UsageError(c.output + ": decode writes PBM, PNG or TIFF; " +
                         (info.document ? "join" : "encode") + " writes " + info.title);
    }
    const ConvertSettings settings = settingsOf(c, *c.decode, format);
    try {
        convertFile(c.input, c.output, format, settings, true);
    } catch (const std::exception& e) {
        reportFailure(failureOf(c.input, e).what());
        return 1;
    }
    return 0;
}

}  // namespace quib::cli
