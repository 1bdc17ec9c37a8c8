#include "pbm.hpp"

#include <cstdio>

namespace quibbench {

std::string readPbm(const std::string& path, Page& page) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return "cannot open " + path;
    Bytes data;
    std::uint8_t chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    std::fclose(f);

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
        while (at < data.size() && data[at] >= '0' && data[at] <= '9' && v < 100000000) {
            v = v * 10 + static_cast<std::uint32_t>(data[at++] - '0');
        }
        return at > start;
    };
    if (data.size() < 2 || data[0] != 'P' || data[1] != '4') return path + ": not a binary PBM";
    if (!number(page.width) || !number(page.height) || page.width == 0 || page.height == 0) {
        return path + ": bad PBM header";
    }
    ++at;  // the single white space before the bits
    page.stride = (page.width + 7) / 8;
    const std::size_t bytes = page.stride * page.height;
    if (data.size() < at + bytes) return path + ": PBM shorter than its header says";
    page.black.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    const auto pad = static_cast<std::uint8_t>(page.width % 8 == 0 ? 0 : 0xFF >> (page.width % 8));
    for (std::uint32_t y = 0; y < page.height; ++y) {
        page.black[y * page.stride + page.stride - 1] &= static_cast<std::uint8_t>(~pad);
    }
    page.white = quib::Bitmap(page.width, page.height);
    for (std::size_t i = 0; i < bytes; ++i) {
        page.white.bits[i] = static_cast<std::uint8_t>(~page.black[i]);
    }
    return "";
}

}  // namespace quibbench
