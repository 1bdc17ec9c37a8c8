/*
 * Parses the header with one cursor, at, that both lambdas move forward, then copies the packed
 * rows in one block. The caller's bitmap is assigned only after every check has passed, so a
 * failed load leaves it as it was.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "files.hpp"
#include "test_pbm.hpp"

namespace quib::test {

std::string loadPbm(const std::string& path, quib::Bitmap& out) {
    const std::vector<std::uint8_t> data = readAll(path);
    std::size_t at = 2;
    auto skipSpace = [&] {
        while (at < data.size()) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
            } else if (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' ||
                       data[at] == '\r') {
                ++at;
            } else {
                return;
            }
        }
    };
    auto number = [&](std::uint32_t& v) {
        skipSpace();
        const std::size_t start = at;
        v = 0;
        // The bound is tested before each digit, so v ends at 999999999 at most and cannot wrap in
        // 32 bits.
        while (at < data.size() && data[at] >= '0' && data[at] <= '9' && v < 100000000) {
            v = v * 10 + static_cast<std::uint32_t>(data[at++] - '0');
        }
        return at > start;
    };
    if (data.size() < 2 || data[0] != 'P' || data[1] != '4') return path + ": not a binary PBM";
    std::uint32_t width = 0, height = 0;
    if (!number(width) || !number(height)) return path + ": bad PBM header";
    // Not skipSpace: a first pixel byte of 0x0A would pass for white space and shift the whole
    // image.
    ++at;  // the single white space before the bits
    quib::Bitmap image(width, height);
    if (data.size() < at + image.bits.size()) return path + ": PBM shorter than its header says";
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(at),
              data.begin() + static_cast<std::ptrdiff_t>(at + image.bits.size()),
              image.bits.begin());
    out = std::move(image);
    return "";
}

}  // namespace quib::test
