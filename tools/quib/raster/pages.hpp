// The pages of an input: one of a PNG or QUIB file, every image of a PBM or PGM,
// every page of a TIFF (or, from the PDF and OCR module, of a PDF made by join).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "quib/quib.hpp"
#include "raster/formats.hpp"
#include "raster/raster.hpp"

namespace quib::cli {

class InputFile;

class PageSource {
  public:
    virtual ~PageSource() = default;
    virtual std::uint32_t count() const = 0;
    // The page at index, from 0, once each. A reader stays valid when its
    // source is gone; read one page at a time.
    virtual std::unique_ptr<RowReader> page(std::uint32_t index) = 0;
};

// The readers of formats.hpp's table, each a Failure naming the input when
// it cannot be opened as that format.
std::unique_ptr<PageSource> readQuibPages(InputFile& input, const ReadOptions& options);
std::unique_ptr<PageSource> readPngPages(InputFile& input, const ReadOptions& options);
std::unique_ptr<PageSource> readTiffPages(InputFile& input, const ReadOptions& options);
std::unique_ptr<PageSource> readPbmPages(InputFile& input, const ReadOptions& options);

// "scan.tif page 3" for a page of many, "scan.png" for the only one.
std::string pageName(const std::string& name, std::uint32_t index, std::uint32_t count);
// The name of page index's own file, from 0: "scan-0001" for "scan".
std::string pageFileName(const std::string& stem, std::uint32_t index);
// A reader's failure without the "name: " or "name page N: " it starts with.
std::string causeOf(const std::string& failure, const std::string& name);

// A page's failure in one line: one of its output names the output; one of
// the page names the page (where) once.
std::string pageFailure(const std::string& where, const std::string& name, const std::exception& e);

// "1000 bytes after the last row (the image takes 2961 of the file's 3961
// bytes)".
std::string dataAfterImage(std::uint64_t imageBytes, std::uint64_t fileBytes);

// Damage in a QUIB file, which is decoded as far as it goes, rather than a
// file that cannot be read at all.
bool isDamage(quib::ErrorCode code);

// A QUIB pixel value shows through the file's palette: with white-first,
// value 1 is black, which is ink as it is; otherwise value 0 is black. The
// mapping is its own inverse.
void valuesToInk(const std::uint8_t* values, std::uint8_t* ink, std::uint32_t width,
                 bool whiteFirst);

}  // namespace quib::cli
