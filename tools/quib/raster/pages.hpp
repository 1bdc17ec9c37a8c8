// The pages of an input, whatever its format: one of a PNG or QUIB file,
// every image of a PBM, every page of a TIFF or of a PDF made by join.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats.hpp"
#include "quib/quib.hpp"
#include "raster.hpp"

namespace quibcli {

class InputFile;
struct ConvertSettings;

class PageSource {
  public:
    virtual ~PageSource() = default;
    virtual std::uint32_t count() const = 0;
    // The page at index, from 0, once each. A reader stays valid when its
    // source is gone; read one page at a time.
    virtual std::unique_ptr<RowReader> page(std::uint32_t index) = 0;
};

// A Failure naming the input when it cannot be opened as format.
std::unique_ptr<PageSource> openPages(InputFile& input, Format format,
                                      const ConvertSettings& settings);

// settings.page, or the only page; a Failure naming the input and its page
// count when it has more and none is chosen, or not the one chosen.
std::unique_ptr<RowReader> openPage(InputFile& input, Format format,
                                    const ConvertSettings& settings);

// "scan.tif page 3" for a page of many, "scan.png" for the only one.
std::string pageName(const std::string& name, std::uint32_t index, std::uint32_t count);
// A reader's failure without the "name: " or "name page N: " it starts with.
std::string causeOf(const std::string& failure, const std::string& name);

// Damage in a QUIB file, which is decoded as far as it goes, rather than a
// file that cannot be read at all.
bool isDamage(quib::ErrorCode code);

// A QUIB pixel value shows through the file's palette: with white-first,
// value 1 is black, which is ink as it is; otherwise value 0 is black. The
// mapping is its own inverse.
void valuesToInk(const std::uint8_t* values, std::uint8_t* ink, std::uint32_t width,
                 bool whiteFirst);

}  // namespace quibcli
