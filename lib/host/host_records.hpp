// The host's side of the filter boundary: the word arrays it passes, addressed
// by index, their flags and the results of the entry points.
//
// A host word (platform/words.hpp) is 32 bits in the 32-bit Windows build and
// pointer-sized in a 64-bit build, with the same indices either way, so
// pointers and handles fit. Every index the filter uses is named here and
// nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/words.hpp"

namespace quib {

// Parameter block of fltInfo.
struct InfoRequest {
    static constexpr std::size_t file = 1;
    static constexpr std::size_t info = 2;
    static constexpr std::size_t hostIo = 23;
    static constexpr std::size_t words = 24;
};

// The record that fltInfo fills for an accepted file.
struct FileInfo {
    static constexpr std::size_t format = 0;
    static constexpr std::size_t width = 5;
    static constexpr std::size_t height = 6;
    static constexpr std::size_t bitsPerPixel = 7;
    static constexpr std::size_t imageSize = 9;
    static constexpr std::size_t compression = 10;  // 20-byte text field from here on
    static constexpr std::size_t compressionBytes = 20;
    static constexpr std::size_t order = 15;
    static constexpr std::size_t hostZero = 16;  // written 0; its meaning is the host's
    static constexpr std::size_t hostOne = 17;   // written 1; its meaning is the host's
    static constexpr std::size_t words = 18;
};
// What FileInfo says of this format.
inline constexpr std::uint32_t kFormatCode = 31;
inline constexpr char kCompressionName[] = "QUIB Proprietary";

// The host's I/O block; word 0 is the host's own and never read.
struct HostIoBlock {
    static constexpr std::size_t open = 1;
    static constexpr std::size_t read = 2;
    static constexpr std::size_t write = 3;
    static constexpr std::size_t seek = 4;
    static constexpr std::size_t close = 5;
    static constexpr std::size_t userData = 6;
    static constexpr std::size_t hostWord1 = 7;
    static constexpr std::size_t hostWord2 = 8;
    static constexpr std::size_t hostWord3 = 9;
    static constexpr std::size_t copiedFirst = open;  // words open..hostWord3 are copied
    static constexpr std::size_t copiedCount = 9;
    static constexpr std::size_t words = 10;
};

// Parameter block of fltLoad.
struct LoadRequest {
    static constexpr std::size_t fileName = 0;
    static constexpr std::size_t loadInfo = 1;
    static constexpr std::size_t rowCallback = 2;
    static constexpr std::size_t callbackData = 3;
    static constexpr std::size_t targetBitmap = 23;
    static constexpr std::size_t hostIo = 44;
    static constexpr std::size_t words = 45;
};

// The host's description of the image, read and partly written by fltLoad.
struct LoadInfo {
    static constexpr std::size_t width = 2;
    static constexpr std::size_t height = 3;
    static constexpr std::size_t bytesPerLine = 5;
    static constexpr std::size_t paletteSize = 9;
    static constexpr std::size_t palette = 10;
    static constexpr std::size_t order = 11;
    static constexpr std::size_t words = 12;
};

// The host's bitmap descriptor; only its height is read.
struct TargetBitmap {
    static constexpr std::size_t height = 6;
    static constexpr std::size_t words = 7;
};

// Flags of a delivered row.
inline constexpr std::uint32_t kRowFlagsAlways = 3;
inline constexpr std::uint32_t kRowFlagFirst = 4;
inline constexpr std::uint32_t kRowFlagLastOfTarget = 8;

// Results of fltLoad.
inline constexpr std::int32_t kLoadComplete = 1;
inline constexpr std::int32_t kLoadStopped = 0;
inline constexpr std::int32_t kLoadOutOfMemory = -1;
inline constexpr std::int32_t kLoadShortHeader = -7;
inline constexpr std::int32_t kLoadBadRequest = -13;
inline constexpr std::int32_t kLoadOpenFailed = -14;

// The open request of the decode driver: read only, existing file, others may read.
inline constexpr std::uint32_t kOpenFlagsDecode = 0x8000;
inline constexpr std::uint32_t kOpenModeDecode = 0x100;

}  // namespace quib
