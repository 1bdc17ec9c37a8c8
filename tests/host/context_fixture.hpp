// What the host-side tests of fltInfo and the thread contexts share: a file
// whose header has chosen fields, one fltInfo call as a host makes it, and
// the detach that releases every context.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "format/file_header.hpp"
#include "host/entry_points.hpp"
#include "host/thread_context.hpp"

namespace quib::test {
using namespace quib::core;

// What the host put into every word before the call.
inline constexpr HostWord kFiller = static_cast<HostWord>(0xA5A5A5A5A5A5A5A5ull);

struct HeaderFields {
    std::uint32_t magic = kMagic;
    std::uint16_t width = 100;
    std::uint16_t height = 50;
    std::uint8_t version = kHeaderVersion;
    std::uint8_t codingFlags = 0;
    std::uint16_t pairFlagWord = 0;
};

inline std::vector<std::uint8_t> headerFile(const HeaderFields& h,
                                            std::size_t size = kHeaderBytes) {
    std::uint8_t bytes[kHeaderBytes];
    serializeFileHeader(
        FileHeader{h.magic, h.width, h.height, h.version, h.codingFlags, h.pairFlagWord}, bytes);
    std::vector<std::uint8_t> file(size, 0x33);
    std::copy_n(bytes, std::min<std::size_t>(size, kHeaderBytes), file.begin());
    return file;
}

struct Probe {
    std::int32_t result;
    std::vector<HostWord> info;
};

inline Probe probe(HostWord* hostIo, HostWord file = 42) {
    Probe p{0, std::vector<HostWord>(FileInfo::kWords, kFiller)};
    std::vector<HostWord> request(InfoRequest::kWords, kFiller);
    request[InfoRequest::kFile] = file;
    request[InfoRequest::kInfo] = pointerWord(p.info.data());
    request[InfoRequest::kHostIo] = pointerWord(hostIo);
    p.result = fltInfo(request.data());
    return p;
}

// The last process detach releases every context, as at unload; the test
// build has no load hooks, so nothing else counts attaches.
inline void detachProcess() {
    ASSERT_EQ(context::attachCount(), 0);
    EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
    EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
    ASSERT_EQ(context::liveCount(), 0);
}

}  // namespace quib::test
