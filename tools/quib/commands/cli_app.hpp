// The command line: every command, option and help text, in one place. The
// --help of each command, `quib help COMMAND` and the manual page are all
// made from what is declared here.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "raster/raster.hpp"

namespace quib::cli {

struct CommandLine {
    CLI::App* info = nullptr;
    CLI::App* decode = nullptr;
    CLI::App* encode = nullptr;
    CLI::App* convert = nullptr;
    CLI::App* join = nullptr;
    CLI::App* split = nullptr;
    CLI::App* check = nullptr;
    CLI::App* compare = nullptr;
    CLI::App* help = nullptr;

    std::vector<std::string> files;  // info, convert, join, check
    bool json = false;
    std::string input, output;  // decode, encode, split (input), join (output)
    std::string format;         // decode, join: the output's format
    std::string to;             // convert, split: the outputs' format
    std::string outDir;
    unsigned jobs = 0;
    bool force = false;
    bool noSync = false;  // outputs not synced to the disk

    std::string polarity = "black-first";
    unsigned order = 2;
    unsigned pairFlagWord = 0;
    bool interpolate = false;
    bool noInterpolate = false;
    std::vector<CLI::Option*> interpolateFlags;  // to tell whether it was given
    std::vector<CLI::Option*> pairFlagWordOptions;
    std::string threshold;  // not given; "auto" or 0 to 255
    unsigned page = 0;
    std::string compression = "g4";
    bool grey = false;
    bool keepPartial = false;
    Resolution dpi;  // --dpi X[xY]; unknown when not given

    std::string title, author, subject, keywords;  // join
    bool pdfa = false;
    bool noPdfa = false;
    bool ocr = false;
    std::string lang = "eng";
    bool skipBad = false;

    std::string manifest;       // check
    std::string first, second;  // compare

    std::string helpTopic;
    bool man = false;
};

std::unique_ptr<CLI::App> buildApp(CommandLine& commandLine);

// "quib 0.1.0 (libpng 1.6.39, libtiff 4.5.0, qpdf 11.3.0, Tesseract 5.3.0)", the
// last two from the PDF and OCR module, or why it cannot be loaded.
std::string versionText();

}  // namespace quib::cli
