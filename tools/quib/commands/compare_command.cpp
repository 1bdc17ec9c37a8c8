// quib compare: whether two files of any formats the tool reads hold the same
// pixels, page by page, read a row at a time from each.
#include <bit>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.hpp"
#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "raster/formats.hpp"
#include "raster/pages.hpp"

namespace quib::cli {

namespace {

// The page source is opened on the dereferenced file, so the file lives on the heap: moving an
// Opened leaves its address unchanged. Members are destroyed in reverse order, so pages goes
// before the file it was opened on; keep file declared first.
struct Opened {
    std::unique_ptr<InputFile> file;
    std::unique_ptr<PageSource> pages;
};

Opened open(const std::string& path, const ConvertSettings& settings) {
    Opened opened;
    opened.file = std::make_unique<InputFile>(path);
    try {
        opened.pages = openPages(*opened.file, sniffFormat(*opened.file), settings);
    } catch (const std::exception& e) {
        // Names the path here, while it is still known which of the two files could not be opened.
        throw failureOf(path, e);
    }
    return opened;
}

std::string size(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// How a page pair differs: "" for not at all.
std::string comparePage(RowReader& a, RowReader& b) {
    if (a.width() != b.width() || a.height() != b.height())
        return size(a.width(), a.height()) + " pixels against " + size(b.width(), b.height());
    const std::size_t bytes = rowBytes(a.width());
    // Whole bytes are compared, so any unused bits after the last pixel of a row must be the same
    // from both readers for the count to be one of pixels.
    std::vector<std::uint8_t> rowA(bytes), rowB(bytes);
    std::uint64_t differing = 0;
    std::uint32_t firstRow = 0;
    for (std::uint32_t y = 0; y < a.height(); ++y) {
        a.read(rowA.data());
        b.read(rowB.data());
        std::uint64_t inRow = 0;
        // XOR leaves a 1 bit for each pixel that differs: 0xF0 against 0xF3 gives 0x03, two
        // pixels. The cast is there because std::popcount takes unsigned types only.
        for (std::size_t i = 0; i < bytes; ++i)
            inRow += static_cast<unsigned>(std::popcount(static_cast<unsigned>(rowA[i] ^ rowB[i])));
        // Must come before the addition below: differing is still 0 only until the first row that
        // differs has been counted. Rows are reported from 1.
        if (inRow != 0 && differing == 0) firstRow = y + 1;
        differing += inRow;
    }
    if (differing == 0) return "";
    return "first at row " + std::to_string(firstRow) + " of " + std::to_string(a.height()) + ", " +
           std::to_string(differing) + (differing == 1 ? " pixel differs" : " pixels differ");
}

}  // namespace

int runCompare(const CommandLine& c) {
    // compare takes no options: each file is read with the readers' defaults.
    const ConvertSettings settings{};
    const std::string& nameA = c.first;
    const std::string& nameB = c.second;
    std::vector<std::string> differences;
    std::uint32_t pages = 0;
    try {
        Opened a = open(nameA, settings);
        Opened b = open(nameB, settings);
        // Only pages that both files have are compared. With 3 pages against 5, three are read
        // from each and the difference in count is reported after them.
        pages = std::min(a.pages->count(), b.pages->count());
        for (std::uint32_t i = 0; i < pages; ++i) {
            const std::unique_ptr<RowReader> pageA = a.pages->page(i);
            const std::unique_ptr<RowReader> pageB = b.pages->page(i);
            const std::string difference = comparePage(*pageA, *pageB);
            if (!difference.empty())
                differences.push_back("page " + std::to_string(i + 1) + ": " + difference);
        }
        if (a.pages->count() != b.pages->count()) {
            differences.push_back(nameA + " has " + std::to_string(a.pages->count()) + " pages, " +
                                  nameB + " " + std::to_string(b.pages->count()));
        }
    } catch (const std::exception& e) {
        reportFailure(failureOf(nameA, e).what());
        // Not 1, which here means that the files differ. Differences found before the failure are
        // not printed.
        return 2;
    }
    if (differences.empty()) {
        std::cout << nameA << " and " << nameB << " hold the same pixels (" << pages
                  << (pages == 1 ? " page" : " pages") << ")\n";
        return 0;
    }
    std::cout << nameA << " and " << nameB << " differ:\n";
    for (const std::string& difference : differences) std::cout << "  " << difference << "\n";
    return 1;
}

}  // namespace quib::cli
