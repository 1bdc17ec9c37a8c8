/*
 * Translates between the stored header bytes, FileHeader and the decoded CodingParameters. Reading
 * goes through parseFileHeader and then codingParameters; writing goes through makeFileHeader and
 * then serializeFileHeader. Values are not validated on either path.
 */
#include "format/file_header.hpp"

#include "format/packed_rows.hpp"

namespace quib::core {

FileHeader parseFileHeader(const std::uint8_t (&bytes)[kHeaderBytes]) {
    return FileHeader{loadLittleEndian32(bytes + kMagicOffset),
                      loadLittleEndian16(bytes + kWidthOffset),
                      loadLittleEndian16(bytes + kHeightOffset),
                      bytes[kVersionOffset],
                      bytes[kCodingFlagsOffset],
                      loadLittleEndian16(bytes + kPairFlagWordOffset)};
}

void serializeFileHeader(const FileHeader& header, std::uint8_t (&bytes)[kHeaderBytes]) {
    // The field stores below leave bytes 4 to 15 untouched, so this loop is what makes them 0.
    for (std::uint8_t& b : bytes) b = 0;
    storeLittleEndian32(bytes + kMagicOffset, header.magic);
    storeLittleEndian16(bytes + kWidthOffset, header.width);
    storeLittleEndian16(bytes + kHeightOffset, header.height);
    bytes[kVersionOffset] = header.version;
    bytes[kCodingFlagsOffset] = header.codingFlags;
    storeLittleEndian16(bytes + kPairFlagWordOffset, header.pairFlagWord);
}

CodingParameters codingParameters(const FileHeader& header) {
    const std::uint8_t flags = header.codingFlags;
    // Flags 0x61 give whiteFirst, order 0 (0x20 is above the limit) and 6 escape bits. A pair flag
    // word of 2 passes both thresholds, so pairFlags implies vlCarry.
    return CodingParameters{
        (flags & kPolarityMask) != 0, (flags & kOrderMask) <= kOrderTwoLimit ? 2u : 0u,
        (flags & kHighEscapeMask) == 0 ? 3 : 6, header.pairFlagWord >= kVlCarryPairFlagWord,
        header.pairFlagWord >= kInterpolatedPairFlagWord};
}

FileHeader makeFileHeader(std::uint16_t width, std::uint16_t height, bool whiteFirst,
                          std::uint32_t order, int highEscapeBits, std::uint16_t pairFlagWord) {
    // Any nonzero order reads back as 2, and any escape width but 6 reads back as 3.
    const auto flags = static_cast<std::uint8_t>((whiteFirst ? kWhiteFirstFlag : 0) |
                                                 (order == 0 ? kOrderZeroFlag : 0) |
                                                 (highEscapeBits == 6 ? kSixBitEscapeFlag : 0));
    return FileHeader{kMagic, width, height, kHeaderVersion, flags, pairFlagWord};
}

}  // namespace quib::core
