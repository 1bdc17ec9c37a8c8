// The C API's side of the codec's results: each Result has one QUIB_* code,
// and each code one cause for messages.
#pragma once

#include <cstddef>
#include <cstdio>

#include "format/result.hpp"
#include "quib/quib.h"

namespace quib::core {

int codeOf(core::Result result);

// A handle's message: "PATH: " when there is a path, then the text.
template <std::size_t N>
void setMessage(char (&message)[N], const char* path, const char* text) {
    if (path != nullptr && path[0] != '\0')
        std::snprintf(message, N, "%s: %s", path, text);
    else
        std::snprintf(message, N, "%s", text);
}

// Room for a message that names a long path.
inline constexpr std::size_t kMessageBytes = 4352;

}  // namespace quib::core
