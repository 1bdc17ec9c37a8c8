// The palette that fltLoad hands the host: two entries of the file's polarity.
#pragma once

#include <cstdint>

#include "host/host_records.hpp"

namespace quib::core {

namespace palette {

// The palette object over two colour quads (blue, green, red, reserved);
// further entries are (0, 0, 0, 0). None (0) for a count above 256.
HostWord fromQuads(const std::uint8_t (*quads)[4], std::uint32_t count);

// The palette of an image: entry 0 white and entry 1 black when whiteFirst,
// else the other way round; count entries as the host asked.
HostWord ofImage(bool whiteFirst, std::uint32_t count);

}  // namespace palette

}  // namespace quib::core
