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

namespace quib::core {

// Parameter block of fltInfo.
struct InfoRequest {
    static constexpr std::size_t kFile = 1;
    static constexpr std::size_t kInfo = 2;
    static constexpr std::size_t kHostIo = 23;
    static constexpr std::size_t kWords = 24;
};

// The record that fltInfo fills for an accepted file.
struct FileInfo {
    static constexpr std::size_t kFormat = 0;
    static constexpr std::size_t kWidth = 5;
    static constexpr std::size_t kHeight = 6;
    static constexpr std::size_t kBitsPerPixel = 7;
    static constexpr std::size_t kImageSize = 9;
    static constexpr std::size_t kCompression = 10;  // 20-byte text field from here on
    static constexpr std::size_t kCompressionBytes = 20;
    static constexpr std::size_t kOrder = 15;
    static constexpr std::size_t kHostZero = 16;  // written 0; its meaning is the host's
    static constexpr std::size_t kHostOne = 17;   // written 1; its meaning is the host's
    static constexpr std::size_t kWords = 18;
};
// What FileInfo says of this format.
inline constexpr std::uint32_t kFormatCode = 31;
inline constexpr char kCompressionName[] = "QUIB Proprietary";

// The host's I/O block; word 0 is the host's own and never read.
struct HostIoBlock {
    static constexpr std::size_t kOpen = 1;
    static constexpr std::size_t kRead = 2;
    static constexpr std::size_t kWrite = 3;
    static constexpr std::size_t kSeek = 4;
    static constexpr std::size_t kClose = 5;
    static constexpr std::size_t kUserData = 6;
    static constexpr std::size_t kHostWord1 = 7;
    static constexpr std::size_t kHostWord2 = 8;
    static constexpr std::size_t kHostWord3 = 9;
    static constexpr std::size_t kCopiedFirst = kOpen;  // words kOpen..kHostWord3 are copied
    static constexpr std::size_t kCopiedCount = 9;
    static constexpr std::size_t kWords = 10;
};

// Parameter block of fltLoad.
struct LoadRequest {
    static constexpr std::size_t kFileName = 0;
    static constexpr std::size_t kLoadInfo = 1;
    static constexpr std::size_t kRowCallback = 2;
    static constexpr std::size_t kCallbackData = 3;
    static constexpr std::size_t kTargetBitmap = 23;
    static constexpr std::size_t kHostIo = 44;
    static constexpr std::size_t kWords = 45;
};

// The host's description of the image, read and partly written by fltLoad.
struct LoadInfo {
    static constexpr std::size_t kWidth = 2;
    static constexpr std::size_t kHeight = 3;
    static constexpr std::size_t kBytesPerLine = 5;
    static constexpr std::size_t kPaletteSize = 9;
    static constexpr std::size_t kPalette = 10;
    static constexpr std::size_t kOrder = 11;
    static constexpr std::size_t kWords = 12;
};

// The host's bitmap descriptor; only its height is read.
struct TargetBitmap {
    static constexpr std::size_t kHeight = 6;
    static constexpr std::size_t kWords = 7;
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

}  // namespace quib::core
