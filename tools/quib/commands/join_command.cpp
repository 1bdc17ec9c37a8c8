// quib join: pages from many files, in order, into one PDF or multi-page
// TIFF, with a text layer from Tesseract on request.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/commands.hpp"
#include "commands/progress.hpp"
#include "commands/transcode.hpp"
#include "documents/document_module.hpp"
#include "documents/ocr.hpp"
#include "documents/ocr_workers.hpp"
#include "documents/pdf_metadata.hpp"
#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "files/output_file.hpp"
#include "raster/formats.hpp"
#include "raster/g4_page.hpp"
#include "raster/pages.hpp"
#include "raster/tiff_io.hpp"

namespace quib::cli {

namespace {

constexpr double kDefaultDpi = 300;

// A PDF page is at most 14400 units of 1/72 inch, 200 inches, a side: readers
// refuse or clip a larger one.
constexpr double kLargestPdfSideInches = 200;

// Refuses a page too large for a PDF, with what makes it fit.
void requirePdfPageFits(const RowReader& page, Resolution resolution) {
    const double wide = page.width() / resolution.x, high = page.height() / resolution.y;
    if (wide <= kLargestPdfSideInches && high <= kLargestPdfSideInches) return;
    const auto least = static_cast<unsigned>(
        std::ceil(std::max(page.width(), page.height()) / kLargestPdfSideInches));
    char size[256];
    std::snprintf(size, sizeof size,
                  "%u x %u pixels at %g x %g dpi make a page of %.2f x %.2f inches; a PDF page is "
                  "at most %g inches a side",
                  page.width(), page.height(), resolution.x, resolution.y, wide, high,
                  kLargestPdfSideInches);
    throw Failure(size + (page.resolution().known()
                              ? std::string("; the resolution is the input's own, which "
                                            "--dpi does not change: a TIFF (join "
                                            "--format tiff) holds the page")
                              : "; --dpi " + std::to_string(least) + " or more makes it fit"));
}

struct Input {
    std::string path;
    std::uint32_t pages = 1;
    std::string failure;  // when it cannot be opened
};

// "scan.tif page 3 (page 7 of the document): damaged TIFF ...".
std::string badPage(const Input& input, std::uint32_t index, std::size_t position,
                    const std::string& failure) {
    return pageName(input.path, index, input.pages) + " (page " + std::to_string(position) +
           " of the document): " + causeOf(failure, input.path);
}

// The document information and its dates: a usage error for text that the
// PDF cannot hold, before the long work. (An option of a PDF given with other
// output is refused with the others, by the table of which option applies.) The dates are
// SOURCE_DATE_EPOCH's when set, so that the same pages make the same bytes.
PdfMetadata pdfMetadataOf(const CommandLine& c, Format format) {
    if (format != Format::pdf) return {};
    const std::pair<const char*, const std::string*> texts[] = {{"--title", &c.title},
                                                                {"--author", &c.author},
                                                                {"--subject", &c.subject},
                                                                {"--keywords", &c.keywords}};
    for (const auto& [option, value] : texts) {
        const std::string why = unfitForMetadata(*value);
        if (!why.empty()) throw UsageError(std::string(option) + " " + why);
    }
    PdfMetadata m{c.title,    c.author,           c.subject,
                  c.keywords, std::time(nullptr), c.pdfa || (c.ocr && !c.noPdfa)};
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
        const std::string text = epoch;
        errno = 0;
        const long long seconds = std::strtoll(epoch, nullptr, 10);
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            errno != 0 || seconds > kLatestPdfDate)
            throw UsageError("SOURCE_DATE_EPOCH is \"" + text +
                             "\", not a number of seconds since 1970 up to " +
                             std::to_string(kLatestPdfDate) + " (the end of 9999)");
        m.created = seconds;
    }
    return m;
}

// A page read, waiting for its words or its turn to be written.
struct PageRead {
    const Input* input = nullptr;
    std::uint32_t index = 0;
    std::size_t position = 0;  // in the document, from 1
    G4Page page;
    std::string failure;                      // when it cannot be read or recognised
    std::shared_ptr<OcrWorkers::Page> words;  // with --ocr
};

// Where the pages go as they come: a PDF at the end, a TIFF at once.
class Document {
  public:
    Document(Format format, OutputFile& output, const PdfMetadata& metadata,
             std::vector<std::uint8_t> textFont)
        : output_(output) {
        if (format == Format::pdf) {
            pdf_ = documents().makePdf(metadata, std::move(textFont));
        } else {
            tiff_ = std::make_unique<TiffDocumentWriter>(output);
        }
    }

    // A page that the PDF cannot hold fails the join, named with OUT.
    void add(const G4Page& page, const std::vector<OcrWord>& words) {
        if (pdf_) {
            try {
                pdf_->add(page, words);
            } catch (const Failure& e) {
                throw fileFailure(output_.name(), e.what());
            }
        } else {
            tiff_->add(page);
        }
    }

    void finish() {
        if (pdf_) {
            pdf_->write(output_);
        } else {
            tiff_->finish();
        }
    }

  private:
    OutputFile& output_;
    std::unique_ptr<PdfMaker> pdf_;
    std::unique_ptr<TiffDocumentWriter> tiff_;
};

}  // namespace

int runJoin(const CommandLine& c) {
    const Format format = chosenOutputFormat(c, Format::pdf);
    if (!formatInfo(format).document) {
        throw UsageError(c.output + ": join writes PDF or TIFF, not " + formatTitle(format) +
                         "; give --format");
    }
    if (c.pdfa && c.noPdfa) throw UsageError("--pdfa and --no-pdfa contradict each other");
    ConvertSettings settings = settingsOf(c, *c.join, format);
    if (!settings.dpi.known()) settings.dpi = {kDefaultDpi, kDefaultDpi};
    const PdfMetadata metadata = pdfMetadataOf(c, format);
    if (!c.ocr && c.join->get_option("--jobs")->count() > 0)
        throw UsageError("--jobs is how many pages --ocr recognises at a time; give --ocr");
    for (const std::string& path : c.files) {
        if (path == "-") throw UsageError("standard input cannot be one of join's inputs");
    }
    // Before the long work; the rename refuses a file that appears meanwhile.
    // OUT comes first, so a forgotten one would name an input.
    if (!c.force && c.output != "-" && replacesAFile(c.output))
        throw fileFailure(c.output,
                          "exists; --force replaces it (join writes OUT, its first name)");
    // The pages are counted first, for the progress bar, and so that an input
    // that cannot be opened stops the join before the long work.
    const std::string outputName = c.output == "-" ? "standard output" : c.output;
    std::vector<std::string> leftOut;
    const auto bad = [&](const std::string& what) {
        if (!c.skipBad)
            throw Failure(what + "; nothing written to " + outputName +
                          " (--skip-bad leaves such pages out)");
        leftOut.push_back(what);
    };
    std::vector<Input> inputs;
    std::size_t total = 0;
    for (const std::string& path : c.files) {
        Input input{path, 1, ""};
        try {
            InputFile file(path);
            input.pages = openPages(file, sniffFormat(file), settings)->count();
        } catch (const std::exception& e) {
            input.failure = failureOf(path, e).what();
            // Without --skip-bad, at once; with it, in its turn below.
            if (!c.skipBad) bad(badPage(input, 0, total + 1, input.failure));
        }
        total += input.failure.empty() ? input.pages : 1;
        inputs.push_back(input);
    }

    // One worker a page at most; they are set up before anything is written.
    std::unique_ptr<OcrWorkers> ocr;
    std::size_t workers = 0;
    if (c.ocr) {
        workers = std::min<std::size_t>(c.jobs, std::max<std::size_t>(total, 1));
        ocr = std::make_unique<OcrWorkers>(c.lang, static_cast<unsigned>(workers));
    }

    OutputFile output(c.output, c.force);
    Document document(format, output, metadata,
                      ocr ? ocr->glyphlessFont() : std::vector<std::uint8_t>());
    Progress progress(total, stderrIsTerminal(), "pages");
    // Pages read and not yet written, in page order: with --ocr two a worker,
    // so that each has its next page while the oldest is finished; memory
    // holds those pages, however many the document has.
    const std::size_t inFlight = 2 * workers;
    std::deque<PageRead> reading;
    std::size_t position = 0, written = 0;
    const auto writeOldest = [&] {
        PageRead read = std::move(reading.front());
        reading.pop_front();
        std::vector<OcrWord> words;
        if (read.words) {
            try {
                words = ocr->take(read.words);
            } catch (const std::exception& e) {
                read.failure = failureOf(read.input->path, e).what();
            }
        }
        if (!read.failure.empty()) {
            bad(badPage(*read.input, read.index, read.position, read.failure));
            progress.done(true);
            return;
        }
        document.add(read.page, words);
        ++written;
        progress.done(false);
    };
    // A bad page that ends the join is reported after the pages before it,
    // which may have failed first.
    const auto queue = [&](PageRead read) {
        const bool ends = !read.failure.empty() && !c.skipBad;
        reading.push_back(std::move(read));
        while (reading.size() > inFlight || (ends && !reading.empty())) writeOldest();
    };
    for (Input& input : inputs) {
        std::unique_ptr<InputFile> file;
        std::unique_ptr<PageSource> pages;
        if (input.failure.empty()) {
            try {
                file = std::make_unique<InputFile>(input.path);
                pages = openPages(*file, sniffFormat(*file), settings);
            } catch (const std::exception& e) {
                input.failure = failureOf(input.path, e).what();
            }
        }
        if (!input.failure.empty()) {
            input.pages = 1;
            queue(PageRead{&input, 0, ++position, {}, input.failure, nullptr});
            continue;
        }
        for (std::uint32_t i = 0; i < input.pages; ++i) {
            PageRead read{&input, i, ++position, {}, "", nullptr};
            try {
                const std::unique_ptr<RowReader> reader = pages->page(i);
                std::vector<std::uint8_t> image;  // the page for Tesseract
                const Resolution resolution = resolutionOf(*reader, settings);
                if (format == Format::pdf) requirePdfPageFits(*reader, resolution);
                read.page = encodeG4Page(*reader, resolution, ocr ? &image : nullptr);
                // Decoded to its end before it is taken: data after the last
                // row is damage too.
                reader->checkEnd();
                if (ocr)
                    read.words = ocr->add(std::move(image), read.page.width, read.page.height,
                                          read.page.resolution);
            } catch (const std::exception& e) {
                read.failure = failureOf(input.path, e).what();
            }
            queue(std::move(read));
        }
    }
    while (!reading.empty()) writeOldest();
    progress.stop();
    if (written == 0) throw fileFailure(output.name(), "no page could be read; nothing written");
    document.finish();
    output.commit();
    if (leftOut.empty()) return 0;
    std::cerr << "quib join: " << output.name() << ": " << written
              << (written == 1 ? " page" : " pages") << " written, " << leftOut.size()
              << " left out:\n";
    for (const std::string& what : leftOut) std::cerr << "  " << what << "\n";
    std::cerr.flush();
    return 1;
}

}  // namespace quib::cli
