#include "formats.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "failure.hpp"
#include "input_file.hpp"
#include "quib/quib.hpp"

namespace quibcli {

namespace {

struct Extension {
    const char* text;
    Format format;
};

constexpr Extension kExtensions[] = {
    {".pbm", Format::pbm},   {".png", Format::png},   {".tif", Format::tiff},
    {".tiff", Format::tiff}, {".quib", Format::quib}, {".pdf", Format::pdf},
};

bool startsWith(std::span<const std::uint8_t> bytes, const char* magic, std::size_t size) {
    return bytes.size() >= size && std::memcmp(bytes.data(), magic, size) == 0;
}

}  // namespace

const char* formatTitle(Format format) {
    switch (format) {
        case Format::pbm:
            return "PBM";
        case Format::png:
            return "PNG";
        case Format::tiff:
            return "TIFF";
        case Format::quib:
            return "QUIB";
        case Format::pdf:
            return "PDF";
    }
    return "?";
}

const char* formatExtension(Format format) {
    switch (format) {
        case Format::pbm:
            return ".pbm";
        case Format::png:
            return ".png";
        case Format::tiff:
            return ".tif";
        case Format::quib:
            return ".quib";
        case Format::pdf:
            return ".pdf";
    }
    return "";
}

std::optional<Format> formatFromName(const std::string& name) {
    if (name == "pbm") return Format::pbm;
    if (name == "png") return Format::png;
    if (name == "tiff" || name == "tif") return Format::tiff;
    if (name == "quib") return Format::quib;
    if (name == "pdf") return Format::pdf;
    return std::nullopt;
}

std::optional<Format> formatFromExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Extension& e : kExtensions) {
        if (ext == e.text) return e.format;
    }
    return std::nullopt;
}

Format outputFormatOf(const std::string& path) {
    if (const auto format = formatFromExtension(path)) return *format;
    const std::string ext = std::filesystem::path(path).extension().string();
    throw fileFailure(
        path, (ext.empty() ? std::string("no extension") : "unknown extension \"" + ext + "\"") +
                  " to choose the output format from (known: .pbm .png .tif "
                  ".tiff .quib .pdf); give --format");
}

Format sniffFormat(InputFile& input) {
    const std::span<const std::uint8_t> head = input.peek(24);
    if (startsWith(head, "P4", 2)) return Format::pbm;
    if (startsWith(head, "\x89PNG\r\n\x1a\n", 8)) return Format::png;
    if (startsWith(head, "II*\0", 4) || startsWith(head, "MM\0*", 4) ||
        startsWith(head, "II+\0", 4) || startsWith(head, "MM\0+", 4))
        return Format::tiff;
    if (startsWith(head, "%PDF-", 5)) return Format::pdf;
    quib::ImageInfo info;
    if (quib::probe(head, info).ok()) return Format::quib;

    const char* what = "not a PBM, PNG, TIFF, QUIB or PDF file";
    if (head.size() >= 2 && head[0] == 'P') {
        switch (head[1]) {
            case '1':
                what = "a plain (text) PBM; only binary PBM (P4) is read";
                break;
            case '2':
            case '5':
                what = "a PGM (greyscale) file; PBM is read, or PNG with --threshold";
                break;
            case '3':
            case '6':
                what = "a PPM (colour) file; PBM is read, or PNG with --threshold";
                break;
            default:
                break;
        }
    }
    if (head.empty()) what = "empty file";
    throw fileFailure(input.name(), what);
}

}  // namespace quibcli
