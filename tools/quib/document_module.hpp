// PDF (qpdf) and text recognition (Tesseract) live in a module of their own,
// loaded the first time a command needs one of them, so that every other
// command starts without those libraries and the dozens they bring. The
// module is built with the executable and stands on its code: what goes
// across is C++ as both sides compile it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ocr.hpp"
#include "pdf_document.hpp"

namespace quibcli {

class InputFile;
class PageSource;

// What the module gives, each entry as pdf_document.hpp and ocr.hpp describe it.
struct DocumentModule {
    // The quib version the module was built for; another is not loaded.
    const char* quibVersion;
    std::unique_ptr<PageSource> (*openPdfPages)(InputFile& input);
    std::unique_ptr<PdfWriter> (*makePdfWriter)(const std::string& title,
                                                std::vector<std::uint8_t> textFont);
    std::unique_ptr<Ocr> (*makeOcr)(const std::string& language);
    std::string (*qpdfVersion)();
    std::string (*tesseractVersion)();
};

// The module's one exported symbol, a function returning its DocumentModule.
inline constexpr const char* kDocumentModuleEntry = "quib_document_module";

// The module, loaded on the first call; a Failure naming its file when it is
// missing or cannot be loaded (the next call tries again).
const DocumentModule& documents();

}  // namespace quibcli
