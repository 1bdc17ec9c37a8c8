/*
 * Keeps one table of the formats and answers questions from it: by Format, by command-line name,
 * by a path's extension and by an input's first bytes. The table also holds pointers to the
 * functions that open a reader or a row writer, so a caller can go from a detected format straight
 * to the code for it. The table is constant and indexed by Format, so its row order must follow
 * the enum.
 */
#include "raster/formats.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "quib/quib.hpp"
#include "raster/pages.hpp"
#include "raster/pbm_io.hpp"
#include "raster/png_io.hpp"
#include "raster/tiff_io.hpp"

namespace quib::cli {

namespace {

using namespace std::string_view_literals;

// The write functions share the RowsWriter signature so that the table can point to them; each
// passes on just the options its format uses, here none.
std::unique_ptr<RowWriter> writePbm(OutputFile& output, std::uint32_t width, std::uint32_t height,
                                    const WriteOptions&) {
    return openPbmWriter(output, width, height);
}

std::unique_ptr<RowWriter> writePng(OutputFile& output, std::uint32_t width, std::uint32_t height,
                                    const WriteOptions& options) {
    return openPngWriter(output, width, height, options.whiteFirst, options.grey,
                         options.resolution);
}

std::unique_ptr<RowWriter> writeTiff(OutputFile& output, std::uint32_t width, std::uint32_t height,
                                     const WriteOptions& options) {
    return openTiffWriter(output, width, height, options.compression, options.resolution);
}

constexpr const char* kPbmExtensions[] = {".pbm"};
constexpr const char* kPngExtensions[] = {".png"};
// The first extension is the one formatExtension() gives to outputs, so the order matters. All
// must be lower case, because formatFromExtension() lowers the path's before comparing.
constexpr const char* kTiffExtensions[] = {".tif", ".tiff"};
constexpr const char* kQuibExtensions[] = {".quib"};
constexpr const char* kPdfExtensions[] = {".pdf"};

constexpr std::string_view kPbmMagic[] = {"P4"sv, "P1"sv, "P5"sv, "P2"sv};
constexpr std::string_view kPngMagic[] = {"\x89PNG\r\n\x1a\n"sv};
// The sv suffix keeps the zero bytes: "MM\0*"sv has 4 characters, where a plain C string would end
// after "MM".
constexpr std::string_view kTiffMagic[] = {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv};
constexpr std::string_view kPdfMagic[] = {"%PDF-"sv};

// In the order the first bytes are tried, and indexed by Format.
constexpr FormatInfo kFormats[] = {
    {Format::pbm, "pbm", nullptr, "PBM", kPbmExtensions, kPbmMagic, readPbmPages, writePbm, false,
     true},
    {Format::png, "png", nullptr, "PNG", kPngExtensions, kPngMagic, readPngPages, writePng, false,
     true},
    {Format::tiff, "tiff", "tif", "TIFF", kTiffExtensions, kTiffMagic, readTiffPages, writeTiff,
     true, true},
    {Format::quib,
     "quib",
     nullptr,
     "QUIB",
     kQuibExtensions,
     {},
     readQuibPages,
     nullptr,
     false,
     true},
    {Format::pdf, "pdf", nullptr, "PDF", kPdfExtensions, kPdfMagic, nullptr, nullptr, true, false},
};

// Checked at compile time, because formatInfo() indexes the table without a search. It looks at
// the rows present, so a Format added at the end also needs its row.
constexpr bool indexedByFormat() {
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
        if (static_cast<std::size_t>(kFormats[i].format) != i) return false;
    }
    return true;
}
static_assert(indexedByFormat());

// The size is compared first, so that an input shorter than the magic is no match and memcmp stays
// within it.
bool startsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

const FormatInfo& formatInfo(Format format) {
    return kFormats[static_cast<std::size_t>(format)];
}

std::optional<Format> formatFromName(const std::string& name) {
    for (const FormatInfo& f : kFormats) {
        // The match is exact and case-sensitive: "tif" finds TIFF by its alias, "TIF" finds
        // nothing. The null test must come first, as a string cannot be compared with a null
        // pointer.
        if (name == f.name || (f.alias != nullptr && name == f.alias)) return f.format;
    }
    return std::nullopt;
}

std::optional<Format> formatFromExtension(const std::string& path) {
    // Only the last extension counts: "a.png.TIF" gives ".tif". A name such as ".pbm", with
    // nothing before the dot, has no extension and so no format.
    std::string ext = std::filesystem::path(path).extension().string();
    // Through unsigned char, since tolower() is undefined for the negative values a plain char may
    // hold.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const FormatInfo& f : kFormats) {
        for (const char* known : f.extensions) {
            if (ext == known) return f.format;
        }
    }
    return std::nullopt;
}

Format outputFormatOf(const std::string& path) {
    if (const auto format = formatFromExtension(path)) return *format;
    // Taken again from the path, so that the message quotes the extension as it was typed and not
    // in lower case.
    const std::string ext = std::filesystem::path(path).extension().string();
    std::string known;
    // Built from the table, so that a new format shows up in the message by itself: ".pbm .png
    // .tif .tiff .quib .pdf" as it stands.
    for (const FormatInfo& f : kFormats) {
        for (const char* e : f.extensions) {
            if (!known.empty()) known += ' ';
            known += e;
        }
    }
    throw fileFailure(
        path, (ext.empty() ? std::string("no extension") : "unknown extension \"" + ext + "\"") +
                  " to choose the output format from (known: " + known + "); give --format");
}

Format sniffFormat(InputFile& input) {
    // Must cover the longest magic, the 8 bytes of PNG, and leave probe() enough to judge by.
    const std::span<const std::uint8_t> head = input.peek(24);
    for (const FormatInfo& f : kFormats) {
        for (const std::string_view magic : f.magic) {
            if (startsWith(head, magic)) return f.format;
        }
    }
    // A QUIB file is what the library takes for one.
    quib::ImageInfo info;
    // Tried after the table, whose QUIB row has no magic and so cannot match in the loop.
    if (quib::probe(head, info).ok()) return Format::quib;

    const char* what = "not a PBM, PNG, TIFF, QUIB or PDF file";
    // P1, P2, P4 and P5 have been returned as PBM by now, so of this family the colour kinds P3
    // and P6 are left to name.
    if (head.size() >= 2 && head[0] == 'P') {
        switch (head[1]) {
            case '3':
            case '6':
                what = "a PPM (colour) file; PBM and PGM are read, or PNG with --threshold";
                break;
            default:
                break;
        }
    }
    if (head.empty()) what = "empty file";
    throw fileFailure(input.name(), what);
}

}  // namespace quib::cli
