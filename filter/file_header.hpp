// The 24-byte file header. Multi-byte fields are little-endian; the bitstream
// follows at byte 24.
#pragma once

#include <cstdint>

#include "filter/host_records.hpp"

namespace quib {

inline constexpr std::uint32_t kHeaderBytes = 24;
inline constexpr std::uint32_t kMagic = 0x42495551;  // "QUIB" read as a little-endian word
inline constexpr std::uint8_t kHeaderVersion = 1;    // byte 20
inline constexpr std::uint32_t kFormatCode = 31;
inline constexpr char kCompressionName[] = "QUIB Proprietary";

// codingFlags (byte 21).
inline constexpr std::uint8_t kPolarityMask = 0x0F;  // not 0: entry 0 white, entry 1 black
inline constexpr std::uint8_t kOrderMask = 0x30;     // up to 0x10: order 2, else order 0
inline constexpr std::uint8_t kHighEscapeMask = 0xC0;  // 0: 3 raw bits, else 6

struct FileHeader {
    std::uint32_t magic;
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t version;  // byte 20
    std::uint8_t codingFlags;
    std::uint16_t pairFlagWord;
};

FileHeader parseFileHeader(const std::uint8_t (&bytes)[kHeaderBytes]);
void serializeFileHeader(const FileHeader& header, std::uint8_t (&bytes)[kHeaderBytes]);

inline std::uint32_t headerOrder(const FileHeader& header) {
    return (header.codingFlags & kOrderMask) <= 0x10 ? 2 : 0;
}
inline int headerHighEscapeBits(const FileHeader& header) {
    return (header.codingFlags & kHighEscapeMask) == 0 ? 3 : 6;
}

// The decode driver's reads of 4, 18 and 2 bytes from the newly opened file;
// false when one comes up short.
bool readHeaderForLoad(HostWord file, FileHeader& header);

}  // namespace quib
