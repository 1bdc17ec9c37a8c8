#include "raster/pbm_io.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "files/output_file.hpp"
#include "raster/pages.hpp"
#include "raster/threshold.hpp"

namespace quib::cli {

namespace {

using ByteReader = std::function<std::size_t(void*, std::size_t)>;

// The kinds of image read, by the digit after the "P" of their magic.
enum class Kind : char { plainPbm = '1', plainPgm = '2', pbm = '4', pgm = '5' };

bool isKind(int digit) {
    return digit == '1' || digit == '2' || digit == '4' || digit == '5';
}
bool isPlain(Kind kind) {
    return kind == Kind::plainPbm || kind == Kind::plainPgm;
}
bool isGrey(Kind kind) {
    return kind == Kind::plainPgm || kind == Kind::pgm;
}

// The largest maxval of a PGM: its samples are of one or two bytes.
constexpr std::uint32_t kLargestMaxval = 65535;

struct PbmHeader {
    Kind kind = Kind::pbm;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 1;

    // The bytes of a binary image's row.
    std::uint64_t rowSize() const {
        if (kind == Kind::pbm) return rowBytes(width);
        return std::uint64_t{width} * (maxval > 255 ? 2 : 1);
    }
    // "a PGM of maxval 255", for messages.
    std::string what() const {
        return std::string(isPlain(kind) ? "a plain PGM" : "a PGM") + " of maxval " +
               std::to_string(maxval);
    }
};

// A header after its magic: decimal numbers after white space and comments,
// and the one white-space character that ends it. Its sides and maxval are
// checked here, before anything is read or allocated for its rows.
class HeaderParser {
  public:
    HeaderParser(const ByteReader& read, const std::string& name) : read_(read), name_(name) {}

    PbmHeader parse(Kind kind) {
        PbmHeader header;
        header.kind = kind;
        const char* format = isGrey(kind) ? "PGM header: " : "PBM header: ";
        header.width = number(format, "width");
        header.height = number(format, "height");
        if (isGrey(kind)) {
            header.maxval = number(format, "maxval");
            if (header.maxval == 0 || header.maxval > kLargestMaxval) {
                throw fileFailure(name_, std::string(format) + "maxval " +
                                             std::to_string(header.maxval) + "; 1 to " +
                                             std::to_string(kLargestMaxval) + " are read");
            }
        }
        checkPageSides(name_, isGrey(kind) ? "a PGM image" : "a PBM image", header.width,
                       header.height);
        return header;
    }

  private:
    int next() {
        unsigned char c = 0;
        return read_(&c, 1) == 1 ? c : -1;
    }

    std::uint32_t number(const char* format, const char* what) {
        int c = next();
        while (c == '#' || std::isspace(c)) {
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != -1) c = next();
            }
            c = next();
        }
        if (!std::isdigit(c)) throw fileFailure(name_, std::string(format) + "no " + what);
        std::uint64_t value = 0;
        while (std::isdigit(c)) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > kPbmMaxDimension)
                throw fileFailure(name_, std::string(format) + what + " too large");
            c = next();
        }
        if (!std::isspace(c) && c != '#')
            throw fileFailure(name_, std::string(format) + "bad " + what);
        if (c == '#') {
            while (c != '\n' && c != -1) c = next();
        }
        return static_cast<std::uint32_t>(value);
    }

    const ByteReader& read_;
    const std::string& name_;
};

// The kind of the image whose magic comes next: a Failure for anything else.
Kind readMagic(const ByteReader& read, const std::string& name) {
    char magic[2] = {};
    if (read(magic, 2) != 2 || magic[0] != 'P' || !isKind(magic[1]))
        throw fileFailure(name, "not a PBM (P1 or P4) or PGM (P2 or P5) file");
    return static_cast<Kind>(magic[1]);
}

// What follows an image: nothing but white space, or the next image's
// magic, whose kind is given. False at the end; a Failure for anything else.
bool anotherImage(const ByteReader& read, const std::string& name, std::uint32_t images,
                  Kind& kind) {
    unsigned char c = 0;
    do {
        if (read(&c, 1) != 1) return false;
    } while (std::isspace(c));
    unsigned char digit = 0;
    if (c == 'P' && read(&digit, 1) == 1 && isKind(digit)) {
        kind = static_cast<Kind>(digit);
        return true;
    }
    throw fileFailure(name, "what follows image " + std::to_string(images) +
                                " is not a PBM (P1 or P4) or PGM (P2 or P5) image");
}

// The samples of a plain image, one decimal number after another (a plain
// PBM's digits need no space between them); -1 at the end of the input.
class PlainSamples {
  public:
    explicit PlainSamples(const ByteReader& read) : read_(read) {}

    // The next sample, at most largest; a Failure naming the row otherwise.
    std::int64_t next(bool singleDigits, std::uint32_t largest, const std::string& name,
                      std::uint32_t row) {
        int c = byte();
        while (c != -1 && std::isspace(c)) c = byte();
        if (c == -1) return -1;
        if (!std::isdigit(c)) {
            throw fileFailure(name, "damaged plain image: row " + std::to_string(row) + " has \"" +
                                        static_cast<char>(c) + "\" where a sample is due");
        }
        std::uint64_t value = static_cast<std::uint64_t>(c - '0');
        if (!singleDigits) {
            for (c = byte(); c != -1 && std::isdigit(c); c = byte()) {
                value = value * 10 + static_cast<std::uint64_t>(c - '0');
                if (value > largest) break;
            }
            if (c != -1 && !std::isspace(c) && !std::isdigit(c)) {
                throw fileFailure(name, "damaged plain image: row " + std::to_string(row) +
                                            " has \"" + static_cast<char>(c) + "\" after a sample");
            }
        }
        if (value > largest) {
            throw fileFailure(name, "damaged plain image: row " + std::to_string(row) +
                                        " has a sample over " + std::to_string(largest));
        }
        return static_cast<std::int64_t>(value);
    }

  private:
    int byte() {
        unsigned char c = 0;
        return read_(&c, 1) == 1 ? c : -1;
    }
    const ByteReader& read_;
};

// The rows of one image. A PGM's samples become grey levels through a
// Binarizer: 0 black, maxval white.
class PbmReader : public RowReader {
  public:
    // With onlyImage, what follows the last row is checked to be no other
    // image. restart, for an automatic threshold, goes back to the first row.
    PbmReader(ByteReader read, const std::string& name, PbmHeader header, bool onlyImage,
              const Threshold& threshold, const std::function<void()>& restart)
        : read_(std::move(read)),
          name_(name),
          header_(header),
          onlyImage_(onlyImage),
          raw_(header.kind == Kind::pbm ? 0 : static_cast<std::size_t>(header.rowSize())),
          levels_(isGrey(header.kind) ? header.width : 0),
          binarizer_(threshold, name, header.what()) {
        if (isGrey(header_.kind) && binarizer_.counting()) {
            for (std::uint32_t y = 0; y < header_.height; ++y) {
                binarizer_.count(readLevels(y), header_.width);
            }
            binarizer_.settle();
            restart();
        }
    }

    std::uint32_t width() const override { return header_.width; }
    std::uint32_t height() const override { return header_.height; }

    void read(std::uint8_t* ink) override {
        switch (header_.kind) {
            case Kind::pbm:
                if (read_(ink, rowBytes(header_.width)) != rowBytes(header_.width)) truncated();
                clearPadding(ink, header_.width);
                break;
            case Kind::plainPbm: {
                std::fill(ink, ink + rowBytes(header_.width), 0);
                PlainSamples samples(read_);
                for (std::uint32_t x = 0; x < header_.width; ++x) {
                    const std::int64_t bit = samples.next(true, 1, name_, rowsRead_);
                    if (bit < 0) truncated();
                    if (bit == 1) ink[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
                break;
            }
            default:
                binarizer_.toInk(readLevels(rowsRead_), ink, header_.width, rowsRead_);
                break;
        }
        ++rowsRead_;
        Kind next = Kind::pbm;
        if (onlyImage_ && rowsRead_ == header_.height && anotherImage(read_, name_, 1, next)) {
            throw fileFailure(name_, "a PBM stream of more than one image; --page N chooses one");
        }
    }

  private:
    [[noreturn]] void truncated() const {
        throw fileFailure(name_, "truncated after row " + std::to_string(rowsRead_) + " of " +
                                     std::to_string(header_.height));
    }

    // A PGM row's levels, 255 sample / maxval rounded down, so that a level
    // is below N where netpbm's pgmtopbm -threshold -value N/255 makes black.
    // Without a threshold only 0 and maxval are black and white; any sample
    // between is a grey.
    const std::uint8_t* readLevels(std::uint32_t row) {
        const std::uint32_t maxval = header_.maxval;
        const bool bilevel = binarizer_.bilevel();
        const auto level = [maxval, bilevel](std::uint32_t sample) {
            if (sample > maxval) return -1;
            if (bilevel) return sample == 0 ? 0 : sample == maxval ? 255 : 128;
            return static_cast<int>(std::uint64_t{sample} * 255 / maxval);
        };
        const auto over = [this, row, maxval](std::uint32_t sample) {
            throw fileFailure(name_, "damaged PGM: row " + std::to_string(row) + " has sample " +
                                         std::to_string(sample) + " over its maxval " +
                                         std::to_string(maxval));
        };
        if (header_.kind == Kind::plainPgm) {
            PlainSamples samples(read_);
            for (std::uint32_t x = 0; x < header_.width; ++x) {
                const std::int64_t sample = samples.next(false, maxval, name_, row);
                if (sample < 0) truncatedAt(row);
                levels_[x] = static_cast<std::uint8_t>(level(static_cast<std::uint32_t>(sample)));
            }
            return levels_.data();
        }
        if (read_(raw_.data(), raw_.size()) != raw_.size()) truncatedAt(row);
        // Samples of 0 to 255 are their levels (and the Binarizer refuses
        // any grey of a bilevel page itself).
        if (maxval == 255) return raw_.data();
        const bool wide = maxval > 255;
        for (std::uint32_t x = 0; x < header_.width; ++x) {
            const std::uint32_t sample =
                wide ? (std::uint32_t{raw_[2 * x]} << 8) | raw_[2 * x + 1] : raw_[x];
            const int l = level(sample);
            if (l < 0) over(sample);
            levels_[x] = static_cast<std::uint8_t>(l);
        }
        return levels_.data();
    }

    [[noreturn]] void truncatedAt(std::uint32_t row) const {
        throw fileFailure(name_, "truncated after row " + std::to_string(row) + " of " +
                                     std::to_string(header_.height));
    }

    ByteReader read_;
    std::string name_;
    PbmHeader header_;
    bool onlyImage_;
    std::vector<std::uint8_t> raw_;     // a binary PGM's row
    std::vector<std::uint8_t> levels_;  // a PGM's levels
    Binarizer binarizer_;
    std::uint32_t rowsRead_ = 0;
};

// A stream read once, as its one image.
class PbmStream : public PageSource {
  public:
    PbmStream(InputFile& input, const Threshold& threshold)
        : read_([&input](void* buffer, std::size_t n) { return input.read(buffer, n); }),
          threshold_(threshold) {
        const Kind kind = readMagic(read_, input.name());
        header_ = HeaderParser(read_, input.name()).parse(kind);
        name_ = input.name();
    }

    std::uint32_t count() const override { return 1; }
    std::unique_ptr<RowReader> page(std::uint32_t) override {
        return std::make_unique<PbmReader>(read_, name_, header_, true, threshold_, [] {});
    }

  private:
    ByteReader read_;
    std::string name_;
    PbmHeader header_;
    Threshold threshold_;
};

// A file, or a stream copied aside: the images are counted by their headers,
// seeking past binary rows and reading through plain ones, and each page is
// found by reading on from the last one asked for.
class PbmImages : public PageSource {
  public:
    PbmImages(InputFile& input, const Threshold& threshold)
        : file_(input.seekableStream()),
          name_(input.name()),
          read_([file = file_, name = name_](void* buffer, std::size_t n) {
              errno = 0;
              const std::size_t got = std::fread(buffer, 1, n, file);
              if (got < n && std::ferror(file))
                  throw fileFailure(name, "cannot read: " + errnoText(errno != 0 ? errno : EIO));
              return got;
          }),
          threshold_(threshold) {
        struct stat st {};
        if (::fstat(fileno(file_), &st) != 0)
            throw fileFailure(name_, "cannot read: " + errnoText(errno));
        size_ = static_cast<std::uint64_t>(st.st_size);
        Kind kind = readMagic(read_, name_);
        for (;;) {
            const PbmHeader header = HeaderParser(read_, name_).parse(kind);
            ++count_;
            // A last image cut short is a page, whose reader says how far it goes.
            if (!skipRows(header) || count_ == UINT32_MAX) break;
            if (!anotherImage(read_, name_, count_, kind)) break;
        }
        rewind();
    }

    std::uint32_t count() const override { return count_; }

    std::unique_ptr<RowReader> page(std::uint32_t index) override {
        if (index < next_) rewind();
        PbmHeader header;
        for (;;) {
            if (next_ != 0) {
                skipRows(last_);
                anotherImage(read_, name_, next_, kind_);
            }
            header = HeaderParser(read_, name_).parse(kind_);
            last_ = header;
            rowsAt_ = static_cast<std::uint64_t>(tell());
            if (next_++ == index) break;
        }
        // The reader reads on from here; skipRows finds the next image after it.
        const std::uint64_t rows = rowsAt_;
        return std::make_unique<PbmReader>(read_, pageName(name_, index, count_), header, false,
                                           threshold_, [this, rows] { seek(rows); });
    }

  private:
    off_t tell() const { return ::ftello(file_); }
    void seek(std::uint64_t at) {
        if (::fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0)
            throw fileFailure(name_, "cannot seek: " + errnoText(errno));
    }
    // Past the rows of the image whose header was just read (or, for page,
    // whose rows start at rowsAt_); false when the input ends first.
    bool skipRows(const PbmHeader& header) {
        if (!isPlain(header.kind)) {
            const std::uint64_t end = (next_ != 0 ? rowsAt_ : static_cast<std::uint64_t>(tell())) +
                                      header.rowSize() * header.height;
            if (end >= size_) return false;
            seek(end);
            return true;
        }
        if (next_ != 0) seek(rowsAt_);
        PlainSamples samples(read_);
        const bool digits = header.kind == Kind::plainPbm;
        const std::uint64_t total = std::uint64_t{header.width} * header.height;
        for (std::uint64_t i = 0; i < total; ++i) {
            if (samples.next(digits, digits ? 1 : header.maxval, name_,
                             static_cast<std::uint32_t>(i / header.width)) < 0)
                return false;
        }
        return true;
    }
    // Back to the first image's header.
    void rewind() {
        seek(0);
        kind_ = readMagic(read_, name_);
        next_ = 0;
    }

    std::FILE* file_;
    std::string name_;
    ByteReader read_;
    Threshold threshold_;
    std::uint64_t size_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t next_ = 0;    // the image whose header comes next
    Kind kind_ = Kind::pbm;     // its kind
    PbmHeader last_;            // the header of image next_ - 1
    std::uint64_t rowsAt_ = 0;  // where its rows start
};

class PbmWriter : public RowWriter {
  public:
    PbmWriter(OutputFile& output, std::uint32_t width, std::uint32_t height)
        : output_(output), width_(width) {
        if (std::fprintf(output_.stream(), "P4\n%" PRIu32 " %" PRIu32 "\n", width, height) < 0)
            output_.throwWriteError(errno);
    }

    void write(const std::uint8_t* ink) override { output_.write({ink, rowBytes(width_)}); }

    void finish() override {}

  private:
    OutputFile& output_;
    std::uint32_t width_;
};

}  // namespace

std::unique_ptr<PageSource> openPbmPages(InputFile& input, bool onlyFirst,
                                         const Threshold& threshold) {
    if (onlyFirst && !input.isRegularFile()) return std::make_unique<PbmStream>(input, threshold);
    return std::make_unique<PbmImages>(input, threshold);
}

std::unique_ptr<RowWriter> openPbmWriter(OutputFile& output, std::uint32_t width,
                                         std::uint32_t height) {
    return std::make_unique<PbmWriter>(output, width, height);
}

}  // namespace quib::cli
