#include "decode/changing_elements.hpp"

#include "decode/line_decoder.hpp"
#include "format/packed_rows.hpp"

namespace quib {

void listChanges(const std::uint8_t* row, std::uint32_t width, std::uint32_t* list) {
    std::uint32_t* top = list;
    if (width > 0 && rowPixel(row, 0) == 0) *top++ = 0;
    for (std::uint32_t x = 0; x < width;) {
        x += runLength(row, x, width);
        if (x < width) *top++ = x;
    }
    top[0] = width;
    top[1] = width;
}

}  // namespace quib
