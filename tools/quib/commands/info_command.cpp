// quib info: what the header of each QUIB file says, as text or JSON.
#include "commands/commands.hpp"

#include <iostream>
#include <nlohmann/json.hpp>

#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "quib/quib.hpp"
#include "raster/pages.hpp"
#include "raster/pbm_io.hpp"

namespace quib::cli {

namespace {

// The name given in JSON. Every value above 1 falls in the last class. pairFlagWords divides the
// values the same way for the text output, so change the two together.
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

// The number of images of a binary PBM, which info counts; none for another
// format. Throws a Failure naming a PBM that cannot be read.
std::uint32_t pbmImages(const std::string& file) {
    // peek is used so that the two bytes of the signature, "P4", are still there for openPbmPages.
    // A file shorter than that fails the size test and gives 0.
    InputFile input(file);
    const auto head = input.peek(2);
    if (head.size() != 2 || head[0] != 'P' || head[1] != '4') return 0;
    return openPbmPages(input, false)->count();
}

}  // namespace

int runInfo(const CommandLine& c) {
    int status = 0;
    // The ordered kind keeps keys in the order they are added. Results are gathered in one array
    // and printed after the last file, so the output is an array even for a single file.
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const std::string& file : c.files) {
        quib::ImageInfo info;
        quib::Error e;
        try {
            if (file == "-") {
                InputFile input(file);
                // Standard input is read whole, since probe works on bytes in memory. The size and
                // the name in an error message are then filled in here, because probe is given
                // only the bytes.
                const std::vector<std::uint8_t> bytes = input.readAll();
                e = quib::probe(bytes, info);
                info.fileBytes = bytes.size();
                if (e) e.message = input.name() + ": " + e.message;
            } else {
                e = quib::probeFile(file, info);
            }
        } catch (const Failure& failure) {
            // A failure to open or read becomes an ordinary error, so it takes the same path below
            // and the remaining files are still examined.
            e = quib::Error{quib::ErrorCode::eio, failure.what()};
        }
        // Standard input is left out because it has been read to its end by now and cannot be
        // opened a second time.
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
                    // A PBM that could be counted is a result, not an error: the status stays as
                    // it was. With 0 images the "not QUIB" error stands and is reported below.
                    continue;
                }
            } catch (const Failure& failure) {
                // For a PBM that cannot be read, its own failure says more than that it is not
                // QUIB, so it replaces that message.
                e.message = failure.what();
            }
        }
        if (e) {
            status = 1;
            if (c.json) {
                // With --json an error goes into the array beside the results, and not to standard
                // error; the exit status is 1 either way.
                all.push_back({{"file", file}, {"error", e.message}});
            } else {
                reportFailure(e.message);
            }
            continue;
        }
        const char* polarity = info.whiteFirst ? "white-first" : "black-first";
        if (c.json) {
            // In a JSON initializer, a list made only of pairs that start with a string becomes an
            // object, so each push adds one object to the array.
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
    if (c.json) std::cout << all.dump(2) << "\n";
    std::cout.flush();
    return status;
}

}  // namespace quib::cli
