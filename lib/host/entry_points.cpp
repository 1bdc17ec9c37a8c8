#include "host/entry_points.hpp"

#include "decode/image_decoder.hpp"
#include "format/file_header.hpp"
#include "host/palette.hpp"
#include "host/thread_context.hpp"
#include "os/platform.hpp"

using namespace quib::core;

namespace {

constexpr std::uint32_t kReasonProcessDetach = 0;
constexpr std::uint32_t kReasonProcessAttach = 1;
constexpr std::uint32_t kReasonThreadDetach = 3;

std::uint32_t imageSize(std::uint32_t bitsPerPixel, std::uint32_t width, std::uint32_t height) {
    return ((bitsPerPixel * width + 31) >> 5) * 4 * height;  // unsigned 32-bit, as hosts expect
}

// The host's code for a result of the codec: the one place they meet.
std::int32_t loadCode(Result result) {
    switch (result) {
        case Result::ok:
        case Result::done:
            return kLoadComplete;
        case Result::outOfMemory:
            return kLoadOutOfMemory;
        case Result::shortHeader:
            return kLoadShortHeader;
        case Result::badArgument:
            return kLoadBadRequest;
        case Result::stop:
        case Result::outOfData:
        case Result::readFailed:
        case Result::corrupt:
        case Result::runTooLong:
        case Result::writeFailed:
            break;
    }
    return kLoadStopped;
}

// The decode's bytes come through the calling thread's read callback.
std::int32_t readThroughContext(void* user, std::uint8_t* dst, std::int32_t n) {
    return context::read(*static_cast<const HostWord*>(user), dst, n);
}

// Closes the file on every exit once it is open.
struct OpenFile {
    HostWord handle;
    ~OpenFile() { context::close(handle); }
};

struct DecoderGuard {
    ImageDecoder& decoder;
    ~DecoderGuard() { imageDecoderRelease(decoder); }
};

// Hands rows to the host's callback with their flags.
struct RowDelivery {
    HostWord* loadInfo;
    HostWord targetBitmap;  // address of the host's TargetBitmap words
    RowCallback rowCallback;
    HostWord callbackData;
    std::int32_t delivered = 0;

    // The LoadInfo height is read at every delivery: it caps the rows the host receives.
    std::int32_t height() const { return wordAsInt32(loadInfo[LoadInfo::kHeight]); }

    void deliver(const std::uint8_t* row) {
        if (delivered >= height()) return;
        const std::int32_t index = delivered;
        std::uint32_t flags = kRowFlagsAlways;
        if (index == 0) flags |= kRowFlagFirst;
        // A host that passes no bitmap descriptor gets no last-row flag. index + 1
        // cannot overflow (index is below the LoadInfo height); the host's height
        // minus 1 can.
        const auto* target = wordAsPointer<const HostWord>(targetBitmap);
        if (target != nullptr && index + 1 == wordAsInt32(target[TargetBitmap::kHeight])) {
            flags |= kRowFlagLastOfTarget;
        }
        rowCallback(targetBitmap, pointerWord(loadInfo), pointerWord(row), flags,
                    static_cast<HostWord>(index), 1, callbackData);
        ++delivered;
    }
};

}  // namespace

extern "C" std::int32_t QUIB_SYSTEM_CALL DllMain(void* /*instance*/, std::uint32_t reason,
                                                 void* /*reserved*/) {
    if (reason == kReasonProcessAttach)
        context::processAttach();
    else if (reason == kReasonProcessDetach)
        context::processDetach();
    else if (reason == kReasonThreadDetach)
        context::threadDetach();
    return 1;
}

extern "C" std::int32_t QUIB_CALL fltInfo(HostWord* request) {
    if (request == nullptr) return 0;
    if (!context::installHostIo(wordAsPointer<const HostWord>(request[InfoRequest::kHostIo])))
        return 0;
    auto* info = wordAsPointer<HostWord>(request[InfoRequest::kInfo]);
    if (info == nullptr) return 0;

    const HostWord file = request[InfoRequest::kFile];
    context::seek(file, 0, 0);  // a failed seek shows in the read
    std::uint8_t bytes[kHeaderBytes];
    if (context::read(file, bytes, kHeaderBytes) != static_cast<std::int32_t>(kHeaderBytes))
        return 0;
    const FileHeader header = parseFileHeader(bytes);
    if (!isQuibHeader(header)) return 0;

    info[FileInfo::kFormat] = kFormatCode;
    info[FileInfo::kWidth] = header.width;
    info[FileInfo::kHeight] = header.height;
    info[FileInfo::kBitsPerPixel] = 1;
    info[FileInfo::kImageSize] = imageSize(1, header.width, header.height);
    info[FileInfo::kOrder] = codingParameters(header).order;
    info[FileInfo::kHostZero] = 0;
    os::copyName(reinterpret_cast<char*>(&info[FileInfo::kCompression]), kCompressionName);
    info[FileInfo::kHostOne] = 1;
    return 1;
}

extern "C" std::int32_t QUIB_CALL fltLoad(HostWord* request) {
    if (request == nullptr) return kLoadBadRequest;
    if (!context::installHostIo(wordAsPointer<const HostWord>(request[LoadRequest::kHostIo]))) {
        return kLoadOutOfMemory;
    }
    auto* loadInfo = wordAsPointer<HostWord>(request[LoadRequest::kLoadInfo]);
    auto rowCallback = reinterpret_cast<RowCallback>(request[LoadRequest::kRowCallback]);
    if (loadInfo == nullptr || rowCallback == nullptr) return kLoadBadRequest;
    // The sizes are taken once: everything the decode allocates and every
    // position it reaches depends on them. The decode runs on the host's sizes,
    // not the header's.
    const std::uint32_t width = wordAsUint32(loadInfo[LoadInfo::kWidth]);
    const std::uint32_t bytesPerLine = wordAsUint32(loadInfo[LoadInfo::kBytesPerLine]);
    if (bytesPerLine == 0 || bytesPerLine > kMaxBytesPerLine ||
        width > 8 * static_cast<std::uint64_t>(bytesPerLine)) {
        return kLoadBadRequest;
    }

    ImageDecoder decoder;
    const Result created = imageDecoderInit(decoder, width, bytesPerLine);
    if (created != Result::ok) return loadCode(created);
    DecoderGuard release{decoder};

    const std::int32_t opened =
        context::open(wordAsPointer<const char>(request[LoadRequest::kFileName]), kOpenFlagsDecode,
                      kOpenModeDecode);
    if (opened < 0) return kLoadOpenFailed;
    OpenFile file{handleWord(opened)};
    const ByteSource source{&readThroughContext, &file.handle};

    FileHeader header;
    const Result read = readFileHeader(source, header);
    if (read != Result::ok) return loadCode(read);
    const CodingParameters coding = codingParameters(header);
    loadInfo[LoadInfo::kOrder] = coding.order;
    loadInfo[LoadInfo::kPalette] =
        palette::ofImage(coding.whiteFirst, wordAsUint32(loadInfo[LoadInfo::kPaletteSize]));

    RowDelivery delivery{loadInfo, request[LoadRequest::kTargetBitmap], rowCallback,
                         request[LoadRequest::kCallbackData]};
    imageDecoderBegin(decoder, source, header, delivery.height());
    const std::uint8_t* row = nullptr;
    Result result;
    while ((result = nextRow(decoder, &row)) == Result::ok) delivery.deliver(row);
    if (result != Result::done) return loadCode(result);
    // Only a host that raised the height during the decode still lacks a row here.
    if (delivery.delivered < delivery.height()) delivery.deliver(lastCodingRow(decoder));
    return kLoadComplete;
}

#if !defined(_WIN32)
extern "C" std::uint32_t QUIB_CALL fltPaletteEntries(HostWord handle, std::uint8_t* out,
                                                     std::uint32_t max) {
    return os::palette::entries(handle, reinterpret_cast<os::PaletteEntry*>(out), max);
}

extern "C" void QUIB_CALL fltPaletteFree(HostWord handle) {
    os::palette::release(handle);
}
#endif
