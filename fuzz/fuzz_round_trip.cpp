// Bytes -> a bi-level image -> encode -> decode -> the same image.
//   byte 0-1  width - 1 (little-endian, modulo 5000: 3- and 6-bit escapes)
//   byte 2    height - 1 (modulo 64)
//   byte 3    bit 0 whiteFirst, bit 1 order 0, bits 2-3 pairFlagWord 0, 1, 2
//             or 0xFFFF, bit 4 no interpolation, bits 5-6 how the rest of
//             the input makes the pixels: 0 raw bits; 1 run lengths of
//             alternating colours; 2 each row the one above with the pixels
//             at the positions of the next two bytes flipped; 3 raw bits
//             for the first row, then rows that repeat
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quib/quib.hpp"

namespace {

[[noreturn]] void fail(const char* what, const std::string& message) {
    std::fprintf(stderr, "round trip: %s %s\n", what, message.c_str());
    std::abort();
}

void flip(quib::Bitmap& image, std::uint32_t x, std::uint32_t y) {
    image.row(y)[x / 8] = static_cast<std::uint8_t>(image.row(y)[x / 8] ^ (0x80 >> (x % 8)));
}

void clearPadding(quib::Bitmap& image) {
    if ((image.width & 7) == 0) return;
    const auto keep = static_cast<std::uint8_t>(0xFF00 >> (image.width & 7));
    for (std::uint32_t y = 0; y < image.height; ++y) image.row(y)[image.stride - 1] &= keep;
}

quib::Bitmap makeImage(const std::uint8_t* data, std::size_t size, quib::EncodeOptions& options) {
    const std::uint32_t width = 1 + static_cast<std::uint32_t>(data[0] | (data[1] << 8)) % 5000;
    const std::uint32_t height = 1 + data[2] % 64u;
    const std::uint8_t how = data[3];
    options.whiteFirst = (how & 1) != 0;
    options.order = (how & 2) != 0 ? 0 : 2;
    static const std::uint16_t kPairFlagWords[4] = {0, 1, 2, 0xFFFF};
    options.pairFlagWord = kPairFlagWords[(how >> 2) & 3];
    options.interpolate = (how & 0x10) == 0;
    data += 4;
    size -= 4;

    quib::Bitmap image(width, height);
    switch ((how >> 5) & 3) {
        case 0:
        case 3: {
            const std::size_t n =
                std::min(size, (how >> 5 & 3) == 0 ? image.bits.size() : image.stride);
            std::memcpy(image.bits.data(), data, n);
            if ((how >> 5 & 3) == 3) {
                for (std::uint32_t y = 1; y < height; ++y)
                    std::memcpy(image.row(y), image.row(0), image.stride);
            }
            break;
        }
        case 1: {
            std::uint64_t at = 0;
            const std::uint64_t total = std::uint64_t{width} * height;
            int colour = 0;
            for (std::size_t i = 0; i < size && at < total; ++i, colour ^= 1) {
                const std::uint64_t end =
                    std::min<std::uint64_t>(total, at + data[i] * (1u + data[i] % 7));
                for (; at < end; ++at) {
                    if (colour != 0)
                        flip(image, static_cast<std::uint32_t>(at % width),
                             static_cast<std::uint32_t>(at / width));
                }
            }
            break;
        }
        case 2: {
            std::size_t i = 0;
            for (std::uint32_t y = 0; y < height; ++y) {
                if (y > 0) std::memcpy(image.row(y), image.row(y - 1), image.stride);
                for (int k = 0; k < 4 && i + 1 < size; ++k, i += 2) {
                    flip(image, static_cast<std::uint32_t>(data[i] | (data[i + 1] << 8)) % width,
                         y);
                }
            }
            break;
        }
    }
    clearPadding(image);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    quib::EncodeOptions options;
    const quib::Bitmap image = makeImage(data, size, options);
    std::vector<std::uint8_t> file;
    if (const quib::Error e = quib::encode(image, options, file)) fail("encode:", e.message);
    quib::Bitmap back;
    quib::ImageInfo info;
    if (const quib::Error e = quib::decode(file, back, &info)) fail("decode:", e.message);
    if (back.width != image.width || back.height != image.height || back.bits != image.bits) {
        fail("the decoded image differs", "");
    }
    if (info.whiteFirst != options.whiteFirst || info.order != options.order ||
        info.pairFlagWord != options.pairFlagWord) {
        fail("the header differs", "");
    }
    return 0;
}
