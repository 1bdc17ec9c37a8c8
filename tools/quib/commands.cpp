/*
 * Carries out the info, decode, encode and help commands on a command line that is already parsed,
 * and returns the exit status of each. Decode and encode first have settingsOf turn the options
 * into ConvertSettings, then settle the output format and leave the work to convertFile; what is
 * thrown there becomes a line on stderr and status 1. settingsOf runs before their try blocks, so
 * its UsageError passes through to the caller. The info command works file by file instead, and
 * goes on after one that fails.
 */
#include "commands.hpp"

#include <iostream>
#include <nlohmann/json.hpp>

#include "failure.hpp"
#include "formats.hpp"
#include "input_file.hpp"
#include "man_page.hpp"
#include "pages.hpp"
#include "pbm_io.hpp"
#include "quib/quib.hpp"

namespace quibcli {

namespace {

// Splits the word into 0, 1 and everything from 2 up, so 2 and 7 share a class. pairFlagWords
// makes the same split for the text output, and the two must agree.
const char* pairFlagClass(std::uint16_t pairFlagWord) {
    if (pairFlagWord == 0) return "plain";
    if (pairFlagWord == 1) return "carry";
    return "carry+pair-flags";
}

const char* pairFlagWords(std::uint16_t pairFlagWord) {
    if (pairFlagWord == 0) return "plain rows";
    if (pairFlagWord == 1) return "row-end carry";
    return "row-end carry, pair flags";
}

void reportFailure(const std::string& message) {
    std::cerr << "quib: " << message << std::endl;
}

// The number of images of a binary PBM, which info counts; none for another
// format. Throws a Failure naming a PBM that cannot be read.
std::uint32_t pbmImages(const std::string& file) {
    InputFile input(file);
    const auto head = input.peek(2);
    // A file of fewer than two bytes counts as another format as well, so runInfo keeps its own
    // error for it.
    if (head.size() != 2 || head[0] != 'P' || head[1] != '4') return 0;
    return openPbmPages(input, false)->count();
}

}  // namespace

// Options left at their unset values do not touch the matching field, which keeps the default that
// ConvertSettings gives it. Throws a UsageError when the interpolation options contradict each
// other or the pair flag word.
ConvertSettings settingsOf(const CommandLine& c) {
    ConvertSettings s;
    s.encode.whiteFirst = c.polarity == "white-first";
    s.encode.order = c.order;
    // The parser's counts are asked because the value alone cannot tell a word the user typed from
    // the default.
    bool pairFlagWordGiven = false;
    for (const CLI::Option* option : c.pairFlagWordOptions)
        pairFlagWordGiven |= option->count() != 0;
    unsigned pairFlagWord = c.pairFlagWord;
    // With --interpolate alone the word becomes 2; with a given word of 5 it stays 5; with a given
    // word of 1, or together with --no-interpolate, it is an error.
    for (const CLI::Option* flag : c.interpolateFlags) {
        if (flag->count() == 0) continue;
        if (c.noInterpolate)
            throw UsageError("--interpolate and --no-interpolate contradict each other");
        if (pairFlagWordGiven && c.pairFlagWord < 2)
            throw UsageError("--interpolate needs --pair-flag-word 2 or above");
        if (!pairFlagWordGiven) pairFlagWord = 2;
    }
    s.encode.pairFlagWord = static_cast<std::uint16_t>(pairFlagWord);
    s.encode.interpolate = c.interpolate && !c.noInterpolate;
    // Here 0 is a real threshold and only a negative value means none was given, whereas page and
    // dpi below take 0 as not given.
    if (c.threshold >= 0) s.threshold = c.threshold;
    if (c.page > 0) s.page = c.page;
    if (c.compression == "none") s.compression = TiffCompression::none;
    if (c.compression == "lzw") s.compression = TiffCompression::lzw;
    if (c.compression == "deflate") s.compression = TiffCompression::deflate;
    s.grey = c.grey;
    s.keepPartial = c.keepPartial;
    s.replace = c.force;
    if (c.dpi > 0) s.dpi = c.dpi;
    return s;
}

// Returns 1 if any file failed, yet still reports the others. With JSON, a failure becomes an
// entry in the same array, in the order of the files, instead of a line on stderr.
int runInfo(const CommandLine& c) {
    int status = 0;
    // The ordered variant writes the keys in the order they are listed below; the plain json type
    // would sort them.
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const std::string& file : c.files) {
        quib::ImageInfo info;
        quib::Error e;
        try {
            if (file == "-") {
                // This input has no path for probeFile to open, so it is read whole and probed in
                // memory, and its size is taken from the bytes read.
                InputFile input(file);
                const std::vector<std::uint8_t> bytes = input.readAll();
                e = quib::probe(bytes, info);
                info.fileBytes = bytes.size();
                // The message is later printed on its own, so it has to carry the input's name
                // itself.
                if (e) e.message = input.name() + ": " + e.message;
            } else {
                e = quib::probeFile(file, info);
            }
        } catch (const Failure& failure) {
            // Turned into an Error so that unreadable files and files the library rejects share
            // the one report below.
            e = quib::Error{quib::ErrorCode::eio, failure.what()};
        }
        // The input named - is left out because its bytes were consumed above, and pbmImages would
        // have to open it a second time.
        if (e.code == quib::ErrorCode::enotquib && file != "-") {
            // Not QUIB, but a PBM: how many images it holds, as --page and split see them.
            try {
                if (const std::uint32_t images = pbmImages(file); images != 0) {
                    if (c.json) {
                        all.push_back({{"file", file}, {"format", "pbm"}, {"images", images}});
                    } else {
                        std::cout << file << ": binary PBM of " << images
                                  << (images == 1 ? " image" : " images") << ", not QUIB\n";
                    }
                    // Skips the error branch, so a PBM does not change the exit status.
                    continue;
                }
            } catch (const Failure& failure) {
                // The file is a PBM after all, but a broken one, so its own fault replaces the
                // message about not being QUIB. The error code stays set, and the branch below
                // still counts the file as failed.
                e.message = failure.what();
            }
        }
        if (e) {
            status = 1;
            if (c.json) {
                all.push_back({{"file", file}, {"error", e.message}});
            } else {
                reportFailure(e.message);
            }
            continue;
        }
        const char* polarity = info.whiteFirst ? "white-first" : "black-first";
        if (c.json) {
            all.push_back({{"file", file},
                           {"width", info.width},
                           {"height", info.height},
                           {"polarity", polarity},
                           {"order", info.order},
                           {"pairFlagWord", info.pairFlagWord},
                           {"pairFlagClass", pairFlagClass(info.pairFlagWord)},
                           {"highEscapeBits", info.highEscapeBits},
                           {"bytes", info.fileBytes}});
        } else {
            std::cout << file << ": " << info.width << " x " << info.height << " pixels, "
                      << polarity << ", order " << info.order << ", pair flag word "
                      << info.pairFlagWord << " (" << pairFlagWords(info.pairFlagWord)
                      << "), high-run escape " << info.highEscapeBits << " bits, " << info.fileBytes
                      << " bytes\n";
        }
    }
    // Written once after the loop, so the output is a single array even when some files failed.
    if (c.json) std::cout << all.dump(2) << "\n";
    std::cout.flush();
    return status;
}

// An explicit format wins over the output's name, and output to - without one is PBM.
int runDecode(const CommandLine& c) {
    const ConvertSettings settings = settingsOf(c);
    try {
        Format format = Format::pbm;
        if (!c.format.empty()) {
            // Dereferenced without a test, so c.format must already be a name that formatFromName
            // knows.
            format = *formatFromName(c.format);
        } else if (c.output != "-") {
            format = outputFormatOf(c.output);
        }
        // Refused before convertFile is called, and thrown inside the try so that it is reported
        // like any other failure.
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

int runEncode(const CommandLine& c) {
    const ConvertSettings settings = settingsOf(c);
    try {
        // A name that says another format is more likely a slip than a wish.
        if (const auto named = formatFromExtension(c.output); named && *named != Format::quib) {
            // Reached only for a name whose extension is recognised as another format; an unknown
            // extension, or none, goes on to be written as QUIB.
            throw fileFailure(
                c.output,
                std::string("encode writes QUIB, not ") + formatTitle(*named) +
                    (*named == Format::pdf ? "; join writes " : "; decode or convert writes ") +
                    formatTitle(*named));
        }
        convertFile(c.input, c.output, Format::quib, settings);
    } catch (const std::exception& e) {
        reportFailure(failureOf(c.input, e).what());
        return 1;
    }
    return 0;
}

// A request for the man page takes precedence over a help topic.
int runHelp(const CLI::App& app, const CommandLine& c) {
    if (c.man) {
        std::cout << manPage(app);
    } else if (c.helpTopic.empty()) {
        std::cout << app.get_formatter()->make_help(&app, "quib", CLI::AppFormatMode::Normal);
    } else {
        // CLI11 throws for a name that is not a subcommand, and nothing here catches it, so the
        // topic must be valid or the caller must handle that.
        const CLI::App* command = app.get_subcommand(c.helpTopic);
        // The prefix makes the usage line show the command as it is typed, with the program's name
        // in front.
        std::cout << command->get_formatter()->make_help(command, "quib " + c.helpTopic,
                                                         CLI::AppFormatMode::Normal);
    }
    std::cout.flush();
    return 0;
}

}  // namespace quibcli
