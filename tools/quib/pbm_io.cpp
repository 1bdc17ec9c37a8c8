/*
 * Reads and writes binary PBM, whose rows are already ink and need no conversion. The reader
 * parses the header in its constructor, leaving the input at the first row, and each read() then
 * takes one row in order. The writer mirrors this: header on construction, then a row for each
 * write(). Both keep a reference to their file, which must outlive them.
 */
#include "pbm_io.hpp"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <string>
#include <vector>

#include "failure.hpp"
#include "input_file.hpp"
#include "output_file.hpp"

namespace quibcli {

namespace {

// The largest width or height read, as for PNG: beyond it a row alone would
// be hundreds of megabytes.
constexpr std::uint64_t kMaxDimension = 0x7FFFFFFF;

class PbmReader : public RowReader {
  public:
    explicit PbmReader(InputFile& input) : input_(input) {
        char magic[2] = {};
        if (input_.read(magic, 2) != 2 || magic[0] != 'P' || magic[1] != '4')
            throw fileFailure(input_.name(), "not a binary PBM (P4) file");
        width_ = number("width");
        height_ = number("height");
        // Exactly one white-space character ends the header (checked by number()).
        row_ = rowBytes(width_);
    }

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }

    // Rows come strictly in order, and the caller must stop after height() of them: a further call
    // would read on into whatever follows the image. A short row throws and is not counted, so the
    // message gives the number of complete rows.
    void read(std::uint8_t* ink) override {
        if (input_.read(ink, row_) != row_) {
            throw fileFailure(input_.name(), "truncated after row " + std::to_string(rowsRead_) +
                                                 " of " + std::to_string(height_));
        }
        // The last byte of a row may hold bits past the width, 6 of them at width 10, and a file
        // may set them to anything.
        clearPadding(ink, width_);
        ++rowsRead_;
    }

  private:
    // Returns -1 at the end of the input, which is neither a digit, white space nor "#", so the
    // loops in number() end there.
    int next() {
        unsigned char c = 0;
        return input_.read(&c, 1) == 1 ? c : -1;
    }

    // A decimal number after white space and comments, and the one white-space
    // character that follows it.
    std::uint32_t number(const char* what) {
        int c = next();
        // For "P4", a newline, a comment line and "10 2", the newline and the comment are passed
        // over here, and c ends as the "1" of 10.
        while (c == '#' || std::isspace(c)) {
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != -1) c = next();
            }
            c = next();
        }
        if (!std::isdigit(c))
            throw fileFailure(input_.name(), std::string("PBM header: no ") + what);
        std::uint64_t value = 0;
        while (std::isdigit(c)) {
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            // Tested after every digit, so value is at most kMaxDimension before it is multiplied
            // by 10: the 64-bit sum cannot overflow, and the result fits the 32-bit return.
            if (value > kMaxDimension)
                throw fileFailure(input_.name(), std::string("PBM header: ") + what + " too large");
            c = next();
        }
        // The character after the digits is already consumed and no more white space may be
        // skipped: after the height comes the first row, whose bytes may look like spaces or
        // newlines. Input ending right after the digits is refused.
        if (!std::isspace(c) && c != '#')
            throw fileFailure(input_.name(), std::string("PBM header: bad ") + what);
        if (c == '#') {
            while (c != '\n' && c != -1) c = next();
        }
        return static_cast<std::uint32_t>(value);
    }

    InputFile& input_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::size_t row_ = 0;
    std::uint32_t rowsRead_ = 0;
};

class PbmWriter : public RowWriter {
  public:
    PbmWriter(OutputFile& output, std::uint32_t width, std::uint32_t height)
        : output_(output), width_(width) {
        // A single newline follows the height, as number() expects; a second would be taken for
        // the first byte of the first row.
        if (std::fprintf(output_.stream(), "P4\n%" PRIu32 " %" PRIu32 "\n", width, height) < 0)
            output_.throwWriteError(errno);
    }

    void write(const std::uint8_t* ink) override { output_.write({ink, rowBytes(width_)}); }

    // Nothing is held back between rows, so there is nothing to complete. The output still needs
    // its commit().
    void finish() override {}

  private:
    OutputFile& output_;
    std::uint32_t width_;
};

}  // namespace

// The header is read at once, so a bad one throws here and not at the first row.
std::unique_ptr<RowReader> openPbmReader(InputFile& input) {
    return std::make_unique<PbmReader>(input);
}

std::unique_ptr<RowWriter> openPbmWriter(OutputFile& output, std::uint32_t width,
                                         std::uint32_t height) {
    return std::make_unique<PbmWriter>(output, width, height);
}

}  // namespace quibcli
