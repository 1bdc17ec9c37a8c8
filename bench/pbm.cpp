/*
 * Loads a page through the tests' PBM loader and derives the inverted copy from it, so that both
 * polarities share one stride and layout.
 */
#include "pbm.hpp"

#include <utility>

#include "test_pbm.hpp"

namespace quib::bench {

std::string readPbm(const std::string& path, Page& page) {
    quib::Bitmap image;
    const std::string error = quib::test::loadPbm(path, image);
    if (!error.empty()) return error;
    if (image.width == 0 || image.height == 0) return path + ": bad PBM header";
    page.width = image.width;
    page.height = image.height;
    page.stride = image.stride;
    const std::size_t bytes = page.stride * page.height;
    page.black = std::move(image.bits);
    // Masks the unused low bits of a row's last byte: width 13 gives 0xFF >> 5 = 0x07. Cleared in
    // black, they come out as 1 in white.
    const auto pad = static_cast<std::uint8_t>(page.width % 8 == 0 ? 0 : 0xFF >> (page.width % 8));
    for (std::uint32_t y = 0; y < page.height; ++y) {
        page.black[y * page.stride + page.stride - 1] &= static_cast<std::uint8_t>(~pad);
    }
    page.white = quib::Bitmap(page.width, page.height);
    for (std::size_t i = 0; i < bytes; ++i) {
        page.white.bits[i] = static_cast<std::uint8_t>(~page.black[i]);
    }
    return "";
}

}  // namespace quib::bench
