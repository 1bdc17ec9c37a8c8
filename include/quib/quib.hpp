// quib: read and write QUIB bi-level images from C++.
//
// Bitmaps are packed rows, most significant bit first, stride bytes apart; a
// set bit is a pixel of value 1. What a pixel value shows is the file's palette
// polarity: with whiteFirst, value 0 is white and 1 black; otherwise value 0 is
// black and 1 white.
//
// Every function gives an Error; it is empty (ok()) on success. A decode that
// fails part-way still hands back the rows it delivered, and says so: nothing
// partial comes back silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quib {

enum class ErrorCode : std::int32_t {
    none = 0,
    notQuib,        // not a file of this format
    truncated,      // the data ends before the last row
    corrupt,        // the bitstream cannot be decoded
    stopCode,       // the bitstream ends with a stop code before the last row
    badParameters,  // an argument out of range
    outOfMemory,
    io,          // a file could not be opened, read or written
    runTooLong,  // the image has a run of pixels no code of the format can express
};

struct Error {
    ErrorCode code = ErrorCode::none;
    std::string message;  // one line, naming the file where there is one
    bool ok() const { return code == ErrorCode::none; }
    explicit operator bool() const { return !ok(); }  // true when there is an error
};

// What the 24-byte header says.
struct ImageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool whiteFirst = false;  // palette entry 0 white, entry 1 black
    std::uint32_t order = 2;  // 2 or 0
    std::uint16_t pairFlagWord = 0;
    int highEscapeBits = 3;  // raw bits of a high run escape: 3 or 6
    std::uint64_t fileBytes = 0;
};

struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;  // bytes per row, at least (width + 7) / 8
    std::vector<std::uint8_t> bits;

    Bitmap() = default;
    Bitmap(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), stride((w + 7) / 8), bits(stride * h, 0) {}
    std::uint8_t* row(std::uint32_t y) { return bits.data() + stride * y; }
    const std::uint8_t* row(std::uint32_t y) const { return bits.data() + stride * y; }
    int pixel(std::uint32_t x, std::uint32_t y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
};

// The defaults make the smallest files for scanned pages: interpolated pairs
// pay one flag bit per row pair and are rarely exact on real scans, so they are
// off unless asked for.
struct EncodeOptions {
    bool whiteFirst = false;         // palette polarity stored in the file
    std::uint32_t order = 2;         // 2 or 0, stored for the host
    std::uint16_t pairFlagWord = 0;  // 0, 1, or 2 and above (row pairs carry a flag bit)
    bool interpolate = false;        // with pairFlagWord >= 2: code a pair's first row as
                                     // interpolated wherever that is exact (lossless)
};

// Probe: the header of a file in memory or on disk.
Error probe(std::span<const std::uint8_t> data, ImageInfo& info);
Error probeFile(const std::string& path, ImageInfo& info);

// Decode to a packed bitmap (stride (width + 7) / 8, bits past the width 0).
// On an error, out holds the rows delivered so far (out.height of them).
Error decode(std::span<const std::uint8_t> data, Bitmap& out, ImageInfo* info = nullptr);
Error decodeFile(const std::string& path, Bitmap& out, ImageInfo* info = nullptr);

// Decode row by row: the sink sees each row (stride (width + 7) / 8) as it is
// decoded, in order from the top, and is called first with the image's info.
// rowsDelivered tells how many rows it got, also on an error.
struct RowSink {
    std::function<void(const ImageInfo&)> begin;
    std::function<void(std::uint32_t index, const std::uint8_t* row)> row;
};
Error decodeRows(std::span<const std::uint8_t> data, const RowSink& sink,
                 std::uint32_t* rowsDelivered = nullptr);
Error decodeFileRows(const std::string& path, const RowSink& sink,
                     std::uint32_t* rowsDelivered = nullptr);

// Encode a bitmap, or rows from a source (called once per row, in order, to fill
// (width + 7) / 8 bytes; it gives false to abandon the encode).
Error encode(const Bitmap& image, const EncodeOptions& options, std::vector<std::uint8_t>& out);
Error encodeFile(const Bitmap& image, const EncodeOptions& options, const std::string& path);
using RowSource = std::function<bool(std::uint32_t index, std::uint8_t* row)>;
Error encodeRows(std::uint32_t width, std::uint32_t height, const RowSource& source,
                 const EncodeOptions& options, std::vector<std::uint8_t>& out);
// Writes to a temporary name beside path and renames it into place only when
// the whole file is written; on any error nothing is left behind.
Error encodeRowsToFile(std::uint32_t width, std::uint32_t height, const RowSource& source,
                       const EncodeOptions& options, const std::string& path);

// The library's version, "major.minor.patch".
const char* version();

}  // namespace quib
