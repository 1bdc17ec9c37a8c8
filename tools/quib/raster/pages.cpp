/*
 * Turns opened inputs into page sources and words the messages that name a page and its failure. A
 * QUIB or PNG input is held as a deferred call, so its reader is built, and can fail, when the
 * page is asked for; a TIFF is opened along with its source, and PBM goes to a source of its own.
 * The QUIB reader pulls one row at a time from the decoder and turns pixel values into ink. The
 * page sources here work on the caller's InputFile, which must outlive the reading.
 */
#include "raster/pages.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "raster/pbm_io.hpp"
#include "raster/png_io.hpp"
#include "raster/tiff_io.hpp"

namespace quib::cli {

namespace {

// The rows of a QUIB file, decoded as they are read: a few rows of memory
// (and the file's bytes when it is not a regular file, as a pipe).
class QuibRowReader : public RowReader {
  public:
    // A regular file is handed over by its path and leaves bytes_ empty; other input is read whole
    // into bytes_ first. The info has to be read before row_ can be sized from the width.
    explicit QuibRowReader(InputFile& input) : name_(input.name()) {
        std::string path;
        if (input.isRegularFile()) {
            path = input.path();
            fileBytes_ = quib::detail::fileSize(path);
        } else {
            bytes_ = input.readAll();
        }
        quib::Error e =
            quib::detail::openDecoder(decoder_, bytes_, input.isRegularFile() ? &path : nullptr);
        if (!e) e = quib::detail::readInfo(decoder_.get(), info_, 0);
        if (e) fail(e);
        if (!input.isRegularFile()) fileBytes_ = bytes_.size();
        row_.resize(rowBytes(info_.width));
    }

    std::uint32_t width() const override { return info_.width; }
    std::uint32_t height() const override { return info_.height; }

    void read(std::uint8_t* ink) override {
        // One call gives one row, in order. Any code but QUIB_OK throws, so asking for a row past
        // the last one fails too.
        const int code = quib_decoder_row(decoder_.get(), row_.data(), row_.size());
        if (code != QUIB_OK) fail(quib::detail::decoderError(code, decoder_.get()));
        valuesToInk(row_.data(), ink, info_.width, info_.whiteFirst);
    }

    // To be called after the last row: one more row is asked for, and QUIB_DONE is the one good
    // answer. The bytes the decoder took are then compared with the input's size, so data left
    // after the image is a Failure.
    void checkEnd() override {
        const int code = quib_decoder_row(decoder_.get(), row_.data(), row_.size());
        if (code != QUIB_DONE) fail(quib::detail::decoderError(code, decoder_.get()));
        const std::uint64_t taken = quib_decoder_data_bytes(decoder_.get());
        if (fileBytes_ > taken) throw Failure(name_ + ": " + dataAfterImage(taken, fileBytes_));
    }

  private:
    // The decoder names a file it opened by its path; a stream is named here.
    [[noreturn]] void fail(const quib::Error& e) const {
        // A message that already starts with the file's name is passed on as it is, so that the
        // name does not appear twice.
        throw Failure(bytes_.empty() && e.message.rfind(name_ + ": ", 0) == 0
                          ? e.message
                          : name_ + ": " + e.message);
    }

    std::string name_;
    // Declared before decoder_, so it is destroyed after it.
    std::vector<std::uint8_t> bytes_;
    std::uint64_t fileBytes_ = 0;
    quib::detail::Decoder decoder_;
    quib::ImageInfo info_;
    std::vector<std::uint8_t> row_;
};

// A format of one page a file: its reader, opened when the page is asked for.
class SinglePage : public PageSource {
  public:
    // Stores the call without making it; the index given to page() is ignored, as there is one
    // page.
    explicit SinglePage(std::function<std::unique_ptr<RowReader>()> open)
        : open_(std::move(open)) {}
    std::uint32_t count() const override { return 1; }
    std::unique_ptr<RowReader> page(std::uint32_t) override { return open_(); }

  private:
    std::function<std::unique_ptr<RowReader>()> open_;
};

class TiffPageSource : public PageSource {
  public:
    // The TIFF is opened here, so a bad file fails before any page is asked for; the threshold is
    // kept for each page's reader.
    TiffPageSource(InputFile& input, Threshold threshold)
        : pages_(openTiffPages(input)), threshold_(threshold) {}
    std::uint32_t count() const override { return pages_.count(); }
    std::unique_ptr<RowReader> page(std::uint32_t index) override {
        return pages_.page(index, threshold_);
    }

  private:
    TiffPages pages_;
    Threshold threshold_;
};

}  // namespace

std::string pageName(const std::string& name, std::uint32_t index, std::uint32_t count) {
    return count > 1 ? name + " page " + std::to_string(index + 1) : name;
}

std::string pageFileName(const std::string& stem, std::uint32_t index) {
    char number[16];
    // Four digits are a minimum: index 0 gives "-0001" and index 9999 gives "-10000". The longest
    // 32-bit number still fits in the 16 characters.
    std::snprintf(number, sizeof number, "-%04u", static_cast<unsigned>(index + 1));
    return stem + number;
}

// With name "scan.tif", "scan.tif page 12: truncated" gives "truncated". "scan.tiff: truncated"
// comes back whole, because ": " does not follow the name directly.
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

std::string pageFailure(const std::string& where, const std::string& name,
                        const std::exception& e) {
    const Failure failure = failureOf(where, e);
    const std::string cause = causeOf(failure.what(), name);
    // An unchanged text means that the failure did not start with the input's name, so it is about
    // something else and where is not put before it.
    return cause == failure.what() ? cause : where + ": " + cause;
}

std::string dataAfterImage(std::uint64_t imageBytes, std::uint64_t fileBytes) {
    // fileBytes must not be below imageBytes, or the unsigned difference wraps; checkEnd compares
    // them first.
    const std::uint64_t extra = fileBytes - imageBytes;
    return std::to_string(extra) + (extra == 1 ? " byte" : " bytes") +
           " after the last row (the image takes " + std::to_string(imageBytes) +
           " of the file's " + std::to_string(fileBytes) + " bytes)";
}

bool isDamage(quib::ErrorCode code) {
    return code == quib::ErrorCode::etruncated || code == quib::ErrorCode::ecorrupt ||
           code == quib::ErrorCode::estop;
}

void valuesToInk(const std::uint8_t* values, std::uint8_t* ink, std::uint32_t width,
                 bool whiteFirst) {
    if (whiteFirst) {
        std::copy(values, values + rowBytes(width), ink);
        // Bits after the last pixel may be set in the source row: a width of 10 leaves 6 of them
        // in the second byte.
        clearPadding(ink, width);
    } else {
        invertRow(values, ink, width);
    }
}

std::unique_ptr<PageSource> readQuibPages(InputFile& input, const ReadOptions&) {
    // The options are not used: QUIB pixels have two values and need no threshold.
    return std::make_unique<SinglePage>(
        [&input] { return std::make_unique<QuibRowReader>(input); });
}

std::unique_ptr<PageSource> readPngPages(InputFile& input, const ReadOptions& options) {
    // The threshold is copied into the call, since options may be gone when the page is opened.
    return std::make_unique<SinglePage>(
        [&input, threshold = options.threshold] { return openPngReader(input, threshold); });
}

std::unique_ptr<PageSource> readTiffPages(InputFile& input, const ReadOptions& options) {
    return std::make_unique<TiffPageSource>(input, options.threshold);
}

std::unique_ptr<PageSource> readPbmPages(InputFile& input, const ReadOptions& options) {
    // The one format here that is told of onlyFirst, which lets a stream be read without counting
    // its images.
    return openPbmPages(input, options.onlyFirst, options.threshold);
}

}  // namespace quib::cli
