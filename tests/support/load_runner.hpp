// One fltLoad or fltInfo as a host makes it, for the robustness tests: the
// sizes a host derives from a file's header, and everything the call gave back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "data_dirs.hpp"
#include "files.hpp"
#include "host/entry_points.hpp"
#include "host/host_records.hpp"

namespace quib::test {
using namespace quib::core;

using Bytes = std::vector<std::uint8_t>;

// The bytes of the vector NAME.quib.
inline Bytes readVector(const std::string& name) {
    return readAll(vectorPath(name + ".quib"));
}

struct LoadSizes {
    std::uint32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t bytesPerLine = 4;
};

// What a host takes from the header: its width and height, rows padded to 32 bits.
inline LoadSizes sizesOf(const Bytes& file) {
    LoadSizes s;
    if (file.size() < 20) return s;
    s.width = static_cast<std::uint32_t>(file[16] | (file[17] << 8));
    s.height = file[18] | (file[19] << 8);
    s.bytesPerLine = std::max<std::uint32_t>(4, (s.width + 31) / 32 * 4);
    return s;
}

struct LoadResult {
    std::int32_t result = 0;
    std::uint32_t rows = 0;
    Bytes rowBytes;  // every delivered buffer, bytesPerLine + 1 bytes each
    bool orderWritten = false;
    bool paletteWritten = false;
    quib::core::HostWord palette = 0;

    bool sameRows(const LoadResult& o) const {
        return result == o.result && rows == o.rows && rowBytes == o.rowBytes;
    }
};

namespace detail {
constexpr quib::core::HostWord kUnwritten =
    static_cast<quib::core::HostWord>(0x5A5A5A5A5A5A5A5Aull);

struct Collector {
    std::uint32_t rowSize;
    LoadResult* out;
};

inline std::int32_t QUIB_CALL collectRow(quib::core::HostWord, quib::core::HostWord,
                                         quib::core::HostWord row, quib::core::HostWord,
                                         quib::core::HostWord, quib::core::HostWord,
                                         quib::core::HostWord data) {
    auto* c = quib::core::wordAsPointer<Collector>(data);
    const auto* bytes = quib::core::wordAsPointer<const std::uint8_t>(row);
    c->out->rowBytes.insert(c->out->rowBytes.end(), bytes, bytes + c->rowSize);
    ++c->out->rows;
    return 1;
}
}  // namespace detail

// fltLoad of name with the given sizes and host I/O block (null: none). The
// palette, when one was written, is freed unless keepPalette.
inline LoadResult runLoad(const std::string& name, const LoadSizes& sizes,
                          quib::core::HostWord* hostIo, bool keepPalette = false) {
    LoadResult out;
    quib::core::HostWord loadInfo[quib::core::LoadInfo::kWords];
    std::fill(std::begin(loadInfo), std::end(loadInfo), detail::kUnwritten);
    loadInfo[quib::core::LoadInfo::kWidth] = sizes.width;
    loadInfo[quib::core::LoadInfo::kHeight] =
        static_cast<quib::core::HostWord>(static_cast<std::intptr_t>(sizes.height));
    loadInfo[quib::core::LoadInfo::kBytesPerLine] = sizes.bytesPerLine;
    loadInfo[quib::core::LoadInfo::kPaletteSize] = 2;
    quib::core::HostWord target[quib::core::TargetBitmap::kWords] = {};
    target[quib::core::TargetBitmap::kHeight] = loadInfo[quib::core::LoadInfo::kHeight];
    detail::Collector collector{sizes.bytesPerLine + 1, &out};

    quib::core::HostWord request[quib::core::LoadRequest::kWords] = {};
    request[quib::core::LoadRequest::kFileName] = quib::core::pointerWord(name.c_str());
    request[quib::core::LoadRequest::kLoadInfo] = quib::core::pointerWord(loadInfo);
    request[quib::core::LoadRequest::kRowCallback] = quib::core::pointerWord(&detail::collectRow);
    request[quib::core::LoadRequest::kCallbackData] = quib::core::pointerWord(&collector);
    request[quib::core::LoadRequest::kTargetBitmap] = quib::core::pointerWord(target);
    request[quib::core::LoadRequest::kHostIo] = quib::core::pointerWord(hostIo);
    out.result = fltLoad(request);

    out.orderWritten = loadInfo[quib::core::LoadInfo::kOrder] != detail::kUnwritten;
    out.paletteWritten = loadInfo[quib::core::LoadInfo::kPalette] != detail::kUnwritten;
    if (out.paletteWritten) out.palette = loadInfo[quib::core::LoadInfo::kPalette];
    if (out.palette != 0 && !keepPalette) fltPaletteFree(out.palette);
    return out;
}

struct InfoResult {
    std::int32_t result = 0;
    quib::core::HostWord width = 0, height = 0;
};

// fltInfo of the file behind handle, through hostIo (null: none).
inline InfoResult runInfo(quib::core::HostWord handle, quib::core::HostWord* hostIo) {
    quib::core::HostWord info[quib::core::FileInfo::kWords] = {};
    quib::core::HostWord request[quib::core::InfoRequest::kWords] = {};
    request[quib::core::InfoRequest::kFile] = handle;
    request[quib::core::InfoRequest::kInfo] = quib::core::pointerWord(info);
    request[quib::core::InfoRequest::kHostIo] = quib::core::pointerWord(hostIo);
    InfoResult out;
    out.result = fltInfo(request);
    out.width = info[quib::core::FileInfo::kWidth];
    out.height = info[quib::core::FileInfo::kHeight];
    return out;
}

}  // namespace quib::test
