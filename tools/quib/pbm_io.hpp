// Binary PBM (P4): a 1 bit is black, which is ink as it is.
#pragma once

#include <memory>

#include "raster.hpp"

namespace quibcli {

class InputFile;
class OutputFile;

std::unique_ptr<RowReader> openPbmReader(InputFile& input);
std::unique_ptr<RowWriter> openPbmWriter(OutputFile& output, std::uint32_t width,
                                         std::uint32_t height);

}  // namespace quibcli
