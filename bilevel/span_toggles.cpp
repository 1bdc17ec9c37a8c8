#include "bilevel/span_toggles.hpp"

#include "format/packed_rows.hpp"

namespace quib {

namespace {

// Each bit becomes the XOR of itself and every bit above it.
inline std::uint64_t prefixXor(std::uint64_t v) {
    v ^= v >> 1;
    v ^= v >> 2;
    v ^= v >> 4;
    v ^= v >> 8;
    v ^= v >> 16;
    v ^= v >> 32;
    return v;
}

}  // namespace

void writeToggledRow(std::uint64_t* toggles, std::uint32_t bytesPerLine, std::uint8_t* row) {
    const std::uint32_t fullWords = bytesPerLine / 8;
    std::uint64_t carry = 0;  // all 1 when the last pixel before the word is 1
    for (std::uint32_t w = 0; w < fullWords; ++w) {
        const std::uint64_t t = toggles[w];
        if (t == 0) {
            // Inside a span or between spans: the whole word is the carry.
            storeBigEndian64(row + 8 * w, carry);
            continue;
        }
        const std::uint64_t v = prefixXor(t) ^ carry;
        toggles[w] = 0;
        carry = 0 - (v & 1);
        storeBigEndian64(row + 8 * w, v);
    }
    // The word that holds the rest of the row and its last byte.
    const std::uint64_t v = prefixXor(toggles[fullWords]) ^ carry;
    toggles[fullWords] = 0;
    toggles[(bytesPerLine + 1) / 8] = 0;  // where a toggle at the buffer's end lands
    std::uint8_t* tail = row + 8 * fullWords;
    const std::uint32_t rest = bytesPerLine - 8 * fullWords;
    for (std::uint32_t i = 0; i < rest; ++i) tail[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
    tail[rest] |= static_cast<std::uint8_t>(v >> (56 - 8 * rest));
}

}  // namespace quib
