// The 24-byte file header: "QUIB", twelve bytes of 0, width and height (16
// bits each), the version byte, the coding flags and the pair flag word.
// Multi-byte fields are little-endian; the bitstream follows at byte 24.
#pragma once

#include <cstdint>

namespace quib::core {

inline constexpr std::uint32_t kHeaderBytes = 24;
inline constexpr std::uint32_t kMagic = 0x42495551;  // "QUIB" read as a little-endian word
inline constexpr std::uint8_t kHeaderVersion = 1;    // byte 20
inline constexpr std::uint32_t kMaxDimension = 65535;

// Byte offsets of the fields.
inline constexpr int kMagicOffset = 0;
inline constexpr int kWidthOffset = 16;
inline constexpr int kHeightOffset = 18;
inline constexpr int kVersionOffset = 20;
inline constexpr int kCodingFlagsOffset = 21;
inline constexpr int kPairFlagWordOffset = 22;

// codingFlags (byte 21).
inline constexpr std::uint8_t kPolarityMask = 0x0F;  // not 0: entry 0 white, entry 1 black
inline constexpr std::uint8_t kOrderMask = 0x30;     // up to kOrderTwoLimit: order 2, else 0
inline constexpr std::uint8_t kOrderTwoLimit = 0x10;
inline constexpr std::uint8_t kHighEscapeMask = 0xC0;  // 0: 3 raw bits, else 6
inline constexpr std::uint8_t kWhiteFirstFlag = 0x01;  // what the encoder writes for each
inline constexpr std::uint8_t kOrderZeroFlag = 0x20;
inline constexpr std::uint8_t kSixBitEscapeFlag = 0x40;

// The pair flag word: 0 plain rows; 1 and above the left vertical codes carry
// over the row end; 2 and above one flag bit per row pair marks it interpolated.
inline constexpr std::uint16_t kVlCarryPairFlagWord = 1;
inline constexpr std::uint16_t kInterpolatedPairFlagWord = 2;

// The header as stored.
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

// The magic and the version byte: what tells a file of this format. The
// decoder itself reads any header.
inline bool isQuibHeader(const FileHeader& header) {
    return header.magic == kMagic && header.version == kHeaderVersion;
}

// What the header's fields mean, decoded once.
struct CodingParameters {
    bool whiteFirst;      // palette entry 0 white, entry 1 black
    std::uint32_t order;  // 2 or 0, for the host
    int highEscapeBits;   // raw bits of a high run escape: 3 or 6
    bool vlCarry;         // left vertical codes at the row end carry into the next row
    bool pairFlags;       // each row pair but a final single row has an interpolation flag
};

CodingParameters codingParameters(const FileHeader& header);

// The header that stores these parameters (vlCarry and pairFlags come from
// pairFlagWord, which is stored as given).
FileHeader makeFileHeader(std::uint16_t width, std::uint16_t height, bool whiteFirst,
                          std::uint32_t order, int highEscapeBits, std::uint16_t pairFlagWord);

}  // namespace quib::core
