// The module's entry point: its DocumentModule, over pdf_document.cpp and
// ocr.cpp, which are built into the module alone.
#include "document_module.hpp"

#include "pages.hpp"

namespace quibcli {

namespace {

std::unique_ptr<PdfWriter> makePdfWriter(const std::string& title,
                                         std::vector<std::uint8_t> textFont) {
    return std::make_unique<PdfWriter>(title, std::move(textFont));
}

std::unique_ptr<Ocr> makeOcr(const std::string& language) {
    return std::make_unique<Ocr>(language);
}

constexpr DocumentModule kModule{
    .quibVersion = QUIB_CLI_VERSION,
    .openPdfPages = openPdfPages,
    .makePdfWriter = makePdfWriter,
    .makeOcr = makeOcr,
    .qpdfVersion = qpdfVersion,
    .tesseractVersion = Ocr::version,
};

}  // namespace

}  // namespace quibcli

// The module exports this symbol alone (it is built with hidden visibility).
extern "C" __attribute__((visibility("default"))) const quibcli::DocumentModule*
quib_document_module() {
    return &quibcli::kModule;
}
