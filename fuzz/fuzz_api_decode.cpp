// The C++ API's probe, decode and decodeRows over arbitrary bytes. The
// header's dimensions are capped in a copy of the input so that every input
// decodes fast.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quib/quib.hpp"

namespace {

constexpr std::uint16_t kMaxSide = 1024;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "quib::decode: %s\n", what.c_str());
    std::abort();
}

void capSide(std::vector<std::uint8_t>& file, std::size_t at) {
    const auto side = static_cast<std::uint16_t>(file[at] | (file[at + 1] << 8));
    const std::uint16_t capped = std::min(side, kMaxSide);
    file[at] = static_cast<std::uint8_t>(capped);
    file[at + 1] = static_cast<std::uint8_t>(capped >> 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    if (file.size() >= 20) {
        capSide(file, 16);
        capSide(file, 18);
    }
    quib::ImageInfo probed;
    const quib::Error probeError = quib::probe(file, probed);
    // A file of the format: 24 bytes or more, "QUIB", version byte 20 of 1.
    const bool isQuib =
        file.size() >= 24 && std::memcmp(file.data(), "QUIB", 4) == 0 && file[20] == 1;
    if (probeError.ok() != isQuib) fail("probe: " + probeError.message);

    quib::Bitmap image;
    quib::ImageInfo info;
    const quib::Error error = quib::decode(file, image, &info);
    if (!isQuib) {
        if (error.code != quib::ErrorCode::enotquib || image.height != 0)
            fail("decoded a non-file");
    } else {
        if (info.width != probed.width || info.height != probed.height) fail("info differs");
        if (image.width != info.width || image.stride != (info.width + 7) / 8 ||
            image.bits.size() != image.stride * image.height || image.height > info.height) {
            fail("bitmap shape");
        }
        if (error.ok() != (image.height == info.height)) fail("error and row count disagree");
        if (!error.ok() && error.code != quib::ErrorCode::etruncated &&
            error.code != quib::ErrorCode::ecorrupt && error.code != quib::ErrorCode::estop) {
            fail("unexpected error: " + error.message);
        }
        if ((image.width & 7) != 0) {
            const auto pad = static_cast<std::uint8_t>(0xFF >> (image.width & 7));
            for (std::uint32_t y = 0; y < image.height; ++y) {
                if ((image.row(y)[image.stride - 1] & pad) != 0) fail("bits past the width");
            }
        }
    }

    // Row by row, the same rows and the same outcome.
    std::uint32_t seen = 0;
    bool same = true;
    quib::RowSink sink;
    sink.row = [&](std::uint32_t index, const std::uint8_t* row) {
        same = same && index == seen && index < image.height &&
               (image.stride == 0 || std::memcmp(row, image.row(index), image.stride) == 0);
        ++seen;
    };
    std::uint32_t delivered = 0;
    const quib::Error rowsError = quib::decodeRows(file, sink, &delivered);
    if (!same || seen != image.height || delivered != seen || rowsError.code != error.code) {
        fail("decodeRows differs from decode");
    }
    return 0;
}
