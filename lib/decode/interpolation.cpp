#include "decode/interpolation.hpp"

#include <cstring>

#include "format/packed_rows.hpp"

namespace quib::core {

namespace {
inline void clearPixel(std::uint8_t* row, std::uint32_t p) {
    row[p >> 3] = static_cast<std::uint8_t>(row[p >> 3] & ~kBitMasks[p & 7]);
}
}  // namespace

void interpolatePixel(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t i,
                      std::uint8_t* out) {
    if (rowPixel(a, i - 1) | rowPixel(a, i) | rowPixel(a, i + 1)) return;
    if (rowPixel(b, i - 1) == 0 || rowPixel(b, i + 1) == 0 ||
        (rowPixel(b, i - 2) == 0 && rowPixel(a, i + 2) == 0) ||
        (rowPixel(b, i + 2) == 0 && rowPixel(a, i - 2) == 0)) {
        clearPixel(out, i);
    }
    if (rowPixel(b, i - 3) == 0) clearPixel(out, i - 1);
    if (rowPixel(b, i + 3) == 0) clearPixel(out, i + 1);
}

void buildInterpolatedRow(const std::uint8_t* reference, const std::uint8_t* coding,
                          std::uint32_t width, std::uint32_t bytesPerLine, std::uint8_t* out) {
    std::memset(out, 0xFF, bytesPerLine);
    const std::uint32_t edges[6] = {0, 1, 2, width - 1, width - 2, width - 3};
    for (std::uint32_t p : edges) {
        // width - k wraps to a huge value for narrow rows and is skipped.
        if (p < width && rowPixel(reference, p) == 0 && rowPixel(coding, p) == 0) {
            clearPixel(out, p);
        }
    }
    if (width <= 6) return;
    // The rule only does something where the rows differ or are both 0, so
    // whole bytes where both rows are 1 are skipped.
    for (std::uint32_t i = 3; i < width - 3; ++i) {
        if ((i & 7) == 0 && (reference[i >> 3] & coding[i >> 3]) == 0xFF) {
            i += 7;
            continue;
        }
        const int r = rowPixel(reference, i);
        const int c = rowPixel(coding, i);
        if (r == 0 && c == 0) {
            clearPixel(out, i);
        } else if (r != c) {
            interpolatePixel(reference, coding, i, out);
            interpolatePixel(coding, reference, i, out);
        }
    }
}

}  // namespace quib::core
