#include <fcntl.h>
#include <unistd.h>

#include "filter/entry_points.hpp"
#include "host_link.hpp"

namespace quibhost {

bool bindFilter(FilterApi& api, const std::string& /*library*/, std::string& /*error*/) {
    api.info = &fltInfo;
    api.load = &fltLoad;
    return true;
}

bool openDefaultHandle(const std::string& path, HostWord& handle) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    handle = quib::handleWord(fd);
    return true;
}

void closeDefaultHandle(HostWord handle) { ::close(quib::wordAsInt32(handle)); }

std::vector<std::array<std::uint8_t, 4>> readPalette(HostWord handle) {
    std::uint8_t entries[256][4];
    const std::uint32_t count = fltPaletteEntries(handle, &entries[0][0], 256);
    std::vector<std::array<std::uint8_t, 4>> quads;
    for (std::uint32_t i = 0; i < count && i < 256; ++i) {
        // Entries come as (red, green, blue, flags).
        quads.push_back({entries[i][2], entries[i][1], entries[i][0], entries[i][3]});
    }
    return quads;
}

void freePalette(HostWord handle) { fltPaletteFree(handle); }

}  // namespace quibhost
