// Text recognition through Tesseract: the words of a page and where they are.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "raster/raster.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace quib::cli {

// A recognised word, UTF-8, and its box in pixels from the page's top left
// (right and bottom exclusive).
struct OcrWord {
    std::string text;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// One recognition at a time: instances on many threads at once each recognise
// on their own, with no state shared.
class Ocr {
  public:
    // language: Tesseract's names, "eng" or "eng+deu". A Failure naming the
    // Debian package to install when a language's data is missing.
    explicit Ocr(const std::string& language);
    ~Ocr();
    Ocr(const Ocr&) = delete;
    Ocr& operator=(const Ocr&) = delete;

    // ink: the page's rows, packed, a set bit black.
    std::vector<OcrWord> words(const std::vector<std::uint8_t>& ink, std::uint32_t width,
                               std::uint32_t height, Resolution resolution);

    // The font that Tesseract's own PDFs lay their invisible text in: one
    // blank glyph for every character. A Failure when it cannot be read.
    std::vector<std::uint8_t> glyphlessFont() const;

    // "5.3.0"
    static std::string version();

  private:
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    std::vector<std::uint8_t> white_;  // the page as Tesseract takes it: a set bit white
};

}  // namespace quib::cli
