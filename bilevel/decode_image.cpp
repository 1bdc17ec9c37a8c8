/*
 * Decodes a two-colour image file and passes it row by row to a callback of the host. decodeImage
 * opens the file, takes the coding parameters from its header, writes order and palette into the
 * host's LoadInfo, then works in pairs of rows: decodeRow fills both, or only the second, with
 * buildInterpolatedRow making the first. deliverRow counts the rows in DecoderState and stops at
 * the host's height. The bit reader has to be reset after the header and before the first bit is
 * read.
 */
#include "bilevel/decode_image.hpp"

#include <cstring>
#include <utility>

#include "bilevel/interpolation.hpp"
#include "bilevel/line_decoder.hpp"
#include "context/thread_context.hpp"
#include "filter/file_header.hpp"
#include "platform/memory.hpp"
#include "platform/platform.hpp"

namespace quib {

namespace {

constexpr std::uint32_t kMaxPaletteEntries = 256;

// The three row buffers of a decode; freed on every exit.
struct RowBuffers {
    // The destructor frees by this array, so swapping the working pointers in decodeImage neither
    // loses a buffer nor frees one twice.
    std::uint8_t* rows[3] = {nullptr, nullptr, nullptr};
    ~RowBuffers() {
        for (std::uint8_t* row : rows) platform::memFree(row);
    }
};

// Closes the file on every exit of the driver once it is open.
struct OpenFile {
    HostWord handle;
    ~OpenFile() { ioClose(handle); }
};

void deliverRow(const DecodeRequest& request, DecoderState& state, const std::uint8_t* row) {
    // The height is read at every delivery: it caps the rows the host receives.
    const auto height = wordAsInt32(request.loadInfo[LoadInfo::height]);
    if (state.rowsDelivered >= height) return;
    const std::int32_t index = state.rowsDelivered;
    std::uint32_t flags = kRowFlagsAlways;
    if (index == 0) flags |= kRowFlagFirst;
    // A host that passes no bitmap descriptor gets no last-row flag. index + 1
    // cannot overflow (index is below the LoadInfo height); the host's height
    // minus 1 can.
    const auto* target = wordAsPointer<const HostWord>(request.targetBitmap);
    if (target != nullptr && index + 1 == wordAsInt32(target[TargetBitmap::height])) {
        flags |= kRowFlagLastOfTarget;
    }
    // row points into a buffer that later rows reuse, so the host has to take the pixels during
    // the call. Its return value is not looked at.
    request.rowCallback(request.targetBitmap, pointerWord(request.loadInfo), pointerWord(row),
                        flags, static_cast<HostWord>(index), 1, request.callbackData);
    ++state.rowsDelivered;
}

}  // namespace

HostWord palCreate(const std::uint8_t (*quads)[4], std::uint32_t count) {
    if (count > kMaxPaletteEntries) return 0;
    platform::PaletteEntry entries[kMaxPaletteEntries] = {};
    // quads holds two colours, so the copy ends there: a count of 16 leaves 14 entries zero.
    // Indices 2, 1, 0 reverse the quad's blue, green, red.
    for (std::uint32_t i = 0; i < count && i < 2; ++i) {
        entries[i] = platform::PaletteEntry{quads[i][2], quads[i][1], quads[i][0], quads[i][3]};
    }
    return platform::createPalette(platform::kPaletteVersion, count, entries);
}

std::int32_t decodeImage(const DecodeRequest& request, DecoderState& state) {
    const std::int32_t opened = ioOpen(request.fileName, kOpenFlagsDecode, kOpenModeDecode);
    if (opened < 0) return kLoadOpenFailed;
    OpenFile file{handleWord(opened)};
    state.reader.file = file.handle;

    FileHeader header;
    if (!readHeaderForLoad(file.handle, header)) return kLoadShortHeader;

    request.loadInfo[LoadInfo::order] = headerOrder(header);
    // With the polarity bit set, entry 0 is white and entry 1 black; with it clear the two are
    // exchanged.
    const std::uint8_t shade = (header.codingFlags & kPolarityMask) != 0 ? 255 : 0;
    const std::uint8_t quads[2][4] = {
        {shade, shade, shade, 0},
        {static_cast<std::uint8_t>(255 - shade), static_cast<std::uint8_t>(255 - shade),
         static_cast<std::uint8_t>(255 - shade), 0}};
    request.loadInfo[LoadInfo::palette] =
        palCreate(quads, wordAsUint32(request.loadInfo[LoadInfo::paletteSize]));

    resetBitReader(state.reader);

    // The spare byte matches the limit in paintSpan, which may write one byte beyond bytesPerLine.
    const std::size_t rowBytes = static_cast<std::size_t>(request.bytesPerLine) + 1;
    RowBuffers buffers;
    for (std::uint8_t*& row : buffers.rows) {
        row = static_cast<std::uint8_t*>(platform::memAlloc(rowBytes));
        if (row == nullptr) return kLoadOutOfMemory;
        // The first row is thus coded against a reference of all one bits.
        std::memset(row, 0xFF, rowBytes);
    }
    std::uint8_t* referenceRow = buffers.rows[0];
    std::uint8_t* codingRow = buffers.rows[1];
    std::uint8_t* interpolationRow = buffers.rows[2];

    const RowGeometry geometry{request.width, request.bytesPerLine, headerHighEscapeBits(header),
                               header.pairFlagWord != 0};
    // A pairFlagWord of 0 gives neither feature, 1 only the vlCarry rule of decodeRow, and a
    // larger value also a flag bit before each full pair.
    const bool pairFlags = header.pairFlagWord > 1;
    CrossRowState cross{false, kVR4};

    const std::int32_t height = wordAsInt32(request.loadInfo[LoadInfo::height]);
    const std::int32_t odd = height % 2;
    // Height 5 gives 3 pairs, the last (k = 2) with a single row; height 4 gives 2. A zero or
    // negative height gives no pass at all.
    const std::int32_t pairs = height / 2 + odd;
    for (std::int32_t k = 0; k < pairs; ++k) {
        const bool finalSingle = odd != 0 && k == height / 2;
        const bool interpolated = pairFlags && !finalSingle && readBit(state.reader) != 0;
        // A flag bit from past the data ends the decode before the pair.
        if (state.reader.fault != DecodeFault::none) return kLoadStopped;

        if (decodeRow(referenceRow, codingRow, geometry, state, cross) == RowResult::stop) {
            return kLoadStopped;
        }
        if (finalSingle) {
            deliverRow(request, state, codingRow);
            break;
        }
        if (interpolated) {
            // The coded row is the second of the pair, so the row built from it and the reference
            // goes out first.
            buildInterpolatedRow(referenceRow, codingRow, request.width, request.bytesPerLine,
                                 interpolationRow);
            deliverRow(request, state, interpolationRow);
            deliverRow(request, state, codingRow);
        } else {
            deliverRow(request, state, codingRow);
            std::swap(referenceRow, codingRow);
            if (decodeRow(referenceRow, codingRow, geometry, state, cross) == RowResult::stop) {
                return kLoadStopped;
            }
            deliverRow(request, state, codingRow);
        }
        std::swap(referenceRow, codingRow);
    }
    // Only a host that raised the height during the decode still lacks a row here.
    if (state.rowsDelivered < wordAsInt32(request.loadInfo[LoadInfo::height])) {
        deliverRow(request, state, codingRow);
    }
    return kLoadComplete;
}

}  // namespace quib
