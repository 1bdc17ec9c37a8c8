// PDF documents through qpdf: written from Group 4 pages, each image filling
// its page at its resolution, with an invisible text layer where words are
// given, and as PDF/A-2b when asked; read back when made that way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "documents/ocr.hpp"
#include "documents/pdf_metadata.hpp"
#include "raster/g4_page.hpp"

namespace quib::cli {

class InputFile;
class OutputFile;
class PageSource;

class PdfWriter {
  public:
    // textFont: the font file of the text layer, needed once words are added.
    PdfWriter(const PdfMetadata& metadata, std::vector<std::uint8_t> textFont);
    ~PdfWriter();
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // The page's data waits in a spool file until write(): memory holds
    // none of it. A Failure for a page that PDF/A, when asked for, cannot hold.
    void add(const G4Page& page, const std::vector<OcrWord>& words);
    // The document, whole, to output (not committed).
    void write(OutputFile& output);

  private:
    class Document;
    std::unique_ptr<Document> document_;
};

// The pages of a PDF made by join; a Failure naming the input for a PDF
// that qpdf cannot read, or the first page that is not one Group 4 image.
std::unique_ptr<PageSource> openPdfPages(InputFile& input);

// "11.3.0"
std::string qpdfVersion();

}  // namespace quib::cli
