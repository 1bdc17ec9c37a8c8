// A page coded in CCITT Group 4 by libtiff's codec, as PDF and TIFF documents
// hold it: ink coded black, most significant bit first, one strip.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster.hpp"

namespace quib::cli {

struct G4Page {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Resolution resolution;
    std::vector<std::uint8_t> data;
};

// Codes the reader's rows; a Failure of the reader goes on up. With image
// given, it also receives the rows, packed, as the reader gives them.
G4Page encodeG4Page(RowReader& reader, Resolution resolution,
                    std::vector<std::uint8_t>* image = nullptr);

// The rows of a coded page; they fail with a Failure naming name where the
// data does not decode.
std::unique_ptr<RowReader> decodeG4Page(const G4Page& page, const std::string& name);

}  // namespace quib::cli
