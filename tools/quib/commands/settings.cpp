// The conversion settings the command line gives.
#include "commands/commands.hpp"
#include "commands/option_rules.hpp"
#include "files/failure.hpp"

#include <iostream>

namespace quib::cli {

// Goes to standard error, so the message stays out of an image being written to standard output.
void reportFailure(const std::string& message) {
    std::cerr << "quib: " << message << std::endl;
}

Format chosenOutputFormat(const CommandLine& c, Format onStandardOutput) {
    // A format given by name wins, even when the output is standard output or has a name that
    // tells another.
    if (!c.format.empty()) return *formatFromName(c.format);
    if (c.output == "-") return onStandardOutput;
    try {
        return outputFormatOf(c.output);
    } catch (const Failure& failure) {
        // Rethrown as a UsageError, since the output's name is part of the command line.
        throw UsageError(failure.what());
    }
}

ConvertSettings settingsOf(const CommandLine& c, const CLI::App& command, Format output) {
    requireOptionsApply(command, output);
    ConvertSettings s;
    s.encode.whiteFirst = c.polarity == "white-first";
    s.encode.order = c.order;
    bool pairFlagWordGiven = false;
    // One option given is enough. The count tells a word the user typed from a default of the same
    // value.
    for (const CLI::Option* option : c.pairFlagWordOptions)
        pairFlagWordGiven |= option->count() != 0;
    unsigned pairFlagWord = c.pairFlagWord;
    for (const CLI::Option* flag : c.interpolateFlags) {
        if (flag->count() == 0) continue;
        if (c.noInterpolate)
            throw UsageError("--interpolate and --no-interpolate contradict each other");
        if (pairFlagWordGiven && c.pairFlagWord < 2)
            throw UsageError("--interpolate needs --pair-flag-word 2 or above");
        // Interpolation needs a pair flag word of at least 2, so the flag alone raises it to 2.
        // With --pair-flag-word 5 it stays 5; with 1 the check above refuses.
        if (!pairFlagWordGiven) pairFlagWord = 2;
    }
    s.encode.pairFlagWord = static_cast<std::uint16_t>(pairFlagWord);
    s.encode.interpolate = c.interpolate && !c.noInterpolate;
    if (c.threshold == "auto") {
        s.threshold.kind = Threshold::Kind::otsu;
    } else if (!c.threshold.empty()) {
        // std::stoi throws on text that is no number. An empty threshold skips both branches and
        // keeps Threshold's default.
        s.threshold = {Threshold::Kind::fixed, std::stoi(c.threshold)};
    }
    // Page 0 means none was chosen: the optional stays empty, which openPage tells apart from page
    // 1.
    if (c.page > 0) s.page = c.page;
    if (c.compression == "none") s.compression = TiffCompression::none;
    if (c.compression == "lzw") s.compression = TiffCompression::lzw;
    if (c.compression == "deflate") s.compression = TiffCompression::deflate;
    s.grey = c.grey;
    s.keepPartial = c.keepPartial;
    s.replace = c.force;
    s.dpi = c.dpi;
    return s;
}

}  // namespace quib::cli
