// quib: read and write QUIB bi-level images from C++, inline over the C API
// of quib/quib.h. Needs C++17; with C++20 the byte arguments also take a
// std::span.
//
// Bitmaps are packed rows, most significant bit first, stride bytes apart; a
// set bit is a pixel of value 1. What a pixel value shows is the file's palette
// polarity: with whiteFirst, value 0 is white and 1 black; otherwise value 0 is
// black and 1 white.
//
// Every function gives an Error, or an Outcome that holds one; it is empty
// (ok()) on success, and neither may be ignored ([[nodiscard]]). Its
// ErrorCode is the C API's code, by value and name (QUIB_EINVAL is
// ErrorCode::einval), and converts to a std::error_code of quib::category().
// A decode that fails part-way still hands back the rows it delivered, and
// says so: nothing partial comes back silently. Exceptions of the caller's
// sinks, sources and readers pass through; nothing leaks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <istream>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>
#if __cplusplus >= 202002L && __has_include(<span>)
#include <span>
#define QUIB_HAS_SPAN 1
#endif

#include "quib/quib.h"

namespace quib {

// The C API's error codes (QUIB_E*), by value and name. QUIB_DONE is no
// error: the end of the rows is ErrorCode::ok.
enum class ErrorCode : int {
    ok = 0,
    enotquib = -1,     // not a file of this format, or shorter than its header
    etruncated = -2,   // the data ends before the last row
    ecorrupt = -3,     // the bitstream cannot be decoded
    estop = -4,        // the bitstream ends with a stop code before the last row
    elimits = -5,      // the image is larger than the decoder's limits
    einval = -6,       // a bad argument, an unknown option, or a call out of order
    enomem = -7,       // out of memory
    eio = -8,          // a file, callback or stream could not be opened, read or written
    eruntoolong = -9,  // the image has a run of pixels no code of the format can express
};
static_assert(static_cast<int>(ErrorCode::ok) == QUIB_OK &&
              static_cast<int>(ErrorCode::enotquib) == QUIB_ENOTQUIB &&
              static_cast<int>(ErrorCode::etruncated) == QUIB_ETRUNCATED &&
              static_cast<int>(ErrorCode::ecorrupt) == QUIB_ECORRUPT &&
              static_cast<int>(ErrorCode::estop) == QUIB_ESTOP &&
              static_cast<int>(ErrorCode::elimits) == QUIB_ELIMITS &&
              static_cast<int>(ErrorCode::einval) == QUIB_EINVAL &&
              static_cast<int>(ErrorCode::enomem) == QUIB_ENOMEM &&
              static_cast<int>(ErrorCode::eio) == QUIB_EIO &&
              static_cast<int>(ErrorCode::eruntoolong) == QUIB_ERUNTOOLONG);

// The category of quib's std::error_codes: name "quib", messages from
// quib_strerror. One object per program that includes this header inline;
// compare error codes by value() and category().name() across shared
// objects that each include it.
class ErrorCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "quib"; }
    std::string message(int code) const override { return quib_strerror(code); }
};

inline const std::error_category& category() noexcept {
    static const ErrorCategory instance;
    return instance;
}

inline std::error_code make_error_code(ErrorCode code) noexcept {
    return {static_cast<int>(code), category()};
}

struct [[nodiscard]] Error {
    ErrorCode code = ErrorCode::ok;
    std::string message;  // one line, naming the file where there is one
    bool ok() const { return code == ErrorCode::ok; }
    explicit operator bool() const { return !ok(); }  // true when there is an error
    std::error_code errorCode() const noexcept { return make_error_code(code); }
};

// A result and the Error it came with. On an error the value holds what was
// made before it (the rows decoded before the damage), or its default.
template <typename T>
struct [[nodiscard]] Outcome {
    T value{};
    Error error;
    bool ok() const { return error.ok(); }
    explicit operator bool() const { return ok(); }  // true when there is no error
    T& operator*() { return value; }
    const T& operator*() const { return value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }
};

// The bytes of a file in memory: a pointer and a size, or contiguous bytes. It refers to the
// caller's bytes, which must outlive it.
class ByteView {
  public:
    ByteView() = default;
    ByteView(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    // Any contiguous bytes: an array, a std::vector, a std::array, a std::span.
    template <typename Bytes,
              typename = std::enable_if_t<std::is_convertible_v<
                  decltype(std::data(std::declval<const Bytes&>())), const std::uint8_t*>>>
    ByteView(const Bytes& bytes) : data_(std::data(bytes)), size_(std::size(bytes)) {}
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The form of the rows a decode gives (enum quib_output).
enum class Output : int {
    packed = QUIB_OUTPUT_PACKED,             // packed rows as stored: a set bit is value 1
    packedBlack = QUIB_OUTPUT_PACKED_BLACK,  // packed rows: a set bit is black
    grey8 = QUIB_OUTPUT_GREY8,               // a byte a pixel: 0 black, 255 white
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
// with ErrorCode::elimits. A service that decodes files it did not make sets
// maxPixels: decode() keeps the whole image in memory, decodeRows() a few rows.
struct DecodeLimits {
    std::uint32_t maxWidth = 0;
    std::uint32_t maxHeight = 0;
    std::uint64_t maxPixels = 0;
};

struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;  // bytes per row, at least quib_row_bytes(width)
    std::vector<std::uint8_t> bits;

    Bitmap() = default;
    Bitmap(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), stride(quib_row_bytes(w)), bits(stride * h, 0) {}
    std::uint8_t* row(std::uint32_t y) { return bits.data() + stride * y; }
    const std::uint8_t* row(std::uint32_t y) const { return bits.data() + stride * y; }
    int pixel(std::uint32_t x, std::uint32_t y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
};

// The library's defaults (those of quib_encoder_new): the smallest files for
// scanned pages. Each field is a QUIB_OPT_* option of the encoder.
struct EncodeOptions {
    bool whiteFirst = false;         // palette polarity stored in the file
    std::uint32_t order = 2;         // 2 or 0, stored for the host
    std::uint16_t pairFlagWord = 0;  // 0, 1, or 2 and above (row pairs carry a flag bit)
    bool interpolate = false;        // with pairFlagWord >= 2: code a pair's first row as
                                     // interpolated wherever that is exact (lossless)
    int highEscapeBits = 0;          // 3 or 6, or 0 for the smallest the width needs
    int minRepeat = 20;              // shortest run of vertical-0 steps coded as a repeat; 0 never
};

// The sink sees each row (stride quib_row_bytes(width)) as it is decoded, in order
// from the top, and is called first with the image's info.
struct RowSink {
    std::function<void(const ImageInfo&)> begin;
    std::function<void(std::uint32_t index, const std::uint8_t* row)> row;
};

// Called once per row, in order, to fill quib_row_bytes(width) bytes; gives false
// to abandon the encode.
using RowSource = std::function<bool(std::uint32_t index, std::uint8_t* row)>;
// Takes the file's bytes in order; gives false when it cannot.
using ByteWriter = std::function<bool(const std::uint8_t* data, std::size_t size)>;

namespace detail {

inline ErrorCode errorCodeOf(int code) {
    if (code == QUIB_DONE) return ErrorCode::ok;
    if (code > QUIB_OK || code < QUIB_ERUNTOOLONG) return ErrorCode::einval;
    return static_cast<ErrorCode>(code);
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
    return Error{ErrorCode::enomem, (path.empty() ? "" : path + ": ") + "out of memory"};
}

// A decoder on memory (path empty) or on a file, with the limits.
inline Error openDecoder(Decoder& d, ByteView data, const std::string* path,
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

// The header's info; also for an image over the limits, whose error it gives.
inline Error readInfo(quib_decoder* d, ImageInfo& info, std::uint64_t fileBytes) {
    quib_info c{};
    const int code = quib_decoder_info(d, &c);
    if (code != QUIB_OK && code != QUIB_ELIMITS) return decoderError(code, d);
    info.width = c.width;
    info.height = c.height;
    info.whiteFirst = c.white_first != 0;
    info.order = static_cast<std::uint32_t>(c.order);
    info.pairFlagWord = static_cast<std::uint16_t>(c.pair_flag_word);
    info.highEscapeBits = c.high_escape_bits;
    info.fileBytes = fileBytes;
    return code == QUIB_OK ? Error{} : decoderError(code, d);
}

inline std::uint64_t fileSize(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

inline Error probe(ByteView data, const std::string* path, ImageInfo& info) {
    Decoder d;
    if (Error e = openDecoder(d, data, path)) return e;
    return readInfo(d.get(), info, path != nullptr ? fileSize(*path) : data.size());
}

inline Error decodeRows(ByteView data, const std::string* path, const RowSink& sink,
                        std::uint32_t* rowsDelivered, const DecodeLimits& limits) {
    if (rowsDelivered != nullptr) *rowsDelivered = 0;
    Decoder d;
    if (Error e = openDecoder(d, data, path, limits)) return e;
    ImageInfo info;
    if (Error e = readInfo(d.get(), info, path != nullptr ? fileSize(*path) : data.size()))
        return e;
    if (sink.begin) sink.begin(info);
    std::vector<std::uint8_t> row(quib_row_bytes(info.width));
    for (;;) {
        const int code = quib_decoder_row(d.get(), row.data(), row.size());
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

inline Error decode(ByteView data, const std::string* path, Bitmap& out, ImageInfo* infoOut,
                    const DecodeLimits& limits) {
    out = Bitmap();
    ImageInfo info;
    Error e;
    try {
        Decoder d;
        e = openDecoder(d, data, path, limits);
        if (!e) e = readInfo(d.get(), info, path != nullptr ? fileSize(*path) : data.size());
        if (!e) {
            out.width = info.width;
            out.stride = quib_row_bytes(info.width);
            std::vector<std::uint8_t> row(out.stride);
            for (;;) {
                const int code = quib_decoder_row(d.get(), row.data(), row.size());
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
        e = Error{ErrorCode::enomem, (path != nullptr ? *path + ": " : std::string()) +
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
    const std::pair<quib_option, int> set[] = {
        {QUIB_OPT_WHITE_FIRST, options.whiteFirst ? 1 : 0},
        {QUIB_OPT_ORDER, static_cast<int>(options.order)},
        {QUIB_OPT_PAIR_FLAG_WORD, options.pairFlagWord},
        {QUIB_OPT_INTERPOLATE, options.interpolate ? 1 : 0},
        {QUIB_OPT_HIGH_ESCAPE_BITS, options.highEscapeBits},
        {QUIB_OPT_MIN_REPEAT, options.minRepeat},
    };
    int code = QUIB_OK;
    for (const auto& [option, value] : set)
        if (code == QUIB_OK) code = quib_encoder_set_option(e, option, value);
    if (code == QUIB_OK) code = quib_encoder_begin(e, width, height);
    if (code != QUIB_OK) return encoderError(code, e, path);
    std::vector<std::uint8_t> row(quib_row_bytes(width));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (!source(y, row.data())) {
            return Error{ErrorCode::eio, (path.empty() ? "" : path + ": ") +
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
        std::memcpy(row, image.row(y), quib_row_bytes(image.width));
        return true;
    };
}

inline Error checkBitmap(const Bitmap& image) {
    if (image.stride < quib_row_bytes(image.width) ||
        image.bits.size() < image.stride * image.height) {
        return Error{ErrorCode::einval,
                     "the bitmap's stride or size does not fit its width and height"};
    }
    return Error{};
}

}  // namespace detail

// A row of a Decoder's rows(): valid until the next row is decoded.
struct Row {
    std::uint32_t index = 0;  // from the top
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;  // quib_row_bytes(width), or width for Output::grey8
#ifdef QUIB_HAS_SPAN
    std::span<const std::uint8_t> bytes() const {
        return {data, size};
    }
#endif
};

// A pull decoder: the image's header on construction, then its rows as a
// range, decoded as the loop asks for them (a few rows of memory):
//
//     quib::Decoder d = quib::Decoder::fromFile("scan.quib");
//     for (const quib::Row& row : d.rows()) use(row.index, row.data);
//     if (d.error()) report(d.error().message);
//
// error() is ok() while rows come and after the last; otherwise it is the
// error the decode ended with (at construction, or after the rows before the
// damage). A Decoder is moved, not copied.
class Decoder {
  public:
    // Puts up to n bytes at dst and gives their count, 0 at the end of the
    // data or Decoder::kReadFailed; an exception it throws comes out of the
    // Decoder's call that read.
    using Reader = std::function<std::size_t(std::uint8_t* dst, std::size_t n)>;
    static constexpr std::size_t kReadFailed = static_cast<std::size_t>(-1);

    static Decoder fromMemory(ByteView data, const DecodeLimits& limits = {},
                              Output output = Output::packed) {
        Decoder d(limits, output);
        d.open(
            [&](quib_decoder* c) { return quib_decoder_set_memory(c, data.data(), data.size()); },
            data.size());
        return d;
    }
    // The bytes are read as the rows are: a temporary vector would be gone.
    static Decoder fromMemory(std::vector<std::uint8_t>&&, const DecodeLimits& = {},
                              Output = Output::packed) = delete;
    static Decoder fromFile(const std::string& path, const DecodeLimits& limits = {},
                            Output output = Output::packed) {
        Decoder d(limits, output);
        d.open([&](quib_decoder* c) { return quib_decoder_set_path(c, path.c_str()); },
               detail::fileSize(path));
        return d;
    }
    static Decoder fromReader(Reader reader, const DecodeLimits& limits = {},
                              Output output = Output::packed) {
        Decoder d(limits, output);
        if (d.state_) d.state_->reader = std::move(reader);
        d.open(
            [&](quib_decoder* c) {
                return quib_decoder_set_reader(c, &State::read, d.state_.get());
            },
            0);
        return d;
    }
    // The stream must outlive the Decoder; its failure to read is ErrorCode::eio.
    static Decoder fromStream(std::istream& in, const DecodeLimits& limits = {},
                              Output output = Output::packed) {
        return fromReader(
            [&in](std::uint8_t* dst, std::size_t n) -> std::size_t {
                in.read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
                if (in.bad()) return kReadFailed;
                return static_cast<std::size_t>(in.gcount());
            },
            limits, output);
    }

    // What the header says (ImageInfo's defaults when it could not be read;
    // filled for an image over the limits too).
    const ImageInfo& info() const { return info_; }
    const Error& error() const { return error_; }
    // Rows given so far.
    std::uint32_t rowsDelivered() const {
        return state_ ? quib_decoder_rows(state_->handle.get()) : 0;
    }
    // Once every row was given: the bytes of the source the image took, its
    // header and bitstream (quib_decoder_data_bytes); 0 before and after an
    // error. A longer source holds data after the image.
    std::uint64_t dataBytes() const {
        return state_ ? quib_decoder_data_bytes(state_->handle.get()) : 0;
    }

    // The next row: Outcome with ok() and a row, ok() and no row (data
    // nullptr) after the last, or the error (also kept in error()).
    Outcome<Row> next() {
        Outcome<Row> out;
        if (!state_ || !error_.ok() || done_) {
            out.error = error_;
            return out;
        }
        const int code =
            call([&](quib_decoder* c) { return quib_decoder_row(c, row_.data(), rowBytes_); });
        if (code == QUIB_OK) {
            out.value = Row{quib_decoder_rows(state_->handle.get()) - 1, row_.data(), rowBytes_};
        } else if (code == QUIB_DONE) {
            done_ = true;
        } else {
            error_ = detail::decoderError(code, state_->handle.get());
            out.error = error_;
        }
        return out;
    }

    class RowIterator;
    struct RowEnd {};
    class Rows;
    Rows rows();

  private:
    struct State {
        detail::Decoder handle;
        Reader reader;
        std::exception_ptr thrown;
        static int read(void* user, void* dst, std::size_t n, std::size_t* got) {
            auto* s = static_cast<State*>(user);
            try {
                const std::size_t r = s->reader(static_cast<std::uint8_t*>(dst), n);
                if (r == kReadFailed) return 1;
                *got = r;
                return 0;
            } catch (...) {
                s->thrown = std::current_exception();
                return 1;
            }
        }
    };

    Decoder(const DecodeLimits& limits, Output output) : limits_(limits), output_(output) {
        try {
            state_ = std::make_unique<State>();
        } catch (const std::bad_alloc&) {
            error_ = detail::outOfMemory("");
        }
    }

    // A C call, and then the exception a reader threw in it.
    template <typename Call>
    auto call(Call c) -> decltype(c(nullptr)) {
        auto result = c(state_->handle.get());
        if (state_->thrown) std::rethrow_exception(std::exchange(state_->thrown, nullptr));
        return result;
    }

    template <typename SetSource>
    void open(SetSource setSource, std::uint64_t fileBytes) {
        if (!state_) return;
        state_->handle.reset(quib_decoder_new());
        quib_decoder* c = state_->handle.get();
        if (c == nullptr) {
            error_ = detail::outOfMemory("");
            return;
        }
        int code = setSource(c);
        if (code == QUIB_OK)
            code =
                quib_decoder_set_limits(c, limits_.maxWidth, limits_.maxHeight, limits_.maxPixels);
        if (code == QUIB_OK)
            code = quib_decoder_set_option(c, QUIB_OPT_OUTPUT, static_cast<int>(output_));
        if (code != QUIB_OK) {
            error_ = detail::decoderError(code, c);
            return;
        }
        error_ = call([&](quib_decoder* h) { return detail::readInfo(h, info_, fileBytes); });
        if (!error_.ok()) return;
        rowBytes_ = quib_decoder_row_bytes(c);
        // A row of an image 0 pixels wide has a buffer too: data is never
        // nullptr for a row.
        row_.resize(std::max<std::size_t>(rowBytes_, 1));
    }

    std::unique_ptr<State> state_;
    DecodeLimits limits_;
    Output output_;
    ImageInfo info_;
    Error error_;
    bool done_ = false;
    std::size_t rowBytes_ = 0;
    std::vector<std::uint8_t> row_;
};

// The rows as an input range: each step decodes a row; the loop ends after
// the last row or at an error, which the Decoder's error() then holds.
class Decoder::RowIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = const Row*;
    using reference = const Row&;

    explicit RowIterator(Decoder* d) : d_(d) { ++*this; }
    const Row& operator*() const { return row_; }
    const Row* operator->() const { return &row_; }
    RowIterator& operator++() {
        Outcome<Row> next = d_->next();
        row_ = next.value;
        return *this;
    }
    bool operator==(RowEnd) const { return row_.data == nullptr; }
    bool operator!=(RowEnd) const { return row_.data != nullptr; }

  private:
    Decoder* d_;
    Row row_;
};

class Decoder::Rows {
  public:
    explicit Rows(Decoder* d) : d_(d) {}
    RowIterator begin() { return RowIterator(d_); }
    RowEnd end() { return {}; }

  private:
    Decoder* d_;
};

inline Decoder::Rows Decoder::rows() {
    return Rows(this);
}

// Probe: the header of a file in memory or on disk.
inline Error probe(ByteView data, ImageInfo& info) {
    return detail::probe(data, nullptr, info);
}
inline Error probeFile(const std::string& path, ImageInfo& info) {
    return detail::probe({}, &path, info);
}

// Decode to a packed bitmap (stride quib_row_bytes(width), bits past the width 0).
// On an error, out holds the rows delivered so far (out.height of them).
// limits: see DecodeLimits.
inline Error decode(ByteView data, Bitmap& out, ImageInfo* info = nullptr,
                    const DecodeLimits& limits = {}) {
    return detail::decode(data, nullptr, out, info, limits);
}
inline Error decodeFile(const std::string& path, Bitmap& out, ImageInfo* info = nullptr,
                        const DecodeLimits& limits = {}) {
    return detail::decode({}, &path, out, info, limits);
}

// The same, with the result returned.
inline Outcome<ImageInfo> probe(ByteView data) {
    Outcome<ImageInfo> out;
    out.error = detail::probe(data, nullptr, out.value);
    return out;
}
inline Outcome<ImageInfo> probeFile(const std::string& path) {
    Outcome<ImageInfo> out;
    out.error = detail::probe({}, &path, out.value);
    return out;
}
inline Outcome<Bitmap> decode(ByteView data, const DecodeLimits& limits = {}) {
    Outcome<Bitmap> out;
    out.error = detail::decode(data, nullptr, out.value, nullptr, limits);
    return out;
}
inline Outcome<Bitmap> decodeFile(const std::string& path, const DecodeLimits& limits = {}) {
    Outcome<Bitmap> out;
    out.error = detail::decode({}, &path, out.value, nullptr, limits);
    return out;
}

// Decode row by row. rowsDelivered tells how many rows the sink got, also on
// an error.
inline Error decodeRows(ByteView data, const RowSink& sink, std::uint32_t* rowsDelivered = nullptr,
                        const DecodeLimits& limits = {}) {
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

namespace std {
template <>
struct is_error_code_enum<quib::ErrorCode> : true_type {};
}  // namespace std
