#include "entropy/bit_reader.hpp"

#include "context/thread_context.hpp"

namespace quib {

namespace {

// Reads until the block is full, a read gives 0 (end of file) or a read fails,
// so that a host whose reads come in short pieces still fills whole blocks.
std::int32_t refill(BitReader& reader) {
    std::int32_t filled = 0;
    while (filled < reader.bufferSize) {
        const std::int32_t got =
            ioRead(reader.file, reader.buffer + filled, reader.bufferSize - filled);
        if (got <= 0) break;
        // A callback that claims more than it was asked for is not believed.
        filled += got < reader.bufferSize - filled ? got : reader.bufferSize - filled;
    }
    return filled;
}

}  // namespace

void resetBitReader(BitReader& reader) {
    reader.mask = 0;
    reader.position = reader.bufferSize + 1;
    reader.validBytes = 0;
    reader.fault = DecodeFault::none;
}

bool advanceBitReader(BitReader& reader) {
    if (reader.fault != DecodeFault::none) return false;
    if (reader.position < reader.bufferSize - 1) {
        ++reader.position;
    } else {
        reader.position = 0;
        reader.validBytes = refill(reader);
    }
    if (reader.position >= reader.validBytes) {
        markFault(reader, DecodeFault::outOfData);
        return false;
    }
    reader.mask = 0x80;
    return true;
}

}  // namespace quib
