/*
 * Turns an image's polarity into a black and a white quad, then into a zero-filled entry array for
 * the platform's palette object.
 */
#include "host/palette.hpp"

#include "os/platform.hpp"

namespace quib::core {

namespace {
constexpr std::uint32_t kMaxPaletteEntries = 256;
}

HostWord palette::fromQuads(const std::uint8_t (*quads)[4], std::uint32_t count) {
    // The platform's create reads count entries, so a larger count would run past the array.
    if (count > kMaxPaletteEntries) return 0;
    os::PaletteEntry entries[kMaxPaletteEntries] = {};
    // The caller supplies two quads whatever count is; a count of 1 copies just the first.
    for (std::uint32_t i = 0; i < count && i < 2; ++i) {
        entries[i] = os::PaletteEntry{quads[i][2], quads[i][1], quads[i][0], quads[i][3]};
    }
    return os::palette::create(os::kPaletteVersion, count, entries);
}

HostWord palette::ofImage(bool whiteFirst, std::uint32_t count) {
    const std::uint8_t shade = whiteFirst ? 255 : 0;
    const auto other = static_cast<std::uint8_t>(255 - shade);
    const std::uint8_t quads[2][4] = {{shade, shade, shade, 0}, {other, other, other, 0}};
    return palette::fromQuads(quads, count);
}

}  // namespace quib::core
