// quib_decoder: the C API's decode over the codec's image decoder. The handle
// owns its source and its one ImageDecoder, made when the first row is asked
// for, from the header's width (a few rows of memory, whatever the height).
// Everything it allocates comes from the core's allocator, and its messages
// are made in fixed buffers: no call can throw.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/atomic_file.hpp"
#include "api/codes.hpp"
#include "api/output_rows.hpp"
#include "core/memory.hpp"
#include "decode/image_decoder.hpp"
#include "format/file_header.hpp"
#include "format/packed_rows.hpp"
#include "quib/quib.h"

using namespace quib;
using namespace quib::core;

namespace {

enum class SourceKind : std::uint8_t { none, memory, path, reader };

}  // namespace

struct quib_decoder {
    SourceKind kind;
    const std::uint8_t* data;  // memory
    std::size_t size;
    std::size_t position;
    char* path;  // path
    std::FILE* file;
    quib_read_fn read;  // reader
    void* user;
    int readErrno;            // the errno of a failed file read
    bool readerOverran;       // the reader reported more bytes than asked for
    std::uint64_t consumed;   // bytes read from the source
    std::uint64_t dataBytes;  // once the last row was given: the bytes the image took

    std::uint32_t maxWidth;
    std::uint32_t maxHeight;
    std::uint64_t maxPixels;

    int output;  // a quib_output

    bool headerRead;  // info describes the header (also over the limits)
    bool infoRead;    // and the image is within the limits
    FileHeader header;
    quib_info info;
    std::size_t stride;  // packed bytes of a row

    bool begun;
    ImageDecoder image;
    std::uint32_t rows;
    int end;  // once not QUIB_OK: the code every decode call gives
    char message[kMessageBytes];
};

namespace {

// Fills dst as far as the data goes: the codec takes a short count for the
// end of the data, so a reader's short pieces are gathered here.
std::int32_t readSource(void* user, std::uint8_t* dst, std::int32_t n) {
    auto* d = static_cast<quib_decoder*>(user);
    const auto want = static_cast<std::size_t>(n);
    std::size_t got = 0;
    switch (d->kind) {
        case SourceKind::memory: {
            const std::size_t left = d->size - d->position;
            got = want < left ? want : left;
            if (got != 0) std::memcpy(dst, d->data + d->position, got);
            d->position += got;
            break;
        }
        case SourceKind::path:
            got = std::fread(dst, 1, want, d->file);
            if (got < want && std::ferror(d->file)) {
                d->readErrno = errno != 0 ? errno : EIO;
                if (got == 0) return -1;
            }
            break;
        case SourceKind::reader:
            while (got < want) {
                std::size_t piece = 0;
                if (d->read(d->user, dst + got, want - got, &piece) != 0) {
                    d->readErrno = EIO;
                    if (got == 0) return -1;
                    break;
                }
                if (piece > want - got) {
                    // The bytes past those asked for were written where no
                    // buffer is: nothing the reader gave can be trusted.
                    d->readerOverran = true;
                    d->readErrno = EIO;
                    return -1;
                }
                if (piece == 0) break;
                got += piece;
            }
            break;
        case SourceKind::none:
            return -1;
    }
    d->consumed += got;
    return static_cast<std::int32_t>(got);
}

ByteSource byteSource(quib_decoder* d) {
    return ByteSource{&readSource, d};
}

// The decode has ended: the code stays, and the decoder's memory goes.
int finish(quib_decoder* d, int code) {
    d->end = code;
    if (code == QUIB_DONE) {
        // What was read less what the bit reader holds untouched; the header
        // alone for an image of no rows.
        d->dataBytes = d->consumed;
        if (d->begun) d->dataBytes -= static_cast<std::uint64_t>(untakenBytes(d->image.reader));
    }
    if (d->begun) imageDecoderRelease(d->image);
    d->begun = false;
    return code;
}

int fail(quib_decoder* d, int code, const char* text) {
    setMessage(d->message, d->path, text);
    return finish(d, code);
}

constexpr const char* kReaderOverran =
    "the read callback reported more bytes than it was asked for";

int failWithRow(quib_decoder* d, int code, const char* what) {
    char text[256];
    if (code == QUIB_EIO && d->readerOverran) {
        std::snprintf(text, sizeof text, "%s, after row %u of %u", kReaderOverran, d->rows,
                      d->info.height);
    } else if (code == QUIB_EIO && d->readErrno != 0) {
        char error[160];
        std::snprintf(text, sizeof text, "read error after row %u of %u: %s", d->rows,
                      d->info.height, errnoText(d->readErrno, error, sizeof error));
    } else {
        std::snprintf(text, sizeof text, "%s after row %u of %u", what, d->rows, d->info.height);
    }
    return fail(d, code, text);
}

// An input or output error: "what: the errno text".
int failWithErrno(quib_decoder* d, const char* what, int error) {
    char text[256];
    char cause[160];
    std::snprintf(text, sizeof text, "%s: %s", what, errnoText(error, cause, sizeof cause));
    return fail(d, QUIB_EIO, text);
}

bool setSource(quib_decoder* d) {
    return d != nullptr && d->kind == SourceKind::none && d->end == QUIB_OK;
}

// Bytes of a row in the output mode, once the header is read.
std::size_t outputBytes(const quib_decoder* d) {
    return d->output == QUIB_OUTPUT_GREY8 ? std::size_t{d->info.width} : d->stride;
}

int readInfo(quib_decoder* d) {
    if (d->infoRead) return QUIB_OK;
    if (d->end != QUIB_OK) return d->end;
    if (d->kind == SourceKind::none) return QUIB_EINVAL;
    FileHeader header{};
    if (readFileHeader(byteSource(d), header) != Result::ok) {
        if (d->readerOverran) return fail(d, QUIB_EIO, kReaderOverran);
        if (d->readErrno != 0) return failWithErrno(d, "cannot read", d->readErrno);
        char text[128];
        std::snprintf(text, sizeof text, "not a QUIB file (%llu bytes, shorter than its header)",
                      static_cast<unsigned long long>(d->consumed));
        return fail(d, QUIB_ENOTQUIB, text);
    }
    if (!isQuibHeader(header)) return fail(d, QUIB_ENOTQUIB, "not a QUIB file");
    const CodingParameters coding = codingParameters(header);
    d->header = header;
    d->info = quib_info{header.width,
                        header.height,
                        coding.whiteFirst ? 1 : 0,
                        static_cast<int>(coding.order),
                        header.pairFlagWord,
                        coding.highEscapeBits};
    d->stride = rowBytes(header.width);
    d->headerRead = true;
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    if ((d->maxWidth != 0 && header.width > d->maxWidth) ||
        (d->maxHeight != 0 && header.height > d->maxHeight) ||
        (d->maxPixels != 0 && pixels > d->maxPixels)) {
        char text[160];
        std::snprintf(text, sizeof text, "%u x %u pixels is over the decoder's limits",
                      header.width, header.height);
        return fail(d, QUIB_ELIMITS, text);
    }
    d->infoRead = true;
    return QUIB_OK;
}

// The next row into row, which holds at least outputBytes(d) bytes.
int nextRowInto(quib_decoder* d, std::uint8_t* row) {
    if (!d->begun) {
        if (d->info.height == 0) return finish(d, QUIB_DONE);
        // A width of 0 still has a 1-byte row buffer: the codec's rows hold a byte.
        const auto bytesPerLine = static_cast<std::uint32_t>(d->stride != 0 ? d->stride : 1);
        static_assert(kMaxDimension / 8 + 1 <= kMaxBytesPerLine);
        if (imageDecoderInit(d->image, d->info.width, bytesPerLine) != Result::ok)
            return fail(d, QUIB_ENOMEM, "out of memory");
        d->begun = true;
        imageDecoderBegin(d->image, byteSource(d), d->header,
                          static_cast<std::int32_t>(d->info.height));
    }
    const std::uint8_t* decoded = nullptr;
    const Result result = nextRow(d->image, &decoded);
    if (result == Result::ok) {
        if (d->output != QUIB_OUTPUT_PACKED) {
            writeOutputRow(row, decoded, d->info.width, d->output, d->info.white_first != 0);
        } else if (d->stride != 0) {
            // nextRow sets decoded whenever it returns ok.
            // NOLINTNEXTLINE(clang-analyzer-core.NonNullParamChecker)
            std::memcpy(row, decoded, d->stride);
            clearTail(row, d->info.width);
        }
        ++d->rows;
        return QUIB_OK;
    }
    const int code = codeOf(result);
    if (code == QUIB_DONE) return finish(d, QUIB_DONE);
    return failWithRow(d, code, quib_strerror(code));
}

}  // namespace

extern "C" quib_decoder* quib_decoder_new(void) {
    void* block = memory::allocate(sizeof(quib_decoder));  // zero-filled
    return block == nullptr ? nullptr : static_cast<quib_decoder*>(block);
}

extern "C" void quib_decoder_free(quib_decoder* d) {
    if (d == nullptr) return;
    if (d->begun) imageDecoderRelease(d->image);
    if (d->file != nullptr) std::fclose(d->file);
    memory::free(d->path);
    memory::free(d);
}

extern "C" int quib_decoder_set_memory(quib_decoder* d, const void* data, std::size_t size) {
    if (!setSource(d) || (data == nullptr && size != 0)) return QUIB_EINVAL;
    d->kind = SourceKind::memory;
    d->data = static_cast<const std::uint8_t*>(data);
    d->size = size;
    return QUIB_OK;
}

extern "C" int quib_decoder_set_path(quib_decoder* d, const char* path) {
    if (!setSource(d) || path == nullptr) return QUIB_EINVAL;
    const std::size_t length = std::strlen(path);
    d->path = static_cast<char*>(memory::allocate(length + 1));
    if (d->path == nullptr) {
        // No copy to name the file by: the message takes the caller's string.
        setMessage(d->message, path, "out of memory");
        return finish(d, QUIB_ENOMEM);
    }
    std::memcpy(d->path, path, length + 1);
    d->kind = SourceKind::path;
    d->file = std::fopen(path, "rb");
    if (d->file == nullptr) return failWithErrno(d, "cannot open", errno);
    return QUIB_OK;
}

extern "C" int quib_decoder_set_reader(quib_decoder* d, quib_read_fn read, void* user) {
    if (!setSource(d) || read == nullptr) return QUIB_EINVAL;
    d->kind = SourceKind::reader;
    d->read = read;
    d->user = user;
    return QUIB_OK;
}

extern "C" int quib_decoder_set_limits(quib_decoder* d, std::uint32_t max_width,
                                       std::uint32_t max_height, std::uint64_t max_pixels) {
    if (d == nullptr || d->headerRead) return QUIB_EINVAL;
    d->maxWidth = max_width;
    d->maxHeight = max_height;
    d->maxPixels = max_pixels;
    return QUIB_OK;
}

extern "C" int quib_decoder_set_option(quib_decoder* d, quib_option option, int value) {
    if (d == nullptr || d->begun || d->end != QUIB_OK) return QUIB_EINVAL;
    if (option != QUIB_OPT_OUTPUT || !isOutputMode(value)) return QUIB_EINVAL;
    d->output = value;
    return QUIB_OK;
}

extern "C" int quib_decoder_get_option(const quib_decoder* d, quib_option option, int* value) {
    if (d == nullptr || value == nullptr || option != QUIB_OPT_OUTPUT) return QUIB_EINVAL;
    *value = d->output;
    return QUIB_OK;
}

extern "C" int quib_decoder_info(quib_decoder* d, quib_info* info) {
    if (d == nullptr || info == nullptr) return QUIB_EINVAL;
    const int code = readInfo(d);
    if (code == QUIB_ELIMITS && d->headerRead) *info = d->info;
    if (code != QUIB_OK) return code;
    *info = d->info;
    return QUIB_OK;
}

extern "C" std::size_t quib_decoder_row_bytes(quib_decoder* d) {
    if (d == nullptr) return 0;
    readInfo(d);
    return d->headerRead ? outputBytes(d) : 0;
}

extern "C" int quib_decoder_row(quib_decoder* d, void* row, std::size_t row_bytes) {
    if (d == nullptr) return QUIB_EINVAL;
    if (d->end != QUIB_OK) return d->end;
    const int code = readInfo(d);
    if (code != QUIB_OK) return code;
    const std::size_t need = outputBytes(d);
    if ((row == nullptr && need != 0) || row_bytes < need) return QUIB_EINVAL;
    return nextRowInto(d, static_cast<std::uint8_t*>(row));
}

extern "C" int quib_decoder_image(quib_decoder* d, void* out, std::size_t out_bytes) {
    if (d == nullptr) return QUIB_EINVAL;
    if (d->end != QUIB_OK) return d->end == QUIB_DONE ? QUIB_OK : d->end;
    const int code = readInfo(d);
    if (code != QUIB_OK) return code;
    const std::size_t stride = outputBytes(d);
    const std::uint64_t need = static_cast<std::uint64_t>(stride) * d->info.height;
    if ((out == nullptr && need != 0) || out_bytes < need) return QUIB_EINVAL;
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (;;) {
        const int r = nextRowInto(d, bytes + static_cast<std::size_t>(d->rows) * stride);
        if (r == QUIB_DONE) return QUIB_OK;
        if (r != QUIB_OK) return r;
    }
}

extern "C" std::uint32_t quib_decoder_rows(const quib_decoder* d) {
    return d == nullptr ? 0 : d->rows;
}

extern "C" std::uint64_t quib_decoder_data_bytes(const quib_decoder* d) {
    return d == nullptr || d->end != QUIB_DONE ? 0 : d->dataBytes;
}

extern "C" const char* quib_decoder_message(const quib_decoder* d) {
    return d == nullptr ? "" : d->message;
}
