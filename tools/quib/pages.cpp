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

// The rows of a QUIB file decoded whole: the reader is pulled, while the
// decoder pushes.
class QuibBitmapReader : public RowReader {
  public:
    explicit QuibBitmapReader(InputFile& input) {
        quib::Error e;
        if (input.isRegularFile()) {
            e = quib::decodeFile(input.path(), bitmap_, &info_);
        } else {
            const std::vector<std::uint8_t> bytes = input.readAll();
            e = quib::decode(bytes, bitmap_, &info_);
            if (e) e.message = input.name() + ": " + e.message;
        }
        if (e && !isDamage(e.code)) throw Failure(e.message);
        error_ = e;
    }

    std::uint32_t width() const override { return info_.width; }
    std::uint32_t height() const override { return info_.height; }

    void read(std::uint8_t* ink) override {
        if (next_ >= bitmap_.height) throw Failure(error_.message);
        valuesToInk(bitmap_.row(next_++), ink, info_.width, info_.whiteFirst);
    }

  private:
    quib::Bitmap bitmap_;
    quib::ImageInfo info_;
    quib::Error error_;
    std::uint32_t next_ = 0;
};

class SinglePage : public PageSource {
  public:
    SinglePage(InputFile& input, Format format, const ConvertSettings& settings)
        : input_(input), format_(format), settings_(settings) {}

    std::uint32_t count() const override { return 1; }

    std::unique_ptr<RowReader> page(std::uint32_t) override {
        switch (format_) {
            case Format::pbm:
                return openPbmReader(input_);
            case Format::png:
                return openPngReader(input_, settings_.threshold);
            case Format::quib:
                return std::make_unique<QuibBitmapReader>(input_);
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

std::string pageName(const std::string& name, std::uint32_t index, std::uint32_t count) {
    return count > 1 ? name + " page " + std::to_string(index + 1) : name;
}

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
    return code == quib::ErrorCode::truncated || code == quib::ErrorCode::corrupt ||
           code == quib::ErrorCode::stopCode;
}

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
    return std::make_unique<SinglePage>(input, format, settings);
}

std::unique_ptr<RowReader> openPage(InputFile& input, Format format,
                                    const ConvertSettings& settings) {
    const std::unique_ptr<PageSource> pages = openPages(input, format, settings);
    const std::uint32_t count = pages->count();
    const std::string of = std::string("a ") + formatTitle(format) + " of " +
                           std::to_string(count) + (count == 1 ? " page" : " pages");
    if (!settings.page && count > 1) {
        throw fileFailure(input.name(),
                          of + "; --page N (1 to " + std::to_string(count) + ") chooses one");
    }
    if (settings.page && *settings.page > count)
        throw fileFailure(input.name(), "no page " + std::to_string(*settings.page) + " in " + of);
    return pages->page(settings.page.value_or(1) - 1);
}

}  // namespace quibcli
