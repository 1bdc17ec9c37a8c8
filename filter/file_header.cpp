/*
 * Converts the file header between its bytes and its fields, with multi-byte values least
 * significant byte first. Parsing and serializing must agree on the offsets: magic at 0, width at
 * 16, height at 18, then version, coding flags and the pair flag word at 22.
 */
#include "filter/file_header.hpp"

#include "context/thread_context.hpp"

namespace quib {

namespace {
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
    // Widened before shifting, because a byte of 128 or more moved up 24 bits would overflow a
    // signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}  // namespace

FileHeader parseFileHeader(const std::uint8_t (&bytes)[kHeaderBytes]) {
    return FileHeader{le32(bytes), le16(bytes + 16), le16(bytes + 18), bytes[20], bytes[21],
                      le16(bytes + 22)};
}

void serializeFileHeader(const FileHeader& header, std::uint8_t (&bytes)[kHeaderBytes]) {
    // Bytes 4 to 15 belong to no field and stay 0.
    for (std::uint8_t& b : bytes) b = 0;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(header.magic >> (8 * i));
    bytes[16] = static_cast<std::uint8_t>(header.width);
    bytes[17] = static_cast<std::uint8_t>(header.width >> 8);
    bytes[18] = static_cast<std::uint8_t>(header.height);
    bytes[19] = static_cast<std::uint8_t>(header.height >> 8);
    bytes[20] = header.version;
    bytes[21] = header.codingFlags;
    bytes[22] = static_cast<std::uint8_t>(header.pairFlagWord);
    bytes[23] = static_cast<std::uint8_t>(header.pairFlagWord >> 8);
}

bool readHeaderForLoad(HostWord file, FileHeader& header) {
    std::uint8_t bytes[kHeaderBytes] = {};
    // Reads 24 bytes in three calls from the current file position, without seeking. Any short
    // read leaves header unchanged.
    if (ioRead(file, bytes, 4) != 4) return false;
    if (ioRead(file, bytes + 4, 18) != 18) return false;
    if (ioRead(file, bytes + 22, 2) != 2) return false;
    header = parseFileHeader(bytes);
    return true;
}

}  // namespace quib
