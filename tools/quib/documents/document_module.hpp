// PDF (qpdf) and text recognition (Tesseract) live in a module of their own,
// loaded the first time a command needs one of them, so that every other
// command starts without those libraries and the dozens they bring. The
// module is built with the executable and stands on its code: what goes
// across is C++ as both sides compile it. The executable sees the module's
// PdfWriter and Ocr (pdf_document.hpp, ocr.hpp) through the interfaces below,
// whose vtables and type information each side has of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "documents/ocr.hpp"
#include "documents/pdf_metadata.hpp"
#include "raster/g4_page.hpp"
#include "raster/raster.hpp"

namespace quib::cli {

class InputFile;
class OutputFile;
class PageSource;

// A PDF being made: PdfWriter's add and write.
class PdfMaker {
  public:
    virtual ~PdfMaker() = default;
    virtual void add(const G4Page& page, const std::vector<OcrWord>& words) = 0;
    virtual void write(OutputFile& output) = 0;
};

// Text recognition in the languages given: Ocr's words and glyphlessFont.
class Recognizer {
  public:
    virtual ~Recognizer() = default;
    virtual std::vector<OcrWord> words(const std::vector<std::uint8_t>& ink, std::uint32_t width,
                                       std::uint32_t height, Resolution resolution) = 0;
    virtual std::vector<std::uint8_t> glyphlessFont() const = 0;
};

// What the module gives, each entry as pdf_document.hpp and ocr.hpp describe it.
struct DocumentModule {
    // The quib version the module was built for; another is not loaded.
    const char* quibVersion;
    std::unique_ptr<PageSource> (*openPdfPages)(InputFile& input);
    std::unique_ptr<PdfMaker> (*makePdf)(const PdfMetadata& metadata,
                                         std::vector<std::uint8_t> textFont);
    std::unique_ptr<Recognizer> (*makeRecognizer)(const std::string& language);
    std::string (*qpdfVersion)();
    std::string (*tesseractVersion)();
};

// The module's one exported symbol, a function returning its DocumentModule.
inline constexpr const char* kDocumentModuleEntry = "quib_document_module";

// The module, loaded on the first call; a Failure naming its file when it is
// missing or cannot be loaded (the next call tries again).
const DocumentModule& documents();

}  // namespace quib::cli
