// The README's example, compiled against an installed quib.
#include <quib/quib.hpp>

#include <cstdio>

int main() {
    // A 64 x 8 image: white (pixel value 1) with a black bar.
    quib::Bitmap image(64, 8);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::size_t i = 0; i < image.stride; ++i) image.row(y)[i] = y == 3 ? 0x00 : 0xFF;
    }
    std::vector<std::uint8_t> file;
    if (quib::Error e = quib::encode(image, quib::EncodeOptions{}, file)) {
        std::fprintf(stderr, "%s\n", e.message.c_str());
        return 1;
    }
    quib::Bitmap back;
    if (quib::Error e = quib::decode(file, back)) {
        std::fprintf(stderr, "%s\n", e.message.c_str());
        return 1;
    }
    std::printf("%u x %u, %zu bytes, same: %d\n", back.width, back.height, file.size(),
                back.bits == image.bits);
    return back.bits == image.bits ? 0 : 1;
}
