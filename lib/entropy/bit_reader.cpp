#include "entropy/bit_reader.hpp"

namespace quib::core {

namespace {

// Reads until the block is full, a read gives 0 (end of file) or a read fails,
// so that a host whose reads come in short pieces still fills whole blocks.
std::int32_t refill(BitReader& reader) {
    std::int32_t filled = 0;
    while (filled < reader.bufferSize) {
        const std::int32_t got = reader.source.read(reader.source.user, reader.buffer + filled,
                                                    reader.bufferSize - filled);
        if (got < 0) reader.readFailed = true;
        if (got <= 0) break;
        // A callback that claims more than it was asked for is not believed.
        filled += got < reader.bufferSize - filled ? got : reader.bufferSize - filled;
    }
    return filled;
}

}  // namespace

void bitReaderBegin(BitReader& reader, ByteSource source) {
    reader.source = source;
    reader.readFailed = false;
    reader.window = 0;
    reader.bits = 0;
    reader.position = reader.bufferSize;
    reader.validBytes = 0;
    reader.fault = DecodeFault::none;
}

void topUpBitsSlow(BitReader& reader) {
    if (reader.fault != DecodeFault::none) return;
    while (reader.bits <= 56 && reader.position < reader.validBytes) {
        reader.window |= static_cast<std::uint64_t>(reader.buffer[reader.position++])
                         << (56 - reader.bits);
        reader.bits += 8;
    }
}

void fetchBits(BitReader& reader) {
    if (reader.fault == DecodeFault::none && reader.position >= reader.validBytes &&
        reader.position >= reader.bufferSize) {
        reader.position = 0;
        reader.validBytes = refill(reader);
    }
    topUpBits(reader);
    if (reader.bits == 0) {
        markFault(reader, DecodeFault::outOfData);
        reader.window = 0;
        reader.bits = 64;
    }
}

}  // namespace quib::core
