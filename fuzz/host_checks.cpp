#include "fuzz/host_checks.hpp"

#include <algorithm>
#include <cstring>

#include "format/file_header.hpp"
#include "fuzz/host_file.hpp"
#include "host/entry_points.hpp"

namespace quib::fuzz {

namespace {

using quib::core::FileInfo;
using quib::core::InfoRequest;
using quib::core::LoadInfo;
using quib::core::LoadRequest;
using quib::core::pointerWord;
using quib::core::TargetBitmap;

// Every word the filter is not meant to write holds this, and is checked after.
constexpr HostWord kFiller = static_cast<HostWord>(0xA5C3E1F7A5C3E1F7ull);
constexpr std::uint32_t kLargestBytesPerLine = 0x7FFFFFFF / 5;
constexpr std::int32_t kReadSizes[8] = {INT32_MAX, 1, 2, 3, 7, 64, 257, 4093};

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The header as a host reads it from the bytes, without the filter's parser:
// "QUIB" at byte 0, width and height little-endian at 16 and 18, version 1
// at byte 20, the coding flags at 21 (bits 4-5 at most 1: order 2, else 0;
// any of bits 0-3: palette entry 0 white).
struct HostHeader {
    bool ofTheFormat = false;
    std::uint32_t width = 0, height = 0, order = 0;
    bool whiteFirst = false;
};

HostHeader readHeaderAsAHost(const std::uint8_t* bytes, std::size_t size) {
    HostHeader h;
    if (size < 24) return h;
    h.ofTheFormat = std::memcmp(bytes, "QUIB", 4) == 0 && bytes[20] == 1;
    h.width = le16(bytes + 16);
    h.height = le16(bytes + 18);
    h.order = ((bytes[21] >> 4) & 3) <= 1 ? 2 : 0;
    h.whiteFirst = (bytes[21] & 0x0F) != 0;
    return h;
}

void fault(std::string& faults, const std::string& what) {
    if (faults.size() < 2000) faults += what + "; ";
}

struct Delivery {
    const LoadCase* loadCase;
    HostWord loadInfo;
    HostWord target;
    std::uint32_t rows = 0;
    std::uint64_t digest = 1469598103934665603ull;
    std::string* faults;
};

std::int32_t QUIB_CALL takeRow(HostWord bitmap, HostWord info, HostWord row, HostWord flags,
                               HostWord rowIndex, HostWord rowCount, HostWord callbackData) {
    auto* d = quib::core::wordAsPointer<Delivery>(callbackData);
    std::string& faults = *d->faults;
    const LoadCase& c = *d->loadCase;
    if (bitmap != d->target) fault(faults, "bitmap argument changed");
    if (info != d->loadInfo) fault(faults, "info argument changed");
    if (quib::core::wordAsUint32(rowIndex) != d->rows) {
        fault(faults, "row " + std::to_string(quib::core::wordAsUint32(rowIndex)) +
                          " delivered as row " + std::to_string(d->rows));
    }
    if (static_cast<std::int64_t>(d->rows) >= c.height) fault(faults, "more rows than the height");
    if (rowCount != 1) fault(faults, "rowCount not 1");
    std::uint32_t expectFlags = quib::core::kRowFlagsAlways;
    if (d->rows == 0) expectFlags |= quib::core::kRowFlagFirst;
    if (!c.noTarget && static_cast<std::int64_t>(d->rows) == c.targetHeight - 1) {
        expectFlags |= quib::core::kRowFlagLastOfTarget;
    }
    if (flags != expectFlags)
        fault(faults, "flags " + std::to_string(flags) + " for row " + std::to_string(d->rows));
    const auto* bytes = quib::core::wordAsPointer<const std::uint8_t>(row);
    if (bytes == nullptr) {
        fault(faults, "null row");
    } else {
        // Every byte of the row as the host may read it: bytesPerLine + 1.
        for (std::uint32_t i = 0; i <= c.bytesPerLine; ++i) {
            d->digest = (d->digest ^ bytes[i]) * 1099511628211ull;
        }
    }
    ++d->rows;
    return 1;
}

void checkPalette(const LoadCase& c, const HostHeader& header, HostWord handle,
                  std::string& faults) {
    if (c.paletteSize > 256) {
        if (handle != 0) fault(faults, "a palette above 256 entries");
        if (handle != 0 && handle != kFiller) fltPaletteFree(handle);
        return;
    }
    if (handle == 0 || handle == kFiller) {
        fault(faults, "no palette");
        return;
    }
    std::uint8_t entries[256][4] = {};
    const std::uint32_t count = fltPaletteEntries(handle, &entries[0][0], 256);
    if (count != c.paletteSize) fault(faults, "palette of " + std::to_string(count) + " entries");
    const std::uint8_t e = header.whiteFirst ? 255 : 0;
    for (std::uint32_t i = 0; i < std::min(count, 256u); ++i) {
        const std::uint8_t v = i == 0 ? e : i == 1 ? static_cast<std::uint8_t>(255 - e) : 0;
        const std::uint8_t expect[4] = {v, v, v, 0};
        if (std::memcmp(entries[i], expect, 4) != 0) {
            fault(faults, "palette entry " + std::to_string(i));
            break;
        }
    }
    fltPaletteFree(handle);
}

}  // namespace

LoadCase parseLoadCase(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t kNoTail[kTailBytes] = {2, 0, 0, 0};
    const bool hasTail = size >= kTailBytes;
    const std::uint8_t* tail = hasTail ? data + size - kTailBytes : kNoTail;
    LoadCase c{};
    c.file = data;
    c.fileSize = hasTail ? size - kTailBytes : size;
    std::uint32_t width = 0;
    std::int32_t height = 0;
    if (c.fileSize >= quib::core::kHeaderBytes) {
        width = le16(data + 16);
        height = le16(data + 18);
    }
    c.width = std::min(width, kMaxWidth);
    c.height = std::min(height, kMaxHeight);
    if ((tail[3] & 0x08) != 0) c.height = -c.height;

    const std::uint32_t fewest = (c.width + 7) / 8;
    if (tail[1] == 0)
        c.bytesPerLine = std::max<std::uint32_t>(4, (c.width + 31) / 32 * 4);
    else if (tail[1] <= 252)
        c.bytesPerLine = fewest + tail[1] - 1;
    else if (tail[1] == 253)
        c.bytesPerLine = 0;
    else if (tail[1] == 254)
        c.bytesPerLine = kLargestBytesPerLine + 1;
    else
        c.bytesPerLine = fewest == 0 ? 0 : fewest - 1;

    c.paletteSize = tail[0] == 255 ? 300 : tail[0];
    c.targetHeight = tail[2] == 0 ? c.height : tail[2] - 1;
    c.noTarget = (tail[3] & 0x10) != 0;
    c.maxRead = kReadSizes[tail[3] & 7];
    return c;
}

LoadOutcome runLoadCase(const LoadCase& c, std::string& faults) {
    HostFile file(c.file, c.fileSize);
    file.maxRead = c.maxRead;
    file.shortFrom = quib::core::kHeaderBytes;

    HostWord loadInfo[LoadInfo::kWords + 4];
    std::fill(std::begin(loadInfo), std::end(loadInfo), kFiller);
    loadInfo[LoadInfo::kWidth] = c.width;
    loadInfo[LoadInfo::kHeight] = static_cast<HostWord>(static_cast<std::intptr_t>(c.height));
    loadInfo[LoadInfo::kBytesPerLine] = c.bytesPerLine;
    loadInfo[LoadInfo::kPaletteSize] = c.paletteSize;
    HostWord before[LoadInfo::kWords + 4];
    std::copy(std::begin(loadInfo), std::end(loadInfo), before);

    HostWord target[TargetBitmap::kWords];
    std::fill(std::begin(target), std::end(target), kFiller);
    target[TargetBitmap::kHeight] =
        static_cast<HostWord>(static_cast<std::intptr_t>(c.targetHeight));

    Delivery delivery{&c, pointerWord(loadInfo),  c.noTarget ? 0 : pointerWord(target),
                      0,  1469598103934665603ull, &faults};
    static const char kName[] = "fuzz-input.quib";
    HostWord request[LoadRequest::kWords];
    std::fill(std::begin(request), std::end(request), kFiller);
    request[LoadRequest::kFileName] = pointerWord(kName);
    request[LoadRequest::kLoadInfo] = pointerWord(loadInfo);
    request[LoadRequest::kRowCallback] = pointerWord(&takeRow);
    request[LoadRequest::kCallbackData] = pointerWord(&delivery);
    request[LoadRequest::kTargetBitmap] = delivery.target;
    request[LoadRequest::kHostIo] = pointerWord(file.hostIo());

    LoadOutcome outcome;
    outcome.result = fltLoad(request);
    outcome.rows = delivery.rows;
    outcome.digest = delivery.digest;

    const bool badRequest = c.bytesPerLine == 0 || c.bytesPerLine > kLargestBytesPerLine ||
                            c.width > 8 * static_cast<std::uint64_t>(c.bytesPerLine);
    const bool shortFile = c.fileSize < quib::core::kHeaderBytes;
    std::int32_t expect = 99;  // 1 or 0
    if (badRequest)
        expect = quib::core::kLoadBadRequest;
    else if (shortFile)
        expect = quib::core::kLoadShortHeader;
    const std::int32_t r = outcome.result;
    if (expect != 99 ? r != expect
                     : (r != quib::core::kLoadComplete && r != quib::core::kLoadStopped)) {
        fault(faults, "result " + std::to_string(r));
    }
    const std::uint32_t allRows = c.height > 0 ? static_cast<std::uint32_t>(c.height) : 0;
    if (r == quib::core::kLoadComplete && outcome.rows != allRows) {
        fault(faults, "complete with " + std::to_string(outcome.rows) + " of " +
                          std::to_string(allRows) + " rows");
    }
    if (r == quib::core::kLoadStopped && outcome.rows >= allRows)
        fault(faults, "stopped after every row");
    if (r != quib::core::kLoadComplete && r != quib::core::kLoadStopped && outcome.rows != 0) {
        fault(faults, "rows delivered on a failure");
    }

    const int opens = badRequest ? 0 : 1;
    if (file.opens != opens || file.closes != opens) {
        fault(faults,
              std::to_string(file.opens) + " opens, " + std::to_string(file.closes) + " closes");
    }
    if (file.foreignHandle) fault(faults, "a call with a handle that open did not give");

    const bool written = r == quib::core::kLoadComplete || r == quib::core::kLoadStopped;
    for (std::size_t i = 0; i < std::size(loadInfo); ++i) {
        if ((i == LoadInfo::kPalette || i == LoadInfo::kOrder) && written) continue;
        if (loadInfo[i] != before[i])
            fault(faults, "LoadInfo word " + std::to_string(i) + " written");
    }
    if (written) {
        const HostHeader header = readHeaderAsAHost(c.file, c.fileSize);
        if (loadInfo[LoadInfo::kOrder] != header.order) fault(faults, "order");
        checkPalette(c, header, loadInfo[LoadInfo::kPalette], faults);
    }
    return outcome;
}

std::string checkLoadInput(const std::uint8_t* data, std::size_t size) {
    std::string faults;
    const LoadCase c = parseLoadCase(data, size);
    const LoadOutcome first = runLoadCase(c, faults);
    if (c.maxRead != INT32_MAX) {
        // How the host cuts its reads must not change what is decoded.
        LoadCase whole = c;
        whole.maxRead = INT32_MAX;
        const LoadOutcome second = runLoadCase(whole, faults);
        if (second.result != first.result || second.rows != first.rows ||
            second.digest != first.digest) {
            fault(faults, "short reads decode otherwise than whole reads");
        }
    }
    return faults;
}

std::string checkInfoInput(const std::uint8_t* data, std::size_t size) {
    std::string faults;
    HostFile file(data, size);
    file.position = size / 2;  // fltInfo must seek to the start itself

    HostWord info[FileInfo::kWords + 4];
    std::fill(std::begin(info), std::end(info), kFiller);
    HostWord request[InfoRequest::kWords];
    std::fill(std::begin(request), std::end(request), kFiller);
    request[InfoRequest::kFile] = quib::core::handleWord(HostFile::kHandle);
    request[InfoRequest::kInfo] = pointerWord(info);
    request[InfoRequest::kHostIo] = pointerWord(file.hostIo());
    const std::int32_t result = fltInfo(request);

    const HostHeader header = readHeaderAsAHost(data, size);
    const bool accept = header.ofTheFormat;
    if (result != (accept ? 1 : 0)) fault(faults, "result " + std::to_string(result));
    if (file.opens != 0 || file.closes != 0) fault(faults, "fltInfo opened or closed the file");
    if (file.foreignHandle) fault(faults, "a call with another handle than the host's");

    // The compression name takes 20 bytes from word 10 on: whole words in a
    // 32-bit build, two and a half in a 64-bit one.
    const std::size_t nameEnd =
        FileInfo::kCompression +
        (FileInfo::kCompressionBytes + sizeof(HostWord) - 1) / sizeof(HostWord);
    for (std::size_t i = 0; i < std::size(info); ++i) {
        const bool field = i == FileInfo::kFormat || i == FileInfo::kWidth ||
                           i == FileInfo::kHeight || i == FileInfo::kBitsPerPixel ||
                           i == FileInfo::kImageSize || i == FileInfo::kOrder ||
                           i == FileInfo::kHostZero || i == FileInfo::kHostOne ||
                           (i >= FileInfo::kCompression && i < nameEnd);
        if ((!accept || !field) && info[i] != kFiller) {
            fault(faults, "FileInfo word " + std::to_string(i) + " written");
        }
    }
    if (accept && result == 1) {
        const std::uint32_t rowBytes = (header.width + 31u) / 32u * 4u;
        if (info[FileInfo::kFormat] != 31 || info[FileInfo::kWidth] != header.width ||
            info[FileInfo::kHeight] != header.height || info[FileInfo::kBitsPerPixel] != 1 ||
            info[FileInfo::kImageSize] != static_cast<std::uint32_t>(rowBytes * header.height) ||
            info[FileInfo::kOrder] != header.order || info[FileInfo::kHostZero] != 0 ||
            info[FileInfo::kHostOne] != 1) {
            fault(faults, "FileInfo fields");
        }
        if (std::strcmp(reinterpret_cast<const char*>(&info[FileInfo::kCompression]),
                        "QUIB Proprietary") != 0) {
            fault(faults, "compression name");
        }
    }
    return faults;
}

}  // namespace quib::fuzz
