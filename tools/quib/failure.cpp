#include "failure.hpp"

#include <cstring>

namespace quibcli {

std::string errnoText(int error) {
    char buffer[256];
    // The GNU strerror_r, which gives the text rather than filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace quibcli
