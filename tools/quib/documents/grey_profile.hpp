// The ICC profile of a PDF/A document's output intent: Gray.icc of Debian's
// icc-profiles-free, a grey monitor profile (ICC 2.3, tone curve of gamma 1
// to the D50 white point), which the build embeds in the module so that
// nothing is read at run time.
#pragma once

#include <cstdint>
#include <span>

namespace quib::cli {

std::span<const std::uint8_t> greyProfile();

}  // namespace quib::cli
