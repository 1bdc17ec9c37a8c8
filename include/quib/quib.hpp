// quib: read and write QUIB bi-level images from C++, inline over the C API
// of quib/quib.h.
//
// Bitmaps are packed rows, most significant bit first, stride bytes apart; a
// set bit is a pixel of value 1. What a pixel value shows is the file's palette
// polarity: with whiteFirst, value 0 is white and 1 black; otherwise value 0 is
// black and 1 white.
//
// Every function gives an Error; it is empty (ok()) on success. A decode that
// fails part-way still hands back the rows it delivered, and says so: nothing
// partial comes back silently. Exceptions of the caller's sinks and sources
// pass through; nothing leaks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "quib/quib.h"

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
    limits,      // the image is larger than the decoder's limits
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

// The largest image a decode accepts, as quib_decoder_set_limits takes it:
// 0 for no limit of that kind (the default admits every size the format can
// hold, 65535 x 65535). A larger image ends the decode before its first row
// with ErrorCode::limits. A service that decodes files it did not make sets
// maxPixels: decode() keeps the whole image in memory, decodeRows() a few rows.
struct DecodeLimits {
    std::uint32_t maxWidth = 0;
    std::uint32_t maxHeight = 0;
    std::uint64_t maxPixels = 0;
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

// The library's defaults (quib_encode_options_init): the smallest files for
// scanned pages.
struct EncodeOptions {
    bool whiteFirst;             // palette polarity stored in the file
    std::uint32_t order;         // 2 or 0, stored for the host
    std::uint16_t pairFlagWord;  // 0, 1, or 2 and above (row pairs carry a flag bit)
    bool interpolate;            // with pairFlagWord >= 2: code a pair's first row as
                                 // interpolated wherever that is exact (lossless)
    EncodeOptions() {
        quib_encode_options c;
        quib_encode_options_init(&c);
        whiteFirst = c.white_first != 0;
        order = static_cast<std::uint32_t>(c.order);
        pairFlagWord = static_cast<std::uint16_t>(c.pair_flag_word);
        interpolate = c.interpolate != 0;
    }
};

// The sink sees each row (stride (width + 7) / 8) as it is decoded, in order
// from the top, and is called first with the image's info.
struct RowSink {
    std::function<void(const ImageInfo&)> begin;
    std::function<void(std::uint32_t index, const std::uint8_t* row)> row;
};

// Called once per row, in order, to fill (width + 7) / 8 bytes; gives false
// to abandon the encode.
using RowSource = std::function<bool(std::uint32_t index, std::uint8_t* row)>;
// Takes the file's bytes in order; gives false when it cannot.
using ByteWriter = std::function<bool(const std::uint8_t* data, std::size_t size)>;

namespace detail {

inline ErrorCode errorCodeOf(int code) {
    switch (code) {
        case QUIB_OK:
        case QUIB_DONE:
            return ErrorCode::none;
        case QUIB_ENOTQUIB:
            return ErrorCode::notQuib;
        case QUIB_ETRUNCATED:
            return ErrorCode::truncated;
        case QUIB_ECORRUPT:
            return ErrorCode::corrupt;
        case QUIB_ESTOP:
            return ErrorCode::stopCode;
        case QUIB_ELIMITS:
            return ErrorCode::limits;
        case QUIB_ENOMEM:
            return ErrorCode::outOfMemory;
        case QUIB_EIO:
            return ErrorCode::io;
        case QUIB_ERUNTOOLONG:
            return ErrorCode::runTooLong;
        default:
            return ErrorCode::badParameters;
    }
}

struct DecoderFree {
    void operator()(quib_decoder* d) const { quib_decoder_free(d); }
};
struct EncoderFree {
    void operator()(quib_encoder* e) const { quib_encoder_free(e); }
};
using Decoder = std::unique_ptr<quib_decoder, DecoderFree>;
using Encoder = std::unique_ptr<quib_encoder, EncoderFree>;

inline Error decoderError(int code, const quib_decoder* d) {
    return Error{errorCodeOf(code), quib_decoder_message(d)};
}
inline Error encoderError(int code, const quib_encoder* e, const std::string& path) {
    std::string message = quib_encoder_message(e);
    if (message.empty()) message = (path.empty() ? "" : path + ": ") + quib_strerror(code);
    return Error{errorCodeOf(code), message};
}
inline Error outOfMemory(const std::string& path) {
    return Error{ErrorCode::outOfMemory, (path.empty() ? "" : path + ": ") + "out of memory"};
}

// A decoder on memory (path empty) or on a file, with the limits.
inline Error openDecoder(Decoder& d, std::span<const std::uint8_t> data, const std::string* path,
                         const DecodeLimits& limits = {}) {
    d.reset(quib_decoder_new());
    if (!d) return outOfMemory(path != nullptr ? *path : "");
    int code = path != nullptr ? quib_decoder_set_path(d.get(), path->c_str())
                               : quib_decoder_set_memory(d.get(), data.data(), data.size());
    if (code == QUIB_OK) {
        code =
            quib_decoder_set_limits(d.get(), limits.maxWidth, limits.maxHeight, limits.maxPixels);
    }
    if (code != QUIB_OK) return decoderError(code, d.get());
    return Error{};
}

inline Error readInfo(quib_decoder* d, ImageInfo& info, std::uint64_t fileBytes) {
    quib_info c{};
    const int code = quib_decode_info(d, &c);
    if (code != QUIB_OK) return decoderError(code, d);
    info.width = c.width;
    info.height = c.height;
    info.whiteFirst = c.white_first != 0;
    info.order = static_cast<std::uint32_t>(c.order);
    info.pairFlagWord = static_cast<std::uint16_t>(c.pair_flag_word);
    info.highEscapeBits = c.high_escape_bits;
    info.fileBytes = fileBytes;
    return Error{};
}

inline std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

inline Error probe(std::span<const std::uint8_t> data, const std::string* path, ImageInfo& info) {
    Decoder d;
    if (Error e = openDecoder(d, data, path)) return e;
    return readInfo(d.get(), info, path != nullptr ? fileSize(*path) : data.size());
}

inline Error decodeRows(std::span<const std::uint8_t> data, const std::string* path,
                        const RowSink& sink, std::uint32_t* rowsDelivered,
                        const DecodeLimits& limits) {
    if (rowsDelivered != nullptr) *rowsDelivered = 0;
    Decoder d;
    if (Error e = openDecoder(d, data, path, limits)) return e;
    ImageInfo info;
    if (Error e = readInfo(d.get(), info, path != nullptr ? fileSize(*path) : data.size()))
        return e;
    if (sink.begin) sink.begin(info);
    std::vector<std::uint8_t> row((info.width + 7) / 8);
    for (;;) {
        const int code = quib_decode_row(d.get(), row.data(), row.size());
        if (code == QUIB_DONE) return Error{};
        if (code != QUIB_OK) return decoderError(code, d.get());
        const std::uint32_t index = quib_decoder_rows(d.get()) - 1;
        if (sink.row) sink.row(index, row.data());
        if (rowsDelivered != nullptr) *rowsDelivered = index + 1;
    }
}

// The bitmap grows with the rows delivered: nothing is reserved from the
// header's claim before the first row, and no more than a bound after it.
inline constexpr std::uint64_t kBitmapFirstReserve = std::uint64_t{8} << 20;

inline Error decode(std::span<const std::uint8_t> data, const std::string* path, Bitmap& out,
                    ImageInfo* infoOut, const DecodeLimits& limits) {
    out = Bitmap();
    ImageInfo info;
    Error e;
    try {
        Decoder d;
        e = openDecoder(d, data, path, limits);
        if (!e) e = readInfo(d.get(), info, path != nullptr ? fileSize(*path) : data.size());
        if (!e) {
            out.width = info.width;
            out.stride = (info.width + 7) / 8;
            std::vector<std::uint8_t> row(out.stride);
            for (;;) {
                const int code = quib_decode_row(d.get(), row.data(), row.size());
                if (code != QUIB_OK) {
                    if (code != QUIB_DONE) e = decoderError(code, d.get());
                    break;
                }
                // Once a row has come, room for the rest is taken in one step up to
                // a bound, so that a whole page is not copied as it grows.
                if (out.height == 0)
                    out.bits.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                        std::uint64_t{out.stride} * info.height, kBitmapFirstReserve)));
                out.bits.insert(out.bits.end(), row.begin(), row.end());
                ++out.height;
            }
            if (out.bits.capacity() > 2 * out.bits.size() + kBitmapFirstReserve / 8)
                out.bits.shrink_to_fit();
        }
    } catch (const std::bad_alloc&) {
        e = Error{ErrorCode::outOfMemory, (path != nullptr ? *path + ": " : std::string()) +
                                              "out of memory for the decoded image"};
    }
    if (infoOut != nullptr) *infoOut = info;
    return e;
}

inline int writeToFunction(void* user, const void* src, std::size_t n) {
    const auto& write = *static_cast<const ByteWriter*>(user);
    return write(static_cast<const std::uint8_t*>(src), n) ? 0 : 1;
}

// Runs an encoder whose output is already set.
inline Error runEncoder(quib_encoder* e, std::uint32_t width, std::uint32_t height,
                        const RowSource& source, const EncodeOptions& options,
                        const std::string& path) {
    const quib_encode_options c{options.whiteFirst ? 1 : 0, static_cast<int>(options.order),
                                options.pairFlagWord, options.interpolate ? 1 : 0};
    int code = quib_encoder_set_options(e, &c);
    if (code == QUIB_OK) code = quib_encoder_begin(e, width, height);
    if (code != QUIB_OK) return encoderError(code, e, path);
    std::vector<std::uint8_t> row((width + 7) / 8);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (!source(y, row.data())) {
            return Error{ErrorCode::io, (path.empty() ? "" : path + ": ") +
                                            "the row source failed at row " + std::to_string(y)};
        }
        code = quib_encoder_row(e, row.data(), row.size());
        if (code != QUIB_OK) return encoderError(code, e, path);
    }
    code = quib_encoder_finish(e);
    if (code != QUIB_OK) return encoderError(code, e, path);
    return Error{};
}

inline RowSource bitmapSource(const Bitmap& image) {
    return [&image](std::uint32_t y, std::uint8_t* row) {
        std::memcpy(row, image.row(y), (image.width + 7) / 8);
        return true;
    };
}

inline Error checkBitmap(const Bitmap& image) {
    if (image.stride < (image.width + 7) / 8 || image.bits.size() < image.stride * image.height) {
        return Error{ErrorCode::badParameters,
                     "the bitmap's stride or size does not fit its width and height"};
    }
    return Error{};
}

}  // namespace detail

// Probe: the header of a file in memory or on disk.
inline Error probe(std::span<const std::uint8_t> data, ImageInfo& info) {
    return detail::probe(data, nullptr, info);
}
inline Error probeFile(const std::string& path, ImageInfo& info) {
    return detail::probe({}, &path, info);
}

// Decode to a packed bitmap (stride (width + 7) / 8, bits past the width 0).
// On an error, out holds the rows delivered so far (out.height of them).
// limits: see DecodeLimits.
inline Error decode(std::span<const std::uint8_t> data, Bitmap& out, ImageInfo* info = nullptr,
                    const DecodeLimits& limits = {}) {
    return detail::decode(data, nullptr, out, info, limits);
}
inline Error decodeFile(const std::string& path, Bitmap& out, ImageInfo* info = nullptr,
                        const DecodeLimits& limits = {}) {
    return detail::decode({}, &path, out, info, limits);
}

// Decode row by row. rowsDelivered tells how many rows the sink got, also on
// an error.
inline Error decodeRows(std::span<const std::uint8_t> data, const RowSink& sink,
                        std::uint32_t* rowsDelivered = nullptr, const DecodeLimits& limits = {}) {
    return detail::decodeRows(data, nullptr, sink, rowsDelivered, limits);
}
inline Error decodeFileRows(const std::string& path, const RowSink& sink,
                            std::uint32_t* rowsDelivered = nullptr,
                            const DecodeLimits& limits = {}) {
    return detail::decodeRows({}, &path, sink, rowsDelivered, limits);
}

// Encode rows from a source into memory; nothing partial comes back.
inline Error encodeRows(std::uint32_t width, std::uint32_t height, const RowSource& source,
                        const EncodeOptions& options, std::vector<std::uint8_t>& out) {
    out.clear();
    detail::Encoder e(quib_encoder_new());
    if (!e) return detail::outOfMemory("");
    quib_encoder_set_memory(e.get());
    Error error = detail::runEncoder(e.get(), width, height, source, options, "");
    if (error) return error;
    const void* data = nullptr;
    std::size_t size = 0;
    quib_encoder_memory(e.get(), &data, &size);
    try {
        out.assign(static_cast<const std::uint8_t*>(data),
                   static_cast<const std::uint8_t*>(data) + size);
    } catch (const std::bad_alloc&) {
        out.clear();
        return detail::outOfMemory("");
    }
    return Error{};
}

// Encode rows to a writer, as the bytes are made.
inline Error encodeRowsTo(std::uint32_t width, std::uint32_t height, const RowSource& source,
                          const EncodeOptions& options, const ByteWriter& write) {
    detail::Encoder e(quib_encoder_new());
    if (!e) return detail::outOfMemory("");
    quib_encoder_set_writer(e.get(), &detail::writeToFunction, const_cast<ByteWriter*>(&write));
    return detail::runEncoder(e.get(), width, height, source, options, "");
}

// Writes to a temporary name beside path and renames it into place only when
// the whole file is written; on any error nothing is left behind and a file
// already at path stays as it was.
inline Error encodeRowsToFile(std::uint32_t width, std::uint32_t height, const RowSource& source,
                              const EncodeOptions& options, const std::string& path) {
    detail::Encoder e(quib_encoder_new());
    if (!e) return detail::outOfMemory(path);
    const int code = quib_encoder_set_path(e.get(), path.c_str());
    if (code != QUIB_OK) return detail::encoderError(code, e.get(), path);
    return detail::runEncoder(e.get(), width, height, source, options, path);
}

inline Error encode(const Bitmap& image, const EncodeOptions& options,
                    std::vector<std::uint8_t>& out) {
    if (Error e = detail::checkBitmap(image)) return e;
    return encodeRows(image.width, image.height, detail::bitmapSource(image), options, out);
}
inline Error encodeFile(const Bitmap& image, const EncodeOptions& options,
                        const std::string& path) {
    if (Error e = detail::checkBitmap(image)) return e;
    return encodeRowsToFile(image.width, image.height, detail::bitmapSource(image), options, path);
}

// The library's version, "major.minor.patch".
inline const char* version() {
    return quib_version();
}

}  // namespace quib
