// The decode driver: opens the file, reads the header, writes order and
// palette, and walks the row pairs, handing every row to the host's callback.
#pragma once

#include <cstdint>

#include "entropy/decoder_state.hpp"
#include "filter/host_records.hpp"

namespace quib {

// What a decode needs besides its state; built by fltLoad from the request.
struct DecodeRequest {
    const char* fileName;
    HostWord targetBitmap;  // address of the host's TargetBitmap words
    HostWord* loadInfo;
    RowCallback rowCallback;
    HostWord callbackData;
    std::uint32_t width;         // from LoadInfo, checked by fltLoad
    std::uint32_t bytesPerLine;  // from LoadInfo, checked by fltLoad
};

// 1 all rows delivered, 0 stopped (a Stop mode, or data that ran out or is
// corrupt), -1 out of memory, -7 short header, -14 the file did not open.
std::int32_t decodeImage(const DecodeRequest& request, DecoderState& state);

// The palette object over two colour quads (blue, green, red, reserved);
// further entries are (0, 0, 0, 0). None (0) for a count above 256.
HostWord palCreate(const std::uint8_t (*quads)[4], std::uint32_t count);

}  // namespace quib
