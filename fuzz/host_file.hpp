// A file in memory behind a host I/O block, as an in-process host would serve
// one: the fuzz targets and the tests that replay their inputs feed the filter
// through it rather than through temporary files.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/host_records.hpp"

namespace quib::fuzz {

using quib::core::HostWord;

// Serves a byte array through four callbacks whose addresses the constructor puts in a block, with
// the object's own address as user data. Each callback gets the object back from that last
// argument, so they share one position and one set of counters. The bytes are borrowed and must
// outlive the object. A wrong handle does not stop a call; it is remembered in foreignHandle for
// the caller to look at afterwards.
struct HostFile {
    static constexpr std::int32_t kHandle = 7;

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    // Reads that start at shortFrom or later give at most maxRead bytes.
    std::int32_t maxRead = INT32_MAX;
    std::size_t shortFrom = 0;
    int opens = 0, closes = 0, reads = 0, seeks = 0;
    bool foreignHandle = false;  // a call came with a handle that open never gave
    HostWord block[quib::core::HostIoBlock::kWords] = {};

    HostFile(const std::uint8_t* bytes, std::size_t count);
    // The block holds this object's own address, so a copy's block would still read and move the
    // original.
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    HostWord* hostIo() { return block; }
};

namespace detail {

inline HostFile* fileOf(HostWord userData) {
    return quib::core::wordAsPointer<HostFile>(userData);
}

inline void checkHandle(HostFile* f, HostWord handle) {
    if (quib::core::wordAsInt32(handle) != HostFile::kHandle) f->foreignHandle = true;
}

inline std::int32_t QUIB_CALL fileOpen(HostWord, HostWord, HostWord, HostWord userData) {
    HostFile* f = fileOf(userData);
    ++f->opens;
    f->position = 0;
    return HostFile::kHandle;
}

inline std::int32_t QUIB_CALL fileRead(HostWord handle, HostWord buffer, HostWord count,
                                       HostWord userData) {
    HostFile* f = fileOf(userData);
    checkHandle(f, handle);
    ++f->reads;
    const std::int32_t asked = quib::core::wordAsInt32(count);
    if (asked < 0) return -1;
    // A seek may leave the position past the end; the min then gives 0 instead of a wrapped
    // difference: size 10 and position 15 give 10 - 10.
    const std::size_t left = f->size - std::min(f->position, f->size);
    std::size_t n = std::min(static_cast<std::size_t>(asked), left);
    // The start of the read decides: with shortFrom 100 and maxRead 3, a read of 50 at 90 is not
    // cut, while the next one gives at most 3.
    if (f->position >= f->shortFrom) n = std::min(n, static_cast<std::size_t>(f->maxRead));
    // An empty file may have null data, which memcpy must not get even for a count of 0.
    if (n != 0) std::memcpy(quib::core::wordAsPointer<void>(buffer), f->data + f->position, n);
    f->position += n;
    return static_cast<std::int32_t>(n);
}

inline std::int32_t QUIB_CALL fileSeek(HostWord handle, HostWord distance, HostWord origin,
                                       HostWord userData) {
    HostFile* f = fileOf(userData);
    checkHandle(f, handle);
    ++f->seeks;
    const std::uint32_t o = quib::core::wordAsUint32(origin);
    const std::int64_t base = o == 0   ? 0
                              : o == 1 ? static_cast<std::int64_t>(f->position)
                                       : static_cast<std::int64_t>(f->size);
    const std::int64_t at = base + quib::core::wordAsInt32(distance);
    // A refused seek leaves the position where it was. A place past the end is allowed, and the
    // 64-bit sum cannot overflow before this test.
    if (at < 0 || at > INT32_MAX) return -1;
    f->position = static_cast<std::size_t>(at);
    return static_cast<std::int32_t>(at);
}

inline std::int32_t QUIB_CALL fileClose(HostWord handle, HostWord userData) {
    HostFile* f = fileOf(userData);
    checkHandle(f, handle);
    ++f->closes;
    return 0;
}

}  // namespace detail

inline HostFile::HostFile(const std::uint8_t* bytes, std::size_t count) : data(bytes), size(count) {
    block[quib::core::HostIoBlock::kOpen] = quib::core::pointerWord(&detail::fileOpen);
    block[quib::core::HostIoBlock::kRead] = quib::core::pointerWord(&detail::fileRead);
    block[quib::core::HostIoBlock::kSeek] = quib::core::pointerWord(&detail::fileSeek);
    block[quib::core::HostIoBlock::kClose] = quib::core::pointerWord(&detail::fileClose);
    block[quib::core::HostIoBlock::kUserData] = quib::core::pointerWord(this);
}

}  // namespace quib::fuzz
