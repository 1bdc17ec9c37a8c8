#include "files/failure.hpp"

#include <cstring>

namespace quib::cli {

namespace {

// strerror_r gives the text (GNU) or fills the buffer and gives 0 (XSI).
[[maybe_unused]] const char* strerrorText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* strerrorText(int, const char* buffer) {
    return buffer;
}

}  // namespace

std::string errnoText(int error) {
    char buffer[256] = "";
    return strerrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace quib::cli
