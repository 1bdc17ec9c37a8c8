/*
 * Turns an opened input into pages, and a page into rows of ink, where a 1 bit is black.
 * openPages() picks a PageSource by format, and openPage() takes from it the single page the
 * settings ask for. QUIB rows are decoded here, one for each read(), while PNG, TIFF, PBM and PDF
 * go to their own readers. The helpers below name pages in messages, strip those names again and
 * sort error codes.
 */
#include "pages.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "document_module.hpp"
#include "failure.hpp"
#include "input_file.hpp"
#include "pbm_io.hpp"
#include "png_io.hpp"
#include "tiff_io.hpp"
#include "transcode.hpp"

namespace quibcli {

namespace {

// The rows of a QUIB file, decoded as they are read: a few rows of memory
// (and the file's bytes when it is not a regular file, as a pipe).
class QuibRowReader : public RowReader {
  public:
    // A regular file is handed to the decoder by path and bytes_ stays empty; other input is read
    // whole into bytes_ first. fail() relies on this difference.
    explicit QuibRowReader(InputFile& input) : name_(input.name()) {
        std::string path;
        if (input.isRegularFile()) {
            path = input.path();
        } else {
            bytes_ = input.readAll();
        }
        quib::Error e =
            quib::detail::openDecoder(decoder_, bytes_, input.isRegularFile() ? &path : nullptr);
        // Runs only if opening succeeded, so that the first error is the one reported. info_ must
        // be filled before row_ can be sized and before valuesToInk() can know the polarity.
        if (!e) e = quib::detail::readInfo(decoder_.get(), info_, 0);
        if (e) fail(e);
        row_.resize(rowBytes(info_.width));
    }

    std::uint32_t width() const override { return info_.width; }
    std::uint32_t height() const override { return info_.height; }

    void read(std::uint8_t* ink) override {
        const int code = quib_decoder_row(decoder_.get(), row_.data(), row_.size());
        if (code != QUIB_OK) fail(quib::detail::decoderError(code, decoder_.get()));
        valuesToInk(row_.data(), ink, info_.width, info_.whiteFirst);
    }

  private:
    // The decoder names a file it opened by its path; a stream is named here.
    [[noreturn]] void fail(const quib::Error& e) const {
        // Puts the name in front just once. For a file a.quib, "a.quib: bad row" passes unchanged,
        // and "bad row" becomes "a.quib: bad row". With bytes_ filled, the name is added whatever
        // the message says.
        throw Failure(bytes_.empty() && e.message.rfind(name_ + ": ", 0) == 0
                          ? e.message
                          : name_ + ": " + e.message);
    }

    std::string name_;
    // Declared before decoder_, so destroyed after it: the decoder is opened on these bytes.
    std::vector<std::uint8_t> bytes_;
    quib::detail::Decoder decoder_;
    quib::ImageInfo info_;
    std::vector<std::uint8_t> row_;
};

// A source for PNG and QUIB, which hold one image: the index given to page() is ignored. It keeps
// references, so the input and the settings must outlive it.
class SinglePage : public PageSource {
  public:
    SinglePage(InputFile& input, Format format, const ConvertSettings& settings)
        : input_(input), format_(format), settings_(settings) {}

    std::uint32_t count() const override { return 1; }

    std::unique_ptr<RowReader> page(std::uint32_t) override {
        // Has no default label, so that a compiler can warn when a Format is added without a case.
        // The formats that break out have sources of their own in openPages().
        switch (format_) {
            case Format::png:
                return openPngReader(input_, settings_.threshold);
            case Format::quib:
                return std::make_unique<QuibRowReader>(input_);
            case Format::pbm:
            case Format::tiff:
            case Format::pdf:
                break;
        }
        throw Failure("internal: not a single-page format");
    }

  private:
    InputFile& input_;
    Format format_;
    const ConvertSettings& settings_;
};

// Opens the TIFF once, in the constructor, and serves both the count and each page from that. The
// threshold is a copy, so the settings need not outlive this source.
class TiffPageSource : public PageSource {
  public:
    TiffPageSource(InputFile& input, std::optional<int> threshold)
        : pages_(openTiffPages(input)), threshold_(threshold) {}
    std::uint32_t count() const override { return pages_.count(); }
    std::unique_ptr<RowReader> page(std::uint32_t index) override {
        return pages_.page(index, threshold_);
    }

  private:
    TiffPages pages_;
    std::optional<int> threshold_;
};

}  // namespace

// The index starts at 0 and the name at 1: scan.tif with index 2 of 5 gives "scan.tif page 3". A
// single page keeps the plain name.
std::string pageName(const std::string& name, std::uint32_t index, std::uint32_t count) {
    return count > 1 ? name + " page " + std::to_string(index + 1) : name;
}

// Undoes pageName() and the colon after it: with the name scan.tif, both "scan.tif: truncated" and
// "scan.tif page 3: truncated" give "truncated". A text that does not fit this form comes back
// whole, as "scan.tiff: truncated" does, since an "f" follows the name where ": " is due.
std::string causeOf(const std::string& failure, const std::string& name) {
    if (failure.rfind(name, 0) != 0) return failure;
    std::size_t at = name.size();
    if (failure.compare(at, 6, " page ") == 0) {
        at += 6;
        while (at < failure.size() && std::isdigit(static_cast<unsigned char>(failure[at]))) ++at;
    }
    if (failure.compare(at, 2, ": ") != 0) return failure;
    return failure.substr(at + 2);
}

bool isDamage(quib::ErrorCode code) {
    return code == quib::ErrorCode::etruncated || code == quib::ErrorCode::ecorrupt ||
           code == quib::ErrorCode::estop;
}

// With whiteFirst a 1 is already black and the row is copied; otherwise 0 is black and the bits
// are flipped, so that at width 8 the byte 0x80 becomes 0x7F. The copy also clears the bits past
// the width, which would otherwise pass for ink.
void valuesToInk(const std::uint8_t* values, std::uint8_t* ink, std::uint32_t width,
                 bool whiteFirst) {
    if (whiteFirst) {
        std::copy(values, values + rowBytes(width), ink);
        clearPadding(ink, width);
    } else {
        invertRow(values, ink, width);
    }
}

std::unique_ptr<PageSource> openPages(InputFile& input, Format format,
                                      const ConvertSettings& settings) {
    if (format == Format::tiff) return std::make_unique<TiffPageSource>(input, settings.threshold);
    if (format == Format::pdf) return documents().openPdfPages(input);
    if (format == Format::pbm) return openPbmPages(input, !settings.page && !settings.everyPage);
    return std::make_unique<SinglePage>(input, format, settings);
}

std::unique_ptr<RowReader> openPage(InputFile& input, Format format,
                                    const ConvertSettings& settings) {
    // This source is destroyed on return while the reader lives on, so a reader must not refer
    // back to its source.
    const std::unique_ptr<PageSource> pages = openPages(input, format, settings);
    const std::uint32_t count = pages->count();
    const std::string of = std::string("a ") + formatTitle(format) + " of " +
                           std::to_string(count) + (count == 1 ? " page" : " pages");
    // Several pages without a chosen one is an error rather than a silent first page.
    if (!settings.page && count > 1) {
        throw fileFailure(input.name(),
                          of + "; --page N (1 to " + std::to_string(count) + ") chooses one");
    }
    if (settings.page && *settings.page > count)
        throw fileFailure(input.name(), "no page " + std::to_string(*settings.page) + " in " + of);
    // Page numbers start at 1 and indexes at 0: page 3 is index 2, and no choice gives index 0.
    return pages->page(settings.page.value_or(1) - 1);
}

}  // namespace quibcli
