// Where a decode's bytes come from. read puts up to n bytes at dst and gives
// how many (0 at the end of the data), or a negative count when the read
// failed. The codec knows nothing else of files, hosts or memory.
#pragma once

#include <cstdint>

namespace quib::core {

struct ByteSource {
    std::int32_t (*read)(void* user, std::uint8_t* dst, std::int32_t n);
    void* user;
};

}  // namespace quib::core
