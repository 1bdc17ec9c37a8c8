// Bits out, most significant bit of each byte first, into a growing buffer that
// the encoder drains to its sink.
#pragma once

#include <cstdint>
#include <vector>

namespace quib {

struct BitWriter {
    std::vector<std::uint8_t> bytes;
    std::uint64_t accumulator = 0;  // the low `pending` bits are not yet in bytes
    int pending = 0;
};

inline void writeBits(BitWriter& w, std::uint32_t value, int n) {
    // n is at most 32; flush whole bytes so the accumulator never overflows.
    w.accumulator = (w.accumulator << n) | (value & ((std::uint64_t{1} << n) - 1));
    w.pending += n;
    while (w.pending >= 8) {
        w.pending -= 8;
        w.bytes.push_back(static_cast<std::uint8_t>(w.accumulator >> w.pending));
    }
}

inline void writeBit(BitWriter& w, int bit) {
    writeBits(w, static_cast<std::uint32_t>(bit), 1);
}

// Pads the last byte with 0 bits.
inline void flushBitWriter(BitWriter& w) {
    if (w.pending > 0) writeBits(w, 0, 8 - w.pending);
}

// A short run of bits held back until the bits that must precede it are known.
struct BitQueue {
    std::vector<std::uint8_t> bits;  // one bit per element
};

}  // namespace quib
