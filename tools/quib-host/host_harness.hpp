// A host as an imaging application is one: it fills the filter's word arrays,
// passes its own I/O callbacks (or none), and checks everything the filter
// hands back. quib-host prints what it saw as JSON; the tests use it too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_link.hpp"

namespace quib::harness {

struct InfoOutcome {
    std::int32_t result = 0;
    std::uint32_t format = 0, width = 0, height = 0, bitsPerPixel = 0, imageSize = 0, order = 0;
    std::string compression;
    std::vector<std::string> faults;  // what the host's checks caught
};

struct LoadOptions {
    std::optional<std::uint32_t> width, height, bytesPerLine, paletteSize, targetHeight;
    bool defaultIo = false;
    bool keepRows = false;  // keep the delivered rows (for a PBM)
};

struct LoadOutcome {
    std::int32_t result = 0;
    bool loadInfoWritten = false;  // order and palette present
    std::uint32_t order = 0;
    bool hasPalette = false;
    std::vector<std::array<std::uint8_t, 4>> palette;
    std::vector<std::array<std::int64_t, 2>> deliveries;  // rowIndex, flags
    std::string rowsSha256;
    std::uint32_t width = 0, bytesPerLine = 0;
    std::vector<std::uint8_t> rows;  // bytesPerLine + 1 per delivery, when kept
    std::vector<std::string> faults;
};

InfoOutcome runInfo(const FilterApi& api, const std::string& path, bool defaultIo);
LoadOutcome runLoad(const FilterApi& api, const std::string& path, const LoadOptions& options);

std::string infoJson(const InfoOutcome& outcome);
std::string loadJson(const LoadOutcome& outcome);

// Binary PBM of the kept rows, width pixels wide, bits at and past width cleared.
bool writePbm(const std::string& path, const LoadOutcome& outcome);

}  // namespace quib::harness
