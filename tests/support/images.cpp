/*
 * Builds test images and file bytes in memory from arithmetic alone, so the same arguments give
 * the same bytes on each run. Pixels are packed with the leftmost in the top bit.
 */
#include "images.hpp"

namespace quib::test {

std::string pbmText(const quib::Bitmap& image) {
    std::string text =
        "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    // The rows go out as stored, so they must already be packed as P4 wants: 203 pixels take 26
    // bytes.
    text.append(reinterpret_cast<const char*>(image.bits.data()), image.bits.size());
    return text;
}

quib::Bitmap sampleImage(std::uint32_t seed) {
    quib::Bitmap b(203, 61);
    for (std::uint32_t y = 0; y < b.height; ++y) {
        for (std::uint32_t x = 0; x < b.width; ++x) {
            std::uint32_t h = (x + 1) * 0x9E3779B1u ^ (y + seed) * 0x85EBCA77u;
            h ^= h >> 13;
            // The seed picks which of three 7-pixel bars is black and shifts the diagonal.
            const bool black = x < 2 || y < 2 || x + 2 >= b.width || y + 2 >= b.height ||
                               (y > 10 && y < 20 && (x / 7) % 3 == seed % 3) ||
                               (x + seed) % 61 == y || h % 97 == 0;
            if (black) b.row(y)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return b;
}

std::vector<std::uint8_t> noiseRows(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width + 7) / 8 * height);
    std::uint32_t state = seed;
    for (std::uint8_t& b : image) {
        state = state * 1664525u + 1013904223u;
        // The high byte is used because the low bits of such a generator repeat after short
        // periods.
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return image;
}

std::vector<std::uint8_t> headerBytes(std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint8_t> h = {'Q', 'U', 'I', 'B', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Low byte first, at offsets 16 to 19: width 300 becomes 0x2C, 0x01. sizesOf reads them back
    // from there.
    h.push_back(static_cast<std::uint8_t>(width & 0xFF));
    h.push_back(static_cast<std::uint8_t>(width >> 8));
    h.push_back(static_cast<std::uint8_t>(height & 0xFF));
    h.push_back(static_cast<std::uint8_t>(height >> 8));
    h.insert(h.end(), {1, 0, 0, 0});
    return h;
}

std::vector<std::uint8_t> tallFile(std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint8_t> f = headerBytes(width, height);
    f.insert(f.end(), {0xEC, 0x48, 0x00});
    return f;
}

}  // namespace quib::test
