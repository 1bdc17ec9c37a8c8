#include "raster/pbm_io.hpp"

#include <sys/stat.h>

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

namespace quib::cli {

namespace {

using ByteReader = std::function<std::size_t(void*, std::size_t)>;

struct PbmHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A header after its "P4": two decimal numbers after white space and
// comments, and the one white-space character that ends it.
class HeaderParser {
  public:
    HeaderParser(const ByteReader& read, const std::string& name) : read_(read), name_(name) {}

    PbmHeader parse() {
        PbmHeader header;
        header.width = number("width");
        header.height = number("height");
        return header;
    }

  private:
    int next() {
        unsigned char c = 0;
        return read_(&c, 1) == 1 ? c : -1;
    }

    std::uint32_t number(const char* what) {
        int c = next();
        while (c == '#' || std::isspace(c)) {
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != -1) c = next();
            }
            c = next();
        }
        if (!std::isdigit(c)) throw fileFailure(name_, std::string("PBM header: no ") + what);
        std::uint64_t value = 0;
        while (std::isdigit(c)) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > kPbmMaxDimension)
                throw fileFailure(name_, std::string("PBM header: ") + what + " too large");
            c = next();
        }
        if (!std::isspace(c) && c != '#')
            throw fileFailure(name_, std::string("PBM header: bad ") + what);
        if (c == '#') {
            while (c != '\n' && c != -1) c = next();
        }
        return static_cast<std::uint32_t>(value);
    }

    const ByteReader& read_;
    const std::string& name_;
};

// What follows an image: nothing but white space, or the next image's "P4".
// True for another image; a Failure for anything else.
bool anotherImage(const ByteReader& read, const std::string& name, std::uint32_t images) {
    unsigned char c = 0;
    do {
        if (read(&c, 1) != 1) return false;
    } while (std::isspace(c));
    unsigned char kind = 0;
    if (c == 'P' && read(&kind, 1) == 1 && kind == '4') return true;
    throw fileFailure(
        name, "what follows image " + std::to_string(images) + " is not a binary PBM (P4) image");
}

class PbmReader : public RowReader {
  public:
    // With onlyImage, what follows the last row is checked to be no other image.
    PbmReader(ByteReader read, const std::string& name, PbmHeader header, bool onlyImage)
        : read_(std::move(read)),
          name_(name),
          header_(header),
          onlyImage_(onlyImage),
          row_(rowBytes(header.width)) {
        checkPageSides(name_, "a PBM image", header.width, header.height);
    }

    std::uint32_t width() const override { return header_.width; }
    std::uint32_t height() const override { return header_.height; }

    void read(std::uint8_t* ink) override {
        if (read_(ink, row_) != row_) {
            throw fileFailure(name_, "truncated after row " + std::to_string(rowsRead_) + " of " +
                                         std::to_string(header_.height));
        }
        clearPadding(ink, header_.width);
        ++rowsRead_;
        if (onlyImage_ && rowsRead_ == header_.height && anotherImage(read_, name_, 1)) {
            throw fileFailure(name_, "a PBM stream of more than one image; --page N chooses one");
        }
    }

  private:
    ByteReader read_;
    std::string name_;
    PbmHeader header_;
    bool onlyImage_;
    std::size_t row_;
    std::uint32_t rowsRead_ = 0;
};

void expectMagic(const ByteReader& read, const std::string& name) {
    char magic[2] = {};
    if (read(magic, 2) != 2 || magic[0] != 'P' || magic[1] != '4')
        throw fileFailure(name, "not a binary PBM (P4) file");
}

// A stream read once, as its one image.
class PbmStream : public PageSource {
  public:
    explicit PbmStream(InputFile& input)
        : read_([&input](void* buffer, std::size_t n) { return input.read(buffer, n); }) {
        expectMagic(read_, input.name());
        header_ = HeaderParser(read_, input.name()).parse();
        name_ = input.name();
    }

    std::uint32_t count() const override { return 1; }
    std::unique_ptr<RowReader> page(std::uint32_t) override {
        return std::make_unique<PbmReader>(read_, name_, header_, true);
    }

  private:
    ByteReader read_;
    std::string name_;
    PbmHeader header_;
};

// A file, or a stream copied aside: the images are counted by their headers,
// and each page is found by reading on from the last one asked for.
class PbmImages : public PageSource {
  public:
    explicit PbmImages(InputFile& input)
        : file_(input.seekableStream()),
          name_(input.name()),
          read_([file = file_, name = name_](void* buffer, std::size_t n) {
              errno = 0;
              const std::size_t got = std::fread(buffer, 1, n, file);
              if (got < n && std::ferror(file))
                  throw fileFailure(name, "cannot read: " + errnoText(errno != 0 ? errno : EIO));
              return got;
          }) {
        struct stat st {};
        if (::fstat(fileno(file_), &st) != 0)
            throw fileFailure(name_, "cannot read: " + errnoText(errno));
        size_ = static_cast<std::uint64_t>(st.st_size);
        expectMagic(read_, name_);
        for (;;) {
            const PbmHeader header = HeaderParser(read_, name_).parse();
            ++count_;
            const std::uint64_t rows = static_cast<std::uint64_t>(tell());
            const std::uint64_t end = rows + std::uint64_t{rowBytes(header.width)} * header.height;
            // A last image cut short is a page, whose reader says how far it goes.
            if (end >= size_ || count_ == UINT32_MAX) break;
            seek(end);
            if (!anotherImage(read_, name_, count_)) break;
        }
        rewind();
    }

    std::uint32_t count() const override { return count_; }

    std::unique_ptr<RowReader> page(std::uint32_t index) override {
        if (index < next_) rewind();
        PbmHeader header;
        for (;;) {
            if (next_ != 0) {
                seek(rowsEnd_);
                anotherImage(read_, name_, next_);
            }
            header = HeaderParser(read_, name_).parse();
            rowsEnd_ = static_cast<std::uint64_t>(tell()) +
                       std::uint64_t{rowBytes(header.width)} * header.height;
            if (next_++ == index) break;
        }
        return std::make_unique<PbmReader>(read_, pageName(name_, index, count_), header, false);
    }

  private:
    off_t tell() const { return ::ftello(file_); }
    void seek(std::uint64_t at) {
        if (::fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0)
            throw fileFailure(name_, "cannot seek: " + errnoText(errno));
    }
    // Back to the first image's header.
    void rewind() {
        seek(2);
        next_ = 0;
    }

    std::FILE* file_;
    std::string name_;
    ByteReader read_;
    std::uint64_t size_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t next_ = 0;     // the image whose header comes next
    std::uint64_t rowsEnd_ = 0;  // where the rows of image next_ - 1 end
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

std::unique_ptr<PageSource> openPbmPages(InputFile& input, bool onlyFirst) {
    if (onlyFirst && !input.isRegularFile()) return std::make_unique<PbmStream>(input);
    return std::make_unique<PbmImages>(input);
}

std::unique_ptr<RowWriter> openPbmWriter(OutputFile& output, std::uint32_t width,
                                         std::uint32_t height) {
    return std::make_unique<PbmWriter>(output, width, height);
}

}  // namespace quib::cli
