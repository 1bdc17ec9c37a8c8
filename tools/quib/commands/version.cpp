// --version: the tool's version and those of the libraries it runs with, the
// PDF and OCR module's asked of the module, which is loaded for it alone.
#include <png.h>

#include "commands/cli_app.hpp"
#include "documents/document_module.hpp"
#include "files/failure.hpp"
#include "quib/quib.hpp"
#include "raster/tiff_io.hpp"

namespace quib::cli {

std::string versionText() {
    std::string text = std::string("quib ") + quib::version() + " (libpng " +
                       png_get_libpng_ver(nullptr) + ", libtiff " + libtiffVersion();
    try {
        const DocumentModule& module = documents();
        return text + ", qpdf " + module.qpdfVersion() + ", Tesseract " +
               module.tesseractVersion() + ")";
    } catch (const Failure& failure) {
        return text + "; no PDF and OCR: " + failure.what() + ")";
    }
}

}  // namespace quib::cli
