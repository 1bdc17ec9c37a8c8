#include "api/output_rows.hpp"

#include <array>
#include <cstring>

#include "format/packed_rows.hpp"
#include "quib/quib.h"

namespace quib::core {

namespace {

// Eight grey bytes for each packed byte, the most significant bit first: a
// set bit is 0x00, a clear bit 0xFF (the caller inverts for the polarity).
constexpr std::array<std::uint64_t, 256> makeGreyTable() {
    std::array<std::uint64_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        std::uint8_t bytes[8] = {};
        for (unsigned i = 0; i < 8; ++i) bytes[i] = (b & (0x80u >> i)) != 0 ? 0x00 : 0xFF;
        std::uint64_t word = 0;
        // Stored in memory order, so that one copy writes the eight pixels.
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned shift = std::endian::native == std::endian::little ? 8 * i : 8 * (7 - i);
            word |= std::uint64_t{bytes[i]} << shift;
        }
        table[b] = word;
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kGreyOfBits = makeGreyTable();

}  // namespace

bool isOutputMode(int mode) {
    return mode == QUIB_OUTPUT_PACKED || mode == QUIB_OUTPUT_PACKED_BLACK ||
           mode == QUIB_OUTPUT_GREY8;
}

void writeOutputRow(std::uint8_t* out, const std::uint8_t* packed, std::uint32_t width, int mode,
                    bool whiteFirst) {
    const std::size_t bytes = rowBytes(width);
    if (bytes == 0) return;
    // A set bit is black where value 1 is black: with white first.
    const bool invert = !whiteFirst;
    if (mode != QUIB_OUTPUT_GREY8) {
        std::memcpy(out, packed, bytes);
        if (mode == QUIB_OUTPUT_PACKED_BLACK && invert)
            for (std::size_t i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
        clearTail(out, width);
        return;
    }
    // The table makes a set bit 0 (black): right for white first; otherwise a
    // set bit is white, and the packed byte is inverted before the look-up.
    const std::uint8_t flip = invert ? 0xFF : 0x00;
    const std::size_t whole = width / 8;
    for (std::size_t i = 0; i < whole; ++i) {
        const std::uint64_t grey = kGreyOfBits[static_cast<std::uint8_t>(packed[i] ^ flip)];
        std::memcpy(out + 8 * i, &grey, 8);
    }
    if ((width & 7) != 0) {
        const std::uint64_t grey = kGreyOfBits[static_cast<std::uint8_t>(packed[whole] ^ flip)];
        std::memcpy(out + 8 * whole, &grey, width & 7);
    }
}

}  // namespace quib::core
