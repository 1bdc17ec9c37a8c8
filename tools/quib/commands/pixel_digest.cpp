/*
 * Feeds rows one at a time into a running SHA-256 and gives the result as hex text, so the image
 * is never needed whole. Rows must be added from the top down.
 */
#include "commands/pixel_digest.hpp"

#include "raster/raster.hpp"

namespace quib::cli {

PixelDigest::PixelDigest() {
    sha256_init(&context_);
}

void PixelDigest::add(const std::uint8_t* ink, std::uint32_t width) {
    const std::size_t bytes = rowBytes(width);
    if (bytes == 0) return;
    // For width 10 the mask is 0xFF00 >> 2, whose low byte 0xC0 keeps the two used bits. The
    // masked byte is a copy, as ink is const.
    const std::uint8_t last =
        (width & 7) == 0 ? ink[bytes - 1]
                         : static_cast<std::uint8_t>(ink[bytes - 1] & (0xFF00 >> (width & 7)));
    sha256_update(&context_, bytes - 1, ink);
    sha256_update(&context_, 1, &last);
}

std::string PixelDigest::hex() {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context_, SHA256_DIGEST_SIZE, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

}  // namespace quib::cli
