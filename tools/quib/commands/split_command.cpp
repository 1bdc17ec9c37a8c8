// quib split: every page of a multi-page TIFF, or of a PDF made by join, as
// a file of its own.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "commands/progress.hpp"
#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "files/output_file.hpp"
#include "raster/formats.hpp"
#include "raster/pages.hpp"

namespace quib::cli {

int runSplit(const CommandLine& c) {
    namespace fs = std::filesystem;
    const Format target = c.to.empty() ? Format::quib : *formatFromName(c.to);
    ConvertSettings settings = settingsOf(c, *c.split, target);
    settings.replace = c.force;
    // Tells openPages that more than one page will be asked for.
    settings.everyPage = true;
    InputFile input(c.input);
    std::unique_ptr<PageSource> pages;
    try {
        pages = openPages(input, sniffFormat(input), settings);
    } catch (const std::exception& e) {
        throw failureOf(input.name(), e);
    }
    // The folder is made only after the input has opened, so an input that cannot be read leaves
    // no new folder behind.
    const std::error_code ec = makeFolders(c.outDir);
    if (ec) throw fileFailure(c.outDir, "cannot create: " + ec.message());

    // Standard input has no file name to take a stem from; scans/letter.tif gives "letter".
    const std::string stem = c.input == "-" ? "page" : fs::path(c.input).stem().string();
    std::vector<std::string> failures;
    std::uint32_t skipped = 0;
    Progress progress(pages->count(), stderrIsTerminal(), "pages");
    for (std::uint32_t i = 0; i < pages->count(); ++i) {
        const std::string output =
            (fs::path(c.outDir) / pageFileName(stem, i)).string() + formatExtension(target);
        const std::string where = pageName(input.name(), i, pages->count());
        bool failed = false;
        // Checked before the page is asked for, so a skipped page is not decoded. It counts as
        // done, not as failed.
        if (!settings.replace && replacesAFile(output)) {
            ++skipped;
            progress.done(false);
            continue;
        }
        try {
            const std::unique_ptr<RowReader> reader = pages->page(i);
            writeImage(*reader, output, target, settings, where);
        } catch (const std::exception& e) {
            // A failing page does not end the loop: its message is kept and the next page is
            // tried. The messages are printed after the progress display has stopped.
            failures.push_back(pageFailure(where, input.name(), e));
            failed = true;
        }
        progress.done(failed);
    }
    progress.stop();
    if (skipped != 0) {
        std::cerr << "quib split: " << skipped << (skipped == 1 ? " page" : " pages")
                  << " skipped (the output exists; --force replaces it), " << failures.size()
                  << " failed\n";
    }
    for (const std::string& failure : failures) std::cerr << "quib: " << failure << "\n";
    std::cerr.flush();
    // Skipped pages leave the exit status alone: 3 skipped and none failed gives 0, one failed
    // page gives 1.
    return failures.empty() ? 0 : 1;
}

}  // namespace quib::cli
