// The changing elements of a packed row: the positions whose pixel differs from
// the pixel before it, the pixel before the row counting as 1. The encoder finds
// them once per row and then walks a1, a2, b1 and b2 along two such lists,
// instead of scanning the rows at every step.
#pragma once

#include <cstdint>
#include <vector>

namespace quib {

// Changes in increasing order, followed by kChangeSentinels copies of width;
// changes keeps its size (width + kChangeSentinels) from one row to the next.
// The k-th change (from 0) starts a run of pixel value k % 2. The row must be
// readable up to the next multiple of 8 bytes past (width + 7) / 8.
inline constexpr int kChangeSentinels = 4;
void findChanges(const std::uint8_t* row, std::uint32_t width, std::vector<std::uint32_t>& changes);

}  // namespace quib
