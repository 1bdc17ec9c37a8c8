// Bits of the bitstream behind the file header, most significant bit of each
// byte first, read from a ByteSource in blocks of a fixed size (five rows'
// worth of bytes).
//
// The bits pass through a 64-bit window: the next bit is bit 63, and bits
// below the count are 0. The window is topped up with whole bytes of the
// current block, so that a bit costs a shift on the common path. Only whole
// bytes enter it, so `bits % 8` is what is left of the byte the last bit came
// from.
//
// Taking bytes from the buffer early is unobservable; reading a block is not.
// The next block is read only when a bit is needed and the window is empty at
// the end of the buffer, exactly as a reader that took one byte at a time.
//
// The reader knows how many bytes of its current block are real data. When a
// bit is needed from past them it marks the decode as out of data and gives 0
// bits from then on; the line decoder and driver end such a decode like a stop.
// Once any fault is marked, the rest of the current byte is still given and
// after it only 0 bits, with no further reads. The check costs nothing on the
// common path: it is made only when the window runs empty.
#pragma once

#include <cstdint>

#include "entropy/byte_source.hpp"
#include "format/packed_rows.hpp"

namespace quib::core {

// Why a decode was ended early by its entropy layer. The first mark stays.
enum class DecodeFault : std::uint8_t {
    none = 0,
    outOfData,  // a bit was needed from past the end of the data
    corrupt,    // an escape brought a value its tree cannot take
};

struct BitReader {
    std::uint64_t window;   // the next bits, from bit 63 down
    std::int32_t bits;      // how many bits of window are stream bits
    std::int32_t position;  // the next byte of buffer to enter the window
    std::uint8_t* buffer;
    std::int32_t bufferSize;
    ByteSource source;
    std::int32_t validBytes;  // bytes of the current block that the refill supplied
    DecodeFault fault;
    bool readFailed;  // a read of the source failed; the data ended there
};

// Empties the reader for a new decode from source; the buffer stays.
void bitReaderBegin(BitReader& reader, ByteSource source);

// Called with an empty window: tops it up from the buffer, reading the next
// block when the buffer is used up. When there is no real byte left, marks the
// decode out of data; after any fault the window holds 0 bits.
void fetchBits(BitReader& reader);

void topUpBitsSlow(BitReader& reader);

// Tops the window up with whole bytes of the current block, as many as fit.
// Reads nothing and marks nothing: a window that ends at the block stays short.
inline void topUpBits(BitReader& reader) {
    const int room = (64 - reader.bits) >> 3;  // whole bytes that fit
    if (room == 0) return;
    // Written so that nothing overflows with the largest block, 2^31 - 3 bytes.
    if (reader.position > reader.validBytes - 8 || reader.fault != DecodeFault::none) {
        topUpBitsSlow(reader);
        return;
    }
    // One load; the bytes that do not fit are cut off and stay in the buffer.
    const std::uint64_t next = loadBigEndian64(reader.buffer + reader.position) >> reader.bits;
    const int kept = reader.bits + 8 * room;
    reader.window |= kept == 64 ? next : next & ~(~std::uint64_t{0} >> kept);
    reader.bits = kept;
    reader.position += room;
}

// Bytes read from the source that no bit of the decode has come from: the
// rest of the current block and the whole bytes in the window. A byte the
// decode took any bit of counts as taken.
inline std::int32_t untakenBytes(const BitReader& reader) {
    return reader.validBytes - reader.position + reader.bits / 8;
}

inline void markFault(BitReader& reader, DecodeFault fault) {
    if (reader.fault != DecodeFault::none) return;
    reader.fault = fault;
    // The bytes after the current one are no longer given.
    reader.bits &= 7;
    reader.window =
        reader.bits == 0 ? 0 : reader.window & (~std::uint64_t{0} << (64 - reader.bits));
}

inline int readBit(BitReader& reader) {
    if (reader.bits == 0) fetchBits(reader);
    const int bit = static_cast<int>(reader.window >> 63);
    reader.window <<= 1;
    --reader.bits;
    return bit;
}

inline int readBits(BitReader& reader, int n) {
    if (n <= 0) return 0;
    if (reader.bits < n) topUpBits(reader);
    if (reader.bits >= n) {
        const int value = static_cast<int>(reader.window >> (64 - n));
        reader.window <<= n;
        reader.bits -= n;
        return value;
    }
    int value = 0;
    for (int i = 0; i < n; ++i) value = (value << 1) | readBit(reader);
    return value;
}

}  // namespace quib::core
