// quib_encoder: the C API's encode over the codec's streaming encoder. A path
// output goes through an AtomicFile, so that it is replaced only when the
// whole file is written. The handle, its path and its memory output come
// from the core's allocator and its messages are made in fixed buffers; the
// codec's encoder is called under a catch, so that no exception crosses.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "api/atomic_file.hpp"
#include "api/codes.hpp"
#include "core/memory.hpp"
#include "encode/encoder.hpp"
#include "format/file_header.hpp"
#include "format/packed_rows.hpp"
#include "quib/quib.h"

using namespace quib;

namespace {
// An encoder leaves none at most once: canSetOutput refuses a second choice.
enum class OutputKind : std::uint8_t { none, memory, path, writer };
}

// A handle moves one way: options and one output, then begin, rows and finish. An error stored in
// end stops it for good, and later begin, row and finish calls return that code.
struct quib_encoder {
    quib_encode_options options{};
    OutputKind kind = OutputKind::none;
    std::uint8_t* memory = nullptr;  // memory output
    std::size_t memorySize = 0;
    // Never less than memorySize; reserveMemory subtracts the two without a check.
    std::size_t memoryCapacity = 0;
    char* path = nullptr;  // path output
    AtomicFile file;
    quib_write_fn write = nullptr;
    void* user = nullptr;
    // Set by sinkBytes and read by failWith. It stays 0 when a write callback fails, as the
    // callback gives no errno.
    int writeErrno = 0;

    Encoder encoder;
    bool begun = false;
    bool finished = false;
    std::uint32_t rows = 0;
    int end = QUIB_OK;  // an error, once there is one
    char message[kMessageBytes] = {};
};

namespace {

// Room for size more bytes of memory output, growing it by half or more.
bool reserveMemory(quib_encoder* e, std::size_t size) {
    // Asks for room by subtraction, so a huge size cannot wrap a sum. A size of 0 passes even
    // before there is a buffer.
    if (e->memoryCapacity - e->memorySize >= size) return true;
    if (size > SIZE_MAX / 2 - e->memorySize) return false;
    std::size_t capacity = e->memorySize + size;
    // With 4000 of 4096 bytes used, 200 more need 4200, but half as much again is 6144, so 6144 is
    // taken. For 10000 more the need of 14000 wins. Growing in proportion keeps many small writes
    // from copying the whole output each time.
    const std::size_t grown = e->memoryCapacity + e->memoryCapacity / 2;
    if (grown > capacity) capacity = grown;
    if (capacity < 4096) capacity = 4096;
    auto* bigger = static_cast<std::uint8_t*>(platform::memAlloc(capacity));
    // The old buffer and its counts are still intact here; it is freed only after its bytes are
    // copied.
    if (bigger == nullptr) return false;
    if (e->memorySize != 0) std::memcpy(bigger, e->memory, e->memorySize);
    platform::memFree(e->memory);
    e->memory = bigger;
    e->memoryCapacity = capacity;
    return true;
}

// Clears the fields as well, because fail may release the buffer and quib_encoder_free then comes
// here again.
void releaseMemory(quib_encoder* e) {
    platform::memFree(e->memory);
    e->memory = nullptr;
    e->memorySize = 0;
    e->memoryCapacity = 0;
}

// The sink given to encoderBegin, with the handle as its context. False tells the codec that the
// output failed; the cause waits in writeErrno for failWith.
bool sinkBytes(void* context, const std::uint8_t* data, std::size_t size) {
    auto* e = static_cast<quib_encoder*>(context);
    switch (e->kind) {
        case OutputKind::memory:
            if (!reserveMemory(e, size)) {
                // This value, together with the memory kind, is what makes failWith report
                // QUIB_ENOMEM.
                e->writeErrno = ENOMEM;
                return false;
            }
            // With nothing written yet and a size of 0 the buffer is still null, which memcpy must
            // not be given.
            if (size != 0) std::memcpy(e->memory + e->memorySize, data, size);
            e->memorySize += size;
            return true;
        case OutputKind::path:
            if (e->file.write(data, size)) return true;
            // EIO stands in for 0, which failWith would take as no known cause.
            e->writeErrno = errno != 0 ? errno : EIO;
            return false;
        case OutputKind::writer:
            return e->write(e->user, data, size) == 0;
        case OutputKind::none:
            break;
    }
    return false;
}

const char* pathOf(const quib_encoder* e) {
    return e->kind == OutputKind::path ? e->path : nullptr;
}

// Ends the encode for good. The text is copied first, as it may belong to the file's cause. The
// encoder may not have been begun, when open failed, and quib_encoder_free releases it again, so
// encoderRelease has to bear both. Abandoning the file removes its temporary, and partial memory
// output is dropped.
int fail(quib_encoder* e, int code, const char* text) {
    e->end = code;
    setMessage(e->message, pathOf(e), text);
    encoderRelease(e->encoder);
    e->file.abandon();
    if (e->kind == OutputKind::memory) releaseMemory(e);
    return code;
}

// An encoder result as the handle's code and message.
int failWith(quib_encoder* e, Result result) {
    // A memory output that cannot grow is out of memory, not an output error.
    const int code =
        e->kind == OutputKind::memory && e->writeErrno == ENOMEM ? QUIB_ENOMEM : codeOf(result);
    char text[256];
    if (code == QUIB_ERUNTOOLONG) {
        // The row is read before fail releases the encoder.
        std::snprintf(text, sizeof text, "%s (row %u)", quib_strerror(code), e->encoder.errorRow);
    } else if (code == QUIB_EIO && e->writeErrno != 0) {
        char cause[160];
        std::snprintf(text, sizeof text, "cannot write: %s",
                      errnoText(e->writeErrno, cause, sizeof cause));
    } else if (code == QUIB_EIO) {
        // Reached when a write callback returned nonzero, since no errno came with it.
        std::snprintf(text, sizeof text, "the output could not be written");
    } else {
        std::snprintf(text, sizeof text, "%s", quib_strerror(code));
    }
    return fail(e, code, text);
}

bool canSetOutput(const quib_encoder* e) {
    return e != nullptr && e->kind == OutputKind::none && !e->begun && e->end == QUIB_OK;
}

}  // namespace

extern "C" void quib_encode_options_init(quib_encode_options* options) {
    if (options == nullptr) return;
    // Interpolated pairs pay one flag bit per row pair and are rarely exact on
    // real scans, so the defaults leave them off.
    *options = quib_encode_options{0, 2, 0, 0};
}

extern "C" quib_encoder* quib_encoder_new(void) {
    void* block = platform::memAlloc(sizeof(quib_encoder));
    if (block == nullptr) return nullptr;
    // Constructed in place: unlike the decoder's zero-filled block, this handle has members with
    // initial values and a destructor to run.
    auto* e = new (block) quib_encoder;
    quib_encode_options_init(&e->options);
    return e;
}

extern "C" void quib_encoder_free(quib_encoder* e) {
    if (e == nullptr) return;
    encoderRelease(e->encoder);
    releaseMemory(e);
    // The path can go before the AtomicFile is destroyed, because takeTarget made its own copy of
    // the target.
    platform::memFree(e->path);
    e->~quib_encoder();  // an unfinished path output is abandoned by its AtomicFile
    platform::memFree(e);
}

extern "C" int quib_encoder_set_options(quib_encoder* e, const quib_encode_options* options) {
    if (e == nullptr || options == nullptr || e->begun) return QUIB_EINVAL;
    if (options->order != 0 && options->order != 2) return QUIB_EINVAL;
    // begin narrows this to 16 bits, where 65536 would turn into 0.
    if (options->pair_flag_word < 0 || options->pair_flag_word > 0xFFFF) return QUIB_EINVAL;
    // Copied only after every check, so a refused call leaves the earlier options as they were.
    e->options = *options;
    return QUIB_OK;
}

extern "C" int quib_encoder_set_memory(quib_encoder* e) {
    if (!canSetOutput(e)) return QUIB_EINVAL;
    e->kind = OutputKind::memory;
    return QUIB_OK;
}

// Only keeps a copy of the path. The file is opened in quib_encoder_begin, so a path that cannot
// be written fails there.
extern "C" int quib_encoder_set_path(quib_encoder* e, const char* path) {
    if (!canSetOutput(e) || path == nullptr) return QUIB_EINVAL;
    const std::size_t length = std::strlen(path);
    e->path = static_cast<char*>(platform::memAlloc(length + 1));
    // kind is still none and end is untouched, so the caller may try again or choose another
    // output.
    if (e->path == nullptr) return QUIB_ENOMEM;
    std::memcpy(e->path, path, length + 1);
    e->kind = OutputKind::path;
    return QUIB_OK;
}

extern "C" int quib_encoder_set_writer(quib_encoder* e, quib_write_fn write, void* user) {
    if (!canSetOutput(e) || write == nullptr) return QUIB_EINVAL;
    e->kind = OutputKind::writer;
    e->write = write;
    e->user = user;
    return QUIB_OK;
}

extern "C" int quib_encoder_begin(quib_encoder* e, std::uint32_t width, std::uint32_t height) {
    if (e == nullptr) return QUIB_EINVAL;
    if (e->end != QUIB_OK) return e->end;
    if (e->begun || e->kind == OutputKind::none) return QUIB_EINVAL;
    // A bad size is a bad argument: told, and nothing changes.
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        // end stays QUIB_OK, so begin may be called again with a good size. The message is not
        // cleared by that later success.
        setMessage(e->message, pathOf(e), "bad parameters (width and height must be 1 to 65535)");
        return QUIB_EINVAL;
    }
    try {
        if (e->kind == OutputKind::path && !e->file.open(e->path, true))
            return fail(e, QUIB_EIO, e->file.cause());
        const EncoderParameters parameters{e->options.white_first != 0,
                                           static_cast<std::uint32_t>(e->options.order),
                                           static_cast<std::uint16_t>(e->options.pair_flag_word),
                                           e->options.interpolate != 0,
                                           0,
                                           kDefaultMinRepeat};
        e->begun = true;
        // The codec gets the handle's own address for its sink, so the handle must stay where it
        // is until the encode ends.
        const Result result = encoderBegin(e->encoder, width, height, parameters, &sinkBytes, e);
        if (result != Result::ok) return failWith(e, result);
    } catch (...) {  // the codec encoder's buffers: std::bad_alloc
        return fail(e, QUIB_ENOMEM, "out of memory");
    }
    return QUIB_OK;
}

extern "C" int quib_encoder_row(quib_encoder* e, const void* row, std::size_t row_bytes) {
    if (e == nullptr) return QUIB_EINVAL;
    if (e->end != QUIB_OK) return e->end;
    // A misused call is refused without harm to the encode, whereas a row too many, below, ends it
    // and discards the output.
    if (!e->begun || e->finished || row == nullptr || row_bytes < rowBytes(e->encoder.width))
        return QUIB_EINVAL;
    if (e->rows == e->encoder.height) return fail(e, QUIB_EINVAL, "more rows than the height");
    try {
        const Result result = encoderPutRow(e->encoder, static_cast<const std::uint8_t*>(row));
        if (result != Result::ok) return failWith(e, result);
    } catch (...) {  // the codec encoder's buffers: std::bad_alloc
        return fail(e, QUIB_ENOMEM, "out of memory");
    }
    // Counts only rows the codec took, as finish compares this with the height.
    ++e->rows;
    return QUIB_OK;
}

extern "C" int quib_encoder_finish(quib_encoder* e) {
    if (e == nullptr) return QUIB_EINVAL;
    if (e->end != QUIB_OK) return e->end;
    if (!e->begun || e->finished) return QUIB_EINVAL;
    // With a height of 100, finishing after 99 rows is an error that ends the encode; the missing
    // row cannot be added afterwards.
    if (e->rows != e->encoder.height)
        return fail(e, QUIB_EINVAL, "the number of rows does not match the height");
    try {
        // Must come before the commit, which closes the stream: whatever the codec still has to
        // write goes through sinkBytes into it.
        const Result result = encoderFinish(e->encoder);
        if (result != Result::ok) return failWith(e, result);
    } catch (...) {  // the codec encoder's buffers: std::bad_alloc
        return fail(e, QUIB_ENOMEM, "out of memory");
    }
    if (e->kind == OutputKind::path && !e->file.commit()) return fail(e, QUIB_EIO, e->file.cause());
    encoderRelease(e->encoder);
    // Set last, so quib_encoder_memory hands out the buffer only after a complete encode.
    e->finished = true;
    return QUIB_OK;
}

extern "C" std::uint32_t quib_encoder_rows(const quib_encoder* e) {
    return e == nullptr ? 0 : e->rows;
}

// The bytes remain the handle's. After finish no call grows or releases them until
// quib_encoder_free, so the pointer holds until then.
extern "C" int quib_encoder_memory(const quib_encoder* e, const void** data, std::size_t* size) {
    if (e == nullptr || data == nullptr || size == nullptr || e->kind != OutputKind::memory ||
        !e->finished)
        return QUIB_EINVAL;
    *data = e->memory;
    *size = e->memorySize;
    return QUIB_OK;
}

// Empty until a call has stored a message, and it points into the handle, so it must not be used
// after the handle is freed.
extern "C" const char* quib_encoder_message(const quib_encoder* e) {
    return e == nullptr ? "" : e->message;
}
