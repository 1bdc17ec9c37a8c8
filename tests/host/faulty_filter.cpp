// A stand-in for the filter that quib-host must catch: it answers every file
// as one 8 x 1 image and behaves well, except for the one fault that the
// environment variable QUIB_FAULTY_FILTER names:
//   info-word      fltInfo writes FileInfo word 3, which is not its to write
//   row-bitmap     the row callback gets another bitmap than the host's
//   row-index      the row callback gets row index 1 for the first row
//   unclosed       fltLoad opens the file and never closes it
//   write          fltLoad calls the host's write callback
//   loadinfo-word  fltLoad writes LoadInfo word 0
// With no fault named it is a correct filter of that one image.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/entry_points.hpp"
#include "host/host_records.hpp"

using namespace quib;
using namespace quib::core;

namespace {

bool fault(const char* name) {
    const char* chosen = std::getenv("QUIB_FAULTY_FILTER");
    return chosen != nullptr && std::strcmp(chosen, name) == 0;
}

}  // namespace

extern "C" {

std::int32_t QUIB_CALL fltInfo(HostWord* request) {
    auto* info = wordAsPointer<HostWord>(request[InfoRequest::kInfo]);
    info[FileInfo::kFormat] = kFormatCode;
    info[FileInfo::kWidth] = 8;
    info[FileInfo::kHeight] = 1;
    info[FileInfo::kBitsPerPixel] = 1;
    info[FileInfo::kImageSize] = 4;
    info[FileInfo::kOrder] = 2;
    info[FileInfo::kHostZero] = 0;
    info[FileInfo::kHostOne] = 1;
    std::memcpy(&info[FileInfo::kCompression], kCompressionName, sizeof kCompressionName);
    if (fault("info-word")) info[3] = 0;
    return 1;
}

std::int32_t QUIB_CALL fltLoad(HostWord* request) {
    const auto* block = wordAsPointer<const HostWord>(request[LoadRequest::kHostIo]);
    auto* loadInfo = wordAsPointer<HostWord>(request[LoadRequest::kLoadInfo]);
    HostWord handle = 0;
    if (block != nullptr) {
        auto open = reinterpret_cast<OpenCallback>(block[HostIoBlock::kOpen]);
        const std::int32_t opened = open(request[LoadRequest::kFileName], kOpenFlagsDecode,
                                         kOpenModeDecode, block[HostIoBlock::kUserData]);
        if (opened < 0) return kLoadOpenFailed;
        handle = handleWord(opened);
        if (fault("write")) {
            auto write = reinterpret_cast<WriteCallback>(block[HostIoBlock::kWrite]);
            const std::uint8_t byte = 0;
            write(handle, pointerWord(&byte), 1, block[HostIoBlock::kUserData]);
        }
    }
    loadInfo[LoadInfo::kOrder] = 2;
    loadInfo[LoadInfo::kPalette] = 0;
    if (fault("loadinfo-word")) loadInfo[0] = 0;

    std::uint8_t row[64] = {0xF0};
    HostWord bitmap = request[LoadRequest::kTargetBitmap];
    if (fault("row-bitmap")) bitmap += sizeof(HostWord);
    auto rowCallback = reinterpret_cast<RowCallback>(request[LoadRequest::kRowCallback]);
    rowCallback(bitmap, request[LoadRequest::kLoadInfo], pointerWord(row),
                kRowFlagsAlways | kRowFlagFirst | kRowFlagLastOfTarget, fault("row-index") ? 1 : 0,
                1, request[LoadRequest::kCallbackData]);

    if (block != nullptr && !fault("unclosed")) {
        auto close = reinterpret_cast<CloseCallback>(block[HostIoBlock::kClose]);
        close(handle, block[HostIoBlock::kUserData]);
    }
    return kLoadComplete;
}

std::uint32_t QUIB_CALL fltPaletteEntries(HostWord, std::uint8_t*, std::uint32_t) {
    return 0;
}

void QUIB_CALL fltPaletteFree(HostWord) {}
}
