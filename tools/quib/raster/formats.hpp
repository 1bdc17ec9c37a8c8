// The image formats the tool reads and writes, by name, by file extension and
// by the first bytes of a file.
#pragma once

#include <optional>
#include <string>

namespace quibcli {

class InputFile;

enum class Format { pbm, png, tiff, quib, pdf };

// "PBM", "PNG", ... for messages.
const char* formatTitle(Format format);
// The extension of an output in that format: ".pbm", ".png", ".tif", ".quib", ".pdf".
const char* formatExtension(Format format);
// From a command-line name: pbm, png, tiff (or tif), quib, pdf.
std::optional<Format> formatFromName(const std::string& name);
// From a path's extension, case-insensitively.
std::optional<Format> formatFromExtension(const std::string& path);
// The format of an output path, or a Failure naming it and the known extensions.
Format outputFormatOf(const std::string& path);
// What the input's first bytes say it is; a Failure naming the file otherwise.
Format sniffFormat(InputFile& input);

}  // namespace quibcli
