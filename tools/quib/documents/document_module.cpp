// The module's entry point: its DocumentModule, over pdf_document.cpp and
// ocr.cpp, which are built into the module alone.
#include "documents/document_module.hpp"

#include "documents/pdf_document.hpp"
#include "raster/pages.hpp"

namespace quib::cli {

namespace {

// Passes each call on to a PdfWriter held by value. The executable calls it through PdfMaker's
// virtual methods and so needs no symbol of PdfWriter itself.
class ModulePdf final : public PdfMaker {
  public:
    // The font comes by value and is moved on, so its bytes are not copied again on the way to the
    // writer.
    ModulePdf(const PdfMetadata& metadata, std::vector<std::uint8_t> textFont)
        : writer_(metadata, std::move(textFont)) {}
    void add(const G4Page& page, const std::vector<OcrWord>& words) override {
        writer_.add(page, words);
    }
    void write(OutputFile& output) override { writer_.write(output); }

  private:
    PdfWriter writer_;
};

// Does for Ocr what ModulePdf does for PdfWriter, and owns its Ocr for as long as it lives.
class ModuleRecognizer final : public Recognizer {
  public:
    explicit ModuleRecognizer(const std::string& language) : ocr_(language) {}
    std::vector<OcrWord> words(const std::vector<std::uint8_t>& ink, std::uint32_t width,
                               std::uint32_t height, Resolution resolution) override {
        return ocr_.words(ink, width, height, resolution);
    }
    std::vector<std::uint8_t> glyphlessFont() const override { return ocr_.glyphlessFont(); }

  private:
    Ocr ocr_;
};

// The object's code and vtable lie in the module, which therefore has to stay loaded until the
// object is gone.
std::unique_ptr<PdfMaker> makePdf(const PdfMetadata& metadata, std::vector<std::uint8_t> textFont) {
    return std::make_unique<ModulePdf>(metadata, std::move(textFont));
}

std::unique_ptr<Recognizer> makeRecognizer(const std::string& language) {
    return std::make_unique<ModuleRecognizer>(language);
}

// quibVersion is fixed when the module is built. The loader compares it with its own before it
// hands the table out, so a module of another version has none of its functions called through it.
constexpr DocumentModule kModule{
    .quibVersion = QUIB_CLI_VERSION,
    .openPdfPages = openPdfPages,
    .makePdf = makePdf,
    .makeRecognizer = makeRecognizer,
    .qpdfVersion = qpdfVersion,
    .tesseractVersion = Ocr::version,
};

}  // namespace

}  // namespace quib::cli

// The module exports this symbol alone (it is built with hidden visibility).
extern "C" __attribute__((visibility("default"))) const quib::cli::DocumentModule*
quib_document_module() {
    // The table has static storage: the caller must not free it, and it is valid while the module
    // is loaded.
    return &quib::cli::kModule;
}
