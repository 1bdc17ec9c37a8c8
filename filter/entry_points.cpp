/*
 * Answers the host's calls: one fills in an image's properties from its header, the other decodes
 * the image through a row callback. Both install the host's I/O callbacks before anything else
 * touches the file, since reads and seeks go through them. A load then checks the row size, builds
 * a decoder state on the stack, runs the decode and releases the state, whatever the result was.
 */
#include "filter/entry_points.hpp"

#include <cstring>

#include "bilevel/decode_image.hpp"
#include "context/thread_context.hpp"
#include "entropy/decoder_state.hpp"
#include "filter/file_header.hpp"
#include "platform/platform.hpp"

using namespace quib;

namespace {

constexpr std::uint32_t kReasonProcessDetach = 0;
constexpr std::uint32_t kReasonProcessAttach = 1;

// The largest row that keeps the reader's 5-row block within 32 bits.
constexpr std::uint32_t kMaxBytesPerLine = 0x7FFFFFFF / 5;

// Rows are padded to whole 32-bit words: at 1 bit per pixel a width of 33 gives (33 + 31) >> 5 = 2
// words, so 8 bytes per row.
std::uint32_t imageSize(std::uint32_t bitsPerPixel, std::uint32_t width, std::uint32_t height) {
    return ((bitsPerPixel * width + 31) >> 5) * 4 * height;  // unsigned 32-bit, as hosts expect
}

}  // namespace

extern "C" std::int32_t QUIB_SYSTEM_CALL DllMain(void* /*instance*/, std::uint32_t reason,
                                                 void* /*reserved*/) {
    // Other reasons, such as a thread starting or ending, do nothing and still report success.
    if (reason == kReasonProcessAttach)
        ctxProcessAttach();
    else if (reason == kReasonProcessDetach)
        ctxProcessDetach();
    return 1;
}

extern "C" std::int32_t QUIB_CALL fltInfo(HostWord* request) {
    if (request == nullptr) return 0;
    if (!ctxInstallHostIo(wordAsPointer<const HostWord>(request[InfoRequest::hostIo]))) return 0;
    auto* info = wordAsPointer<HostWord>(request[InfoRequest::info]);
    if (info == nullptr) return 0;

    const HostWord file = request[InfoRequest::file];
    ioSeek(file, 0, 0);  // a failed seek shows in the read
    std::uint8_t bytes[kHeaderBytes];
    // A short read counts as failure, so a file smaller than the header is refused here.
    if (ioRead(file, bytes, kHeaderBytes) != static_cast<std::int32_t>(kHeaderBytes)) return 0;
    const FileHeader header = parseFileHeader(bytes);
    if (header.magic != kMagic || header.version != kHeaderVersion) return 0;

    // Written only after every check has passed, so a refused file leaves the host's record
    // untouched.
    info[FileInfo::format] = kFormatCode;
    info[FileInfo::width] = header.width;
    info[FileInfo::height] = header.height;
    info[FileInfo::bitsPerPixel] = 1;
    info[FileInfo::imageSize] = imageSize(1, header.width, header.height);
    info[FileInfo::order] = headerOrder(header);
    info[FileInfo::hostZero] = 0;
    platform::copyName(reinterpret_cast<char*>(&info[FileInfo::compression]), kCompressionName);
    info[FileInfo::hostOne] = 1;
    return 1;
}

std::int32_t quib::loadImage(HostWord* request, DecodeFault* fault) {
    // Set before the first return, so the caller reads a defined value even when no decode was
    // started.
    if (fault != nullptr) *fault = DecodeFault::none;
    if (request == nullptr) return kLoadBadRequest;
    if (!ctxInstallHostIo(wordAsPointer<const HostWord>(request[LoadRequest::hostIo]))) {
        return kLoadOutOfMemory;
    }

    auto* loadInfo = wordAsPointer<HostWord>(request[LoadRequest::loadInfo]);
    auto rowCallback = reinterpret_cast<RowCallback>(request[LoadRequest::rowCallback]);
    if (loadInfo == nullptr || rowCallback == nullptr) return kLoadBadRequest;
    // The sizes are taken once: everything the decode allocates and every
    // position it reaches depends on them.
    const std::uint32_t width = wordAsUint32(loadInfo[LoadInfo::width]);
    const std::uint32_t bytesPerLine = wordAsUint32(loadInfo[LoadInfo::bytesPerLine]);
    // The row must hold every pixel: 2 bytes per line admit a width of 16 but not 17. The upper
    // limit, 429496729, keeps five rows at 2147483645 bytes, which the reader's signed bufferSize
    // can hold. Zero is refused because the state builder needs at least 1.
    if (bytesPerLine == 0 || bytesPerLine > kMaxBytesPerLine ||
        width > 8 * static_cast<std::uint64_t>(bytesPerLine)) {
        return kLoadBadRequest;
    }

    DecoderState state;
    // A failed build has already released what it allocated, so this return leaks nothing.
    if (buildDecoderState(state, bytesPerLine) == 0) return kLoadOutOfMemory;
    const DecodeRequest decode{wordAsPointer<const char>(request[LoadRequest::fileName]),
                               request[LoadRequest::targetBitmap],
                               loadInfo,
                               rowCallback,
                               request[LoadRequest::callbackData],
                               width,
                               bytesPerLine};
    const std::int32_t result = decodeImage(decode, state);
    // The fault lives in the local state, so it is copied out before the function returns; the
    // result code is passed on separately.
    if (fault != nullptr) *fault = state.reader.fault;
    releaseDecoderState(state);
    return result;
}

extern "C" std::int32_t QUIB_CALL fltLoad(HostWord* request) {
    return loadImage(request, nullptr);
}

#if !defined(_WIN32)
extern "C" std::uint32_t QUIB_CALL fltPaletteEntries(HostWord handle, std::uint8_t* out,
                                                     std::uint32_t max) {
    return platform::paletteEntries(handle, reinterpret_cast<platform::PaletteEntry*>(out), max);
}

extern "C" void QUIB_CALL fltPaletteFree(HostWord handle) {
    platform::paletteFree(handle);
}
#endif
