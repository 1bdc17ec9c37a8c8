// The C++ API over the filter and the encoder. A decode here is the filter's
// own load path, fed through host I/O callbacks of ours that read memory or a
// file; there is no second decoder.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "context/thread_context.hpp"
#include "encoder/encoder.hpp"
#include "entropy/bit_reader.hpp"
#include "filter/entry_points.hpp"
#include "filter/file_header.hpp"
#include "filter/host_records.hpp"
#include "quib/quib.hpp"

namespace quib {

namespace {

// The callbacks ignore the handle passed to them, because a Source has a single stream and they
// find it through userData. The value therefore only stands for success; probeSource takes a
// negative handle as a failed open.
constexpr std::int32_t kSourceHandle = 1;

// Where the filter's reads come from.
struct Source {
    std::span<const std::uint8_t> memory;
    std::size_t position = 0;
    // Chooses between file and memory. Because it is a flag of its own, an empty path still counts
    // as a file and fails in fopen, and an empty span still counts as memory and reads as zero
    // bytes.
    bool fromFile = false;
    std::string path;
    std::FILE* file = nullptr;
    // The errno of the last failed open or read. Zero means that no I/O error was seen, which
    // decodeSource relies on to tell a read error from a file that is too short.
    int lastErrno = 0;

    bool isFile() const { return fromFile; }
    ~Source() {
        if (file != nullptr) std::fclose(file);
    }
};

Source* sourceOf(HostWord userData) {
    return wordAsPointer<Source>(userData);
}

// The name and mode words are ignored: the Source already knows what to read. Opening starts at
// the beginning again, so one Source serves both the probe and the load that follows it.
std::int32_t QUIB_CALL sourceOpen(HostWord, HostWord, HostWord, HostWord userData) {
    Source* s = sourceOf(userData);
    s->position = 0;
    if (!s->isFile()) return kSourceHandle;
    // A second open without a close between must not leak the first stream.
    if (s->file != nullptr) std::fclose(s->file);
    s->file = std::fopen(s->path.c_str(), "rb");
    if (s->file == nullptr) {
        s->lastErrno = errno;
        return -1;
    }
    return kSourceHandle;
}

// Returns the number of bytes delivered, 0 at the end of the data and -1 when nothing could be
// read because of an error.
std::int32_t QUIB_CALL sourceRead(HostWord, HostWord buffer, HostWord count, HostWord userData) {
    Source* s = sourceOf(userData);
    const auto n = static_cast<std::size_t>(wordAsUint32(count));
    if (!s->isFile()) {
        // A seek may have left the position past the end. The min keeps the subtraction from
        // wrapping: with 100 bytes and position 120, left is 0 and the read returns 0.
        const std::size_t left = s->memory.size() - std::min(s->position, s->memory.size());
        const std::size_t take = std::min(n, left);
        // An empty span may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (take != 0)
            std::memcpy(wordAsPointer<void>(buffer), s->memory.data() + s->position, take);
        s->position += take;
        return static_cast<std::int32_t>(take);
    }
    if (s->file == nullptr) return -1;
    const std::size_t got = std::fread(wordAsPointer<void>(buffer), 1, n, s->file);
    // A short count alone is just the end of the file; ferror tells a real error. EIO stands in
    // when errno is 0, so that lastErrno is non-zero after every read error.
    if (got < n && std::ferror(s->file)) {
        s->lastErrno = errno != 0 ? errno : EIO;
        // Bytes read before the error are still handed over. The error is not lost, since
        // lastErrno stays set and decodeSource looks at it if the decoder then runs out of data.
        if (got == 0) return -1;
    }
    return static_cast<std::int32_t>(got);
}

// Origin 0 counts from the start, 1 from the current position and anything else from the end.
// Returns the new position, or -1 if the seek is refused.
std::int32_t QUIB_CALL sourceSeek(HostWord, HostWord distance, HostWord origin, HostWord userData) {
    Source* s = sourceOf(userData);
    const std::int32_t d = wordAsInt32(distance);
    const std::uint32_t o = wordAsUint32(origin);
    if (s->isFile()) {
        if (s->file == nullptr) return -1;
        if (std::fseek(s->file, d, o == 0 ? SEEK_SET : o == 1 ? SEEK_CUR : SEEK_END) != 0)
            return -1;
        return static_cast<std::int32_t>(std::ftell(s->file));
    }
    // The sum is made in 64 signed bits so that a negative result can be seen before it becomes a
    // size_t. With 100 bytes, origin 2 and distance -10 give 90; distance -101 gives -1, which is
    // refused and leaves the position as it was. A position past the end is accepted, and
    // sourceRead then returns 0.
    const auto base = o == 0   ? 0
                      : o == 1 ? static_cast<std::int64_t>(s->position)
                               : static_cast<std::int64_t>(s->memory.size());
    if (base + d < 0) return -1;
    s->position = static_cast<std::size_t>(base + d);
    return static_cast<std::int32_t>(s->position);
}

// Clearing the pointer lets the destructor and a later sourceOpen see that there is nothing left
// to close. For memory there is nothing to do.
std::int32_t QUIB_CALL sourceClose(HostWord, HostWord userData) {
    Source* s = sourceOf(userData);
    if (s->file != nullptr) {
        std::fclose(s->file);
        s->file = nullptr;
    }
    return 0;
}

// Installs the source's callbacks on this thread for one call and puts the
// thread's previous words back afterwards, so that a host using the filter on
// the same thread is not left with our callbacks.
class ScopedHostIo {
  public:
    explicit ScopedHostIo(Source& source) {
        // The previous words must be copied before the install below overwrites them.
        ctxCopyHostIo(saved_);
        block_[HostIoBlock::open] = pointerWord(&sourceOpen);
        block_[HostIoBlock::read] = pointerWord(&sourceRead);
        // The Source is only read, so no write callback is offered.
        block_[HostIoBlock::write] = 0;
        block_[HostIoBlock::seek] = pointerWord(&sourceSeek);
        block_[HostIoBlock::close] = pointerWord(&sourceClose);
        block_[HostIoBlock::userData] = pointerWord(&source);
        // The filter installs the block again itself; installing it here first
        // tells whether the thread could get a context at all. Without one, the
        // filter would hand our handle to the default callbacks.
        ctxInstallHostIo(block_);
        HostWord installed[HostIoBlock::words];
        ctxCopyHostIo(installed);
        // Only the copied range of words is compared, not the whole block. A difference there
        // means that the install did not take effect.
        installed_ =
            std::memcmp(installed + HostIoBlock::copiedFirst, block_ + HostIoBlock::copiedFirst,
                        HostIoBlock::copiedCount * sizeof(HostWord)) == 0;
    }
    ~ScopedHostIo() { ctxInstallHostIo(saved_); }
    ScopedHostIo(const ScopedHostIo&) = delete;
    ScopedHostIo& operator=(const ScopedHostIo&) = delete;
    // Points into this object, so a request that carries it must not be used after the
    // ScopedHostIo is gone.
    HostWord* block() { return block_; }
    bool installed() const { return installed_; }

  private:
    HostWord saved_[HostIoBlock::words] = {};
    HostWord block_[HostIoBlock::words] = {};
    bool installed_ = false;
};

Error noContext(const Source& source);

// Puts the path before the text for a file source, as in "a.quib: not a QUIB file"; a memory
// source, or none, gives the bare text.
Error makeError(ErrorCode code, const Source* source, const std::string& what) {
    if (source != nullptr && source->isFile()) return Error{code, source->path + ": " + what};
    return Error{code, what};
}

std::string errnoText(int e) {
    return std::error_code(e, std::generic_category()).message();
}

Error noContext(const Source& source) {
    return makeError(ErrorCode::outOfMemory, &source, "out of memory for the thread's I/O context");
}

// Fills info from two readings of the same source: the size and order come from what fltInfo
// reports, the flags and escape bits from the header bytes read here. Info is written only on
// success. The callbacks are called directly as well as through the filter, so both share one
// position and one lastErrno.
Error probeSource(Source& source, ImageInfo& info) {
    ScopedHostIo io(source);
    if (!io.installed()) return noContext(source);
    const std::int32_t handle = sourceOpen(0, 0, 0, pointerWord(&source));
    if (handle < 0) {
        return makeError(ErrorCode::io, &source, "cannot open: " + errnoText(source.lastErrno));
    }
    HostWord fileInfo[FileInfo::words] = {};
    HostWord request[InfoRequest::words] = {};
    request[InfoRequest::file] = handleWord(handle);
    request[InfoRequest::info] = pointerWord(fileInfo);
    request[InfoRequest::hostIo] = pointerWord(io.block());
    const std::int32_t accepted = fltInfo(request);

    std::uint8_t bytes[kHeaderBytes] = {};
    // fltInfo reads through the same stream and may have moved it, so the header is read again
    // from the start.
    sourceSeek(0, 0, 0, pointerWord(&source));
    const std::int32_t got = sourceRead(0, pointerWord(bytes), kHeaderBytes, pointerWord(&source));
    std::uint64_t size = source.memory.size();
    if (source.isFile() && source.file != nullptr) {
        // This leaves the stream at its end, which no longer matters because it is closed next.
        std::fseek(source.file, 0, SEEK_END);
        size = static_cast<std::uint64_t>(std::ftell(source.file));
    }
    sourceClose(0, pointerWord(&source));
    // A failed read comes before the verdict on the format; otherwise an unreadable file would be
    // reported as not being a QUIB file.
    if (got < 0)
        return makeError(ErrorCode::io, &source, "cannot read: " + errnoText(source.lastErrno));
    if (accepted != 1) {
        // The size goes into the message only when the header could not be read in full, where it
        // explains the refusal.
        if (got < static_cast<std::int32_t>(kHeaderBytes)) {
            return makeError(
                ErrorCode::notQuib, &source,
                "not a QUIB file (" + std::to_string(size) + " bytes, shorter than its header)");
        }
        return makeError(ErrorCode::notQuib, &source, "not a QUIB file");
    }
    const FileHeader header = parseFileHeader(bytes);
    info.width = wordAsUint32(fileInfo[FileInfo::width]);
    info.height = wordAsUint32(fileInfo[FileInfo::height]);
    info.order = wordAsUint32(fileInfo[FileInfo::order]);
    info.whiteFirst = (header.codingFlags & kPolarityMask) != 0;
    info.pairFlagWord = header.pairFlagWord;
    info.highEscapeBits = headerHighEscapeBits(header);
    info.fileBytes = size;
    return Error{};
}

// What deliverRow needs, passed through the callbackData word. decodeSource fills it by position,
// so the order of the fields matters.
struct RowDelivery {
    const RowSink* sink;
    std::size_t stride;
    std::uint32_t width;
    std::vector<std::uint8_t> row;
    std::uint32_t delivered = 0;
    // What the caller's sink threw. The filter cannot be stopped from a row
    // callback, and no exception may unwind through it, so the rest of the
    // rows are passed over and the exception is thrown again afterwards.
    std::exception_ptr thrown;
};

// Copies each row into a buffer of our own, so that the padding bits can be cleared without
// touching the decoder's row, and hands that buffer to the sink. The sink's pointer is good only
// during its call, as the next row overwrites the buffer. Returns 1 for a row taken and 0 after an
// exception.
std::int32_t QUIB_CALL deliverRow(HostWord, HostWord, HostWord row, HostWord, HostWord rowIndex,
                                  HostWord, HostWord callbackData) {
    auto* d = wordAsPointer<RowDelivery>(callbackData);
    std::memcpy(d->row.data(), wordAsPointer<const std::uint8_t>(row), d->stride);
    // Bits past the width are not pixels; the decoder may have painted some.
    if ((d->width & 7) != 0)
        d->row[d->stride - 1] &= static_cast<std::uint8_t>(0xFF00 >> (d->width & 7));
    if (d->thrown) return 0;
    try {
        if (d->sink->row) d->sink->row(wordAsUint32(rowIndex), d->row.data());
    } catch (...) {
        d->thrown = std::current_exception();
        return 0;
    }
    // Counted only after the sink has returned, so a row whose sink threw is not included.
    ++d->delivered;
    return 1;
}

// Probes first and then loads, each with its own ScopedHostIo. Rows reach the sink as they are
// decoded, so on an error it may already have had some; rowsDelivered says how many.
Error decodeSource(Source& source, const RowSink& sink, std::uint32_t* rowsDelivered) {
    // Set before anything can fail, so the caller reads 0 when the probe refuses the source.
    if (rowsDelivered != nullptr) *rowsDelivered = 0;
    ImageInfo info;
    if (Error e = probeSource(source, info)) return e;
    // Called with the image's info before any row. It runs outside the filter, so an exception
    // from it goes straight to the caller.
    if (sink.begin) sink.begin(info);

    RowDelivery delivery{&sink, (info.width + 7) / 8, info.width, {}, 0, nullptr};
    // A width of 0 gives a stride of 0; the line size given to the decoder is then raised to 1.
    const std::uint32_t bytesPerLine =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(delivery.stride));
    delivery.row.assign(bytesPerLine + 1, 0);

    ScopedHostIo io(source);
    if (!io.installed()) return noContext(source);
    HostWord loadInfo[LoadInfo::words] = {};
    loadInfo[LoadInfo::width] = info.width;
    loadInfo[LoadInfo::height] = info.height;
    loadInfo[LoadInfo::bytesPerLine] = bytesPerLine;
    loadInfo[LoadInfo::paletteSize] = 2;
    HostWord target[TargetBitmap::words] = {};
    target[TargetBitmap::height] = info.height;
    // sourceOpen does not look at this name. The string has to live until loadImage returns, since
    // the request holds a pointer into it.
    const std::string name = source.isFile() ? source.path : std::string("memory");
    HostWord request[LoadRequest::words] = {};
    request[LoadRequest::fileName] = pointerWord(name.c_str());
    request[LoadRequest::loadInfo] = pointerWord(loadInfo);
    request[LoadRequest::rowCallback] = pointerWord(&deliverRow);
    request[LoadRequest::callbackData] = pointerWord(&delivery);
    request[LoadRequest::targetBitmap] = pointerWord(target);
    request[LoadRequest::hostIo] = pointerWord(io.block());

    DecodeFault fault = DecodeFault::none;
    const std::int32_t result = loadImage(request, &fault);
#if !defined(_WIN32)
    // The palette comes back through loadInfo and is freed before the rethrow below, which would
    // otherwise leak it.
    if (loadInfo[LoadInfo::palette] != 0) fltPaletteFree(loadInfo[LoadInfo::palette]);
#endif
    // Also stored before the rethrow, so the count is right when the sink threw.
    if (rowsDelivered != nullptr) *rowsDelivered = delivery.delivered;
    if (delivery.thrown) std::rethrow_exception(delivery.thrown);

    const std::string where =
        "after row " + std::to_string(delivery.delivered) + " of " + std::to_string(info.height);
    // A stopped load has several causes, and fault tells them apart: running out of data, corrupt
    // data, or else a stop code in the stream.
    switch (result) {
        case kLoadComplete:
            return Error{};
        case kLoadStopped:
            if (fault == DecodeFault::outOfData) {
                // Out of data after a failed read is an I/O error, not a truncated file.
                if (source.lastErrno != 0) {
                    return makeError(ErrorCode::io, &source,
                                     "read error " + where + ": " + errnoText(source.lastErrno));
                }
                return makeError(ErrorCode::truncated, &source, "truncated " + where);
            }
            if (fault == DecodeFault::corrupt)
                return makeError(ErrorCode::corrupt, &source, "corrupt data " + where);
            return makeError(ErrorCode::stopCode, &source, "stop code " + where);
        case kLoadOutOfMemory:
            return makeError(ErrorCode::outOfMemory, &source, "out of memory");
        case kLoadShortHeader:
            return makeError(ErrorCode::truncated, &source, "truncated header");
        case kLoadOpenFailed:
            return makeError(ErrorCode::io, &source, "cannot open: " + errnoText(source.lastErrno));
        default:
            return makeError(ErrorCode::badParameters, &source,
                             "the decoder refused the image size");
    }
}

// Collects the rows in one bitmap. Its height counts the rows that arrived, so after an error the
// bitmap holds just the part that was decoded: a fault after 40 of 100 rows leaves a height of 40.
Error decodeToBitmap(Source& source, Bitmap& out, ImageInfo* infoOut) {
    out = Bitmap();
    ImageInfo info;
    RowSink sink;
    sink.begin = [&](const ImageInfo& i) {
        info = i;
        out.width = i.width;
        out.stride = (i.width + 7) / 8;
        // Room for the whole image is taken before decoding starts, so the inserts below need not
        // reallocate. If it cannot be had, bad_alloc passes through decodeSource to the caller.
        out.bits.reserve(out.stride * i.height);
    };
    sink.row = [&](std::uint32_t, const std::uint8_t* row) {
        out.bits.insert(out.bits.end(), row, row + out.stride);
        ++out.height;
    };
    Error e = decodeSource(source, sink, nullptr);
    if (infoOut != nullptr) *infoOut = info;
    return e;
}

// An option reaches the encoder only if it is copied here, so a new field needs a line of its own.
EncoderOptions encoderOptions(const EncodeOptions& o) {
    EncoderOptions e;
    e.whiteFirst = o.whiteFirst;
    e.order = o.order;
    e.pairFlagWord = o.pairFlagWord;
    e.interpolate = o.interpolate;
    return e;
}

// A status not named in the switch is reported as badParameters. The encoder is passed for its
// errorRow and must not have been released yet; runEncoder's returns build the error before their
// guard runs.
Error encodeError(EncodeStatus status, const Encoder& encoder, const std::string& path) {
    ErrorCode code = ErrorCode::badParameters;
    std::string text = encodeStatusMessage(status);
    switch (status) {
        case EncodeStatus::outOfMemory:
            code = ErrorCode::outOfMemory;
            break;
        case EncodeStatus::runTooLong:
            code = ErrorCode::runTooLong;
            text += " (row " + std::to_string(encoder.errorRow) + ")";
            break;
        case EncodeStatus::sinkFailed:
            code = ErrorCode::io;
            break;
        default:
            break;
    }
    return Error{code, path.empty() ? text : path + ": " + text};
}

// Runs the encoder over a row source into a byte sink.
Error runEncoder(std::uint32_t width, std::uint32_t height, const RowSource& source,
                 const EncodeOptions& options, ByteSink sink, void* context,
                 const std::string& path) {
    Encoder encoder;
    // Releases the encoder on every way out, including an exception from the row source or the
    // sink.
    struct Release {
        Encoder& e;
        ~Release() { encoderRelease(e); }
    } release{encoder};
    EncodeStatus status =
        encoderBegin(encoder, width, height, encoderOptions(options), sink, context);
    if (status != EncodeStatus::ok) return encodeError(status, encoder, path);
    // One buffer serves all rows, so a source must fill the whole row: bytes it skips keep what
    // was there before.
    std::vector<std::uint8_t> row((width + 7) / 8);
    for (std::uint32_t y = 0; y < height; ++y) {
        if (!source(y, row.data())) {
            return Error{ErrorCode::io, (path.empty() ? "" : path + ": ") +
                                            "the row source failed at row " + std::to_string(y)};
        }
        status = encoderPutRow(encoder, row.data());
        if (status != EncodeStatus::ok) return encodeError(status, encoder, path);
    }
    status = encoderFinish(encoder);
    if (status != EncodeStatus::ok) return encodeError(status, encoder, path);
    return Error{};
}

// A failed allocation throws here, and encodeRows turns it into outOfMemory.
bool appendToVector(void* context, const std::uint8_t* data, std::size_t size) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(context);
    v->insert(v->end(), data, data + size);
    return true;
}

// The errno is kept because the encoder only passes on that the sink failed. It also separates a
// failed write from a row source that returned false, as both end as ErrorCode::io.
struct FileSink {
    std::FILE* file;
    int lastErrno = 0;
};

bool appendToFile(void* context, const std::uint8_t* data, std::size_t size) {
    auto* f = static_cast<FileSink*>(context);
    if (std::fwrite(data, 1, size, f->file) == size) return true;
    f->lastErrno = errno;
    return false;
}

// Holds a reference, so the image must outlive the returned source. Only the bytes that carry
// pixels are copied; a wider stride is allowed and its surplus is skipped.
RowSource bitmapSource(const Bitmap& image) {
    return [&image](std::uint32_t y, std::uint8_t* row) {
        std::memcpy(row, image.row(y), (image.width + 7) / 8);
        return true;
    };
}

// Guards the copies in bitmapSource. Width 10 needs a stride of at least 2, and with stride 2 and
// height 3 the bits must be at least 6 bytes.
Error checkBitmap(const Bitmap& image) {
    if (image.stride < (image.width + 7) / 8 || image.bits.size() < image.stride * image.height) {
        return Error{ErrorCode::badParameters,
                     "the bitmap's stride or size does not fit its width and height"};
    }
    return Error{};
}

}  // namespace

Error probe(std::span<const std::uint8_t> data, ImageInfo& info) {
    Source source;
    source.memory = data;
    return probeSource(source, info);
}

Error probeFile(const std::string& path, ImageInfo& info) {
    Source source;
    source.fromFile = true;
    source.path = path;
    return probeSource(source, info);
}

// The sinks used here allocate, so bad_alloc is caught and returned as an error. Out may then hold
// some of the rows.
Error decode(std::span<const std::uint8_t> data, Bitmap& out, ImageInfo* info) {
    Source source;
    source.memory = data;
    try {
        return decodeToBitmap(source, out, info);
    } catch (const std::bad_alloc&) {
        return Error{ErrorCode::outOfMemory, "out of memory for the decoded image"};
    }
}

Error decodeFile(const std::string& path, Bitmap& out, ImageInfo* info) {
    Source source;
    source.fromFile = true;
    source.path = path;
    try {
        return decodeToBitmap(source, out, info);
    } catch (const std::bad_alloc&) {
        return Error{ErrorCode::outOfMemory, path + ": out of memory for the decoded image"};
    }
}

// Nothing is caught here: what the caller's sink throws comes back to the caller.
Error decodeRows(std::span<const std::uint8_t> data, const RowSink& sink,
                 std::uint32_t* rowsDelivered) {
    Source source;
    source.memory = data;
    return decodeSource(source, sink, rowsDelivered);
}

Error decodeFileRows(const std::string& path, const RowSink& sink, std::uint32_t* rowsDelivered) {
    Source source;
    source.fromFile = true;
    source.path = path;
    return decodeSource(source, sink, rowsDelivered);
}

// A bitmap that fails the check leaves out as it was; past that point encodeRows clears it.
Error encode(const Bitmap& image, const EncodeOptions& options, std::vector<std::uint8_t>& out) {
    if (Error e = checkBitmap(image)) return e;
    return encodeRows(image.width, image.height, bitmapSource(image), options, out);
}

Error encodeFile(const Bitmap& image, const EncodeOptions& options, const std::string& path) {
    if (Error e = checkBitmap(image)) return e;
    return encodeRowsToFile(image.width, image.height, bitmapSource(image), options, path);
}

Error encodeRows(std::uint32_t width, std::uint32_t height, const RowSource& source,
                 const EncodeOptions& options, std::vector<std::uint8_t>& out) {
    out.clear();
    Error e;
    try {
        e = runEncoder(width, height, source, options, &appendToVector, &out, "");
    } catch (const std::bad_alloc&) {
        e = Error{ErrorCode::outOfMemory, "out of memory for the encoded file"};
    }
    if (!e.ok()) out.clear();  // nothing partial comes back
    return e;
}

Error encodeRowsToFile(std::uint32_t width, std::uint32_t height, const RowSource& source,
                       const EncodeOptions& options, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The status follows links, so a link to a device counts as special. A path that does not
    // exist gives false for special and is created through a temporary. A directory counts as
    // special too, and the fopen below then fails.
    const fs::file_status status = fs::status(path, ec);
    // A device or a pipe is written in place: renaming a file over it would
    // replace it, and there is nothing to take back on a failure anyway.
    const bool special = fs::exists(status) && !fs::is_regular_file(status);
    // A link is followed, so the temporary goes beside the file it names and
    // the link stays.
    std::string target = path;
    if (!special && fs::is_symlink(fs::symlink_status(path, ec))) {
        const fs::path resolved = fs::canonical(path, ec);
        if (!ec) target = resolved.string();
    }
    // The salt separates processes and the atomic counter separates calls and threads within one,
    // so names rarely clash.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    std::string temporary;
    std::FILE* file = nullptr;
    if (special) {
        file = std::fopen(path.c_str(), "wb");
    } else {
        // A name of our own beside the target, created exclusively.
        for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
            temporary = target + ".tmp-" + std::to_string(salt) + "-" +
                        std::to_string(counter.fetch_add(1));
            // The x makes fopen fail if the name is taken. Only that case is worth another name;
            // any other error would come again.
            file = std::fopen(temporary.c_str(), "wbx");
            if (file == nullptr && errno != EEXIST) break;
        }
    }
    if (file == nullptr) return Error{ErrorCode::io, path + ": cannot create: " + errnoText(errno)};
    // Done before the first byte is written. The result in ec is not looked at, so a file system
    // that refuses does not stop the encode.
    if (!special && fs::is_regular_file(status)) {
        // The file that is replaced keeps its permissions.
        fs::permissions(temporary, status.permissions(), ec);
    }
    FileSink sink{file};
    Error e;
    try {
        e = runEncoder(width, height, source, options, &appendToFile, &sink, path);
    } catch (...) {
        // A row source that throws leaves nothing behind either.
        std::fclose(file);
        // Removed after the close, since Windows does not delete a file that is open.
        if (!special) fs::remove(temporary, ec);
        throw;
    }
    // The encoder's general sink message gives way to the system's reason. A failed row source
    // leaves lastErrno at 0 and keeps its own message.
    if (!e.ok() && e.code == ErrorCode::io && sink.lastErrno != 0) {
        e.message = path + ": cannot write: " + errnoText(sink.lastErrno);
    }
    // Buffered bytes may fail to reach the disk only now, so this is checked before the rename.
    // The first error is the one kept.
    if (std::fflush(file) != 0 && e.ok())
        e = Error{ErrorCode::io, path + ": cannot write: " + errnoText(errno)};
    // The close comes first in the condition, so it happens even when there already is an error.
    if (std::fclose(file) != 0 && e.ok())
        e = Error{ErrorCode::io, path + ": cannot write: " + errnoText(errno)};
    if (special) return e;
    if (e.ok()) {
        // The temporary is in the target's own directory, so the rename stays within one file
        // system.
        fs::rename(temporary, target, ec);
        if (ec) e = Error{ErrorCode::io, path + ": cannot rename into place: " + ec.message()};
    }
    // Reached with an error from the encoder, the flush, the close or the rename; in each case the
    // temporary is still there.
    if (!e.ok()) fs::remove(temporary, ec);
    return e;
}

const char* version() {
    return QUIB_VERSION_STRING;
}

}  // namespace quib
