// Builds the first row of an interpolated pair from the rows around it.
#pragma once

#include <cstdint>

namespace quib::core {

// out starts all 1 and each rule only clears pixels, so the result does not
// depend on the order in which the rules run. The last byte of out (index
// bytesPerLine) keeps what it holds.
void buildInterpolatedRow(const std::uint8_t* reference, const std::uint8_t* coding,
                          std::uint32_t width, std::uint32_t bytesPerLine, std::uint8_t* out);

// The neighbourhood rule at i, with a the row whose pixels i - 1, i, i + 1 must be 0.
void interpolatePixel(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t i,
                      std::uint8_t* out);

}  // namespace quib::core
