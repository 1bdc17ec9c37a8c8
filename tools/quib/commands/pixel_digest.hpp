// The digest of an image's pixels, the same whatever file holds them: SHA-256
// over the rows from the top, each packed most significant bit first with a
// set bit black (ink, raster/raster.hpp) and padded to a byte with 0 bits. A
// binary PBM's raster is exactly those bytes, so `sha256sum` of it gives the
// same digest.
#pragma once

#include <nettle/sha2.h>

#include <cstdint>
#include <string>

namespace quib::cli {

// The algorithm's name in check's reports and manifests.
inline constexpr const char* kPixelDigestName = "sha256-rows";

class PixelDigest {
  public:
    PixelDigest();
    // The next row of width pixels; bits past the width are taken as 0.
    void add(const std::uint8_t* ink, std::uint32_t width);
    // The digest in lower-case hexadecimal; the digest starts again.
    std::string hex();

  private:
    sha256_ctx context_;
};

}  // namespace quib::cli
