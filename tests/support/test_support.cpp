/*
 * Packs bit strings into bytes and serves a vector of bytes as a file. Each callback finds its
 * MemoryFile through the user data word, and the byte source goes through memRead too, so both
 * ways in share one position, one read count and the same planned failures. The block and the
 * source hold the object's address, so it must outlive their use.
 */
#include "test_support.hpp"

#include <algorithm>
#include <cstring>

namespace quib::test {
using namespace quib::core;

std::vector<std::uint8_t> bitsToBytes(const std::string& bits) {
    std::vector<std::uint8_t> bytes;
    int n = 0;
    for (char c : bits) {
        // Skipped characters leave n alone, so spaces may group the digits: "101 1" gives 0xB0.
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) bytes.push_back(0);
        if (c == '1') bytes.back() = static_cast<std::uint8_t>(bytes.back() | (0x80 >> (n % 8)));
        ++n;
    }
    return bytes;
}

namespace {

MemoryFile* fileOf(HostWord userData) {
    return quib::core::wordAsPointer<MemoryFile>(userData);
}

std::int32_t QUIB_CALL memOpen(HostWord, HostWord, HostWord, HostWord userData) {
    MemoryFile* f = fileOf(userData);
    ++f->opens;
    if (f->failOpen != 0) return -1;
    f->position = 0;
    // No other callback looks at the handle; they go by userData.
    return 42;
}

std::int32_t QUIB_CALL memRead(HostWord, HostWord buffer, HostWord count, HostWord userData) {
    MemoryFile* f = fileOf(userData);
    // Failed reads count too, so failReadAt hits one call and the next read goes on from the same
    // position.
    const int index = f->reads++;
    if (index == f->failReadAt) return -1;
    const std::size_t want = std::min<std::size_t>(quib::core::wordAsUint32(count),
                                                   static_cast<std::size_t>(f->maxRead));
    // A seek may have gone past the end: with 10 bytes and position 12 the inner min gives 10 - 10
    // = 0, where 10 - 12 would wrap.
    const std::size_t n = std::min(want, f->data.size() - std::min(f->position, f->data.size()));
    if (n != 0)
        std::memcpy(quib::core::wordAsPointer<void>(buffer), f->data.data() + f->position, n);
    f->position += n;
    return static_cast<std::int32_t>(n);
}

std::int32_t QUIB_CALL memSeek(HostWord, HostWord distance, HostWord origin, HostWord userData) {
    MemoryFile* f = fileOf(userData);
    const std::int64_t base = quib::core::wordAsUint32(origin) == 0 ? 0
                              : quib::core::wordAsUint32(origin) == 1
                                  ? static_cast<std::int64_t>(f->position)
                                  : static_cast<std::int64_t>(f->data.size());
    const std::int64_t at = base + quib::core::wordAsInt32(distance);
    // A refused seek leaves the position as it was; one past the end is accepted.
    if (at < 0) return -1;
    f->position = static_cast<std::size_t>(at);
    return static_cast<std::int32_t>(at);
}

std::int32_t QUIB_CALL memClose(HostWord, HostWord userData) {
    ++fileOf(userData)->closes;
    return 0;
}

}  // namespace

MemoryFile::MemoryFile() {
    block[quib::core::HostIoBlock::kOpen] = quib::core::pointerWord(&memOpen);
    block[quib::core::HostIoBlock::kRead] = quib::core::pointerWord(&memRead);
    block[quib::core::HostIoBlock::kWrite] = 0;
    block[quib::core::HostIoBlock::kSeek] = quib::core::pointerWord(&memSeek);
    block[quib::core::HostIoBlock::kClose] = quib::core::pointerWord(&memClose);
    block[quib::core::HostIoBlock::kUserData] = quib::core::pointerWord(this);
}

MemoryFile::MemoryFile(std::vector<std::uint8_t> bytes) : MemoryFile() {
    data = std::move(bytes);
}

void MemoryFile::install() {
    quib::core::context::installHostIo(block);
}

std::int32_t MemoryFile::readSource(void* user, std::uint8_t* dst, std::int32_t n) {
    // memRead ignores the handle, so 42 here need not come from memOpen.
    return memRead(42, quib::core::pointerWord(dst), quib::core::handleWord(n),
                   quib::core::pointerWord(user));
}

MemoryBitReader::MemoryBitReader(std::vector<std::uint8_t> bytes, std::int32_t bufferSize)
    : file(std::move(bytes)), buffer(static_cast<std::size_t>(bufferSize)) {
    reader.buffer = buffer.data();
    reader.bufferSize = bufferSize;
    quib::core::bitReaderBegin(reader, file.source());
}

}  // namespace quib::test
