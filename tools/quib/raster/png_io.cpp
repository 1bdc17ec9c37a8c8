/*
 * Reads PNG images as rows of ink and writes ink as 1-bit PNGs, both through libpng. The reader
 * either maps 1-bit pixels straight to ink or has libpng reduce everything else to grey, with or
 * without alpha, which a Binarizer turns into ink. An automatic threshold costs a first decoding
 * of the whole image to count its levels, and an interlaced image is assembled in memory before
 * its first row is given. Reader and writer each own a PngErrors that libpng's callbacks fill in,
 * and their fail() turns it into a Failure after the jump back. Both need open() before any row.
 */
#include "raster/png_io.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <string>
#include <vector>

#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "files/output_file.hpp"

namespace quib::cli {

namespace {

// libpng reports errors by longjmp to the setjmp of the call in progress. Each
// libpng call goes through guarded(), whose lambdas hold nothing with a
// destructor, so that the jump skips no C++ clean-up.
struct PngErrors {
    // The first error's text; later ones do not replace it.
    std::string message;
    bool endOfData = false;  // the input ended
    // 0 means no write error, so a failed write must store something else.
    int writeErrno = 0;      // the output could not be written
    InputFile* input = nullptr;
    std::FILE* stream = nullptr;  // read instead of input when set
    OutputFile* output = nullptr;
};

// The same PngErrors serves as libpng's error pointer and as its I/O pointer.
PngErrors& errorsOf(png_structp png) {
    return *static_cast<PngErrors*>(png_get_error_ptr(png));
}

// Keeping the first message matters to readFromInput, which stores a Failure's full text and then
// raises "read error". The jump is required, as libpng does not allow an error handler to return.
extern "C" void onPngError(png_structp png, png_const_charp message) {
    PngErrors& errors = errorsOf(png);
    if (errors.message.empty()) errors.message = message;
    png_longjmp(png, 1);
}

// Warnings are dropped, where libpng's default handler would print them to stderr.
extern "C" void onPngWarning(png_structp, png_const_charp) {}

// False means that libpng jumped back here with an error. The jump target lives in this call's
// frame, so it is good only while call() runs. Callers copy members into plain locals first, so
// that the lambdas capture simple values.
template <class Call>
bool guarded(png_structp png, Call&& call) {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    call();
    return true;
}

extern "C" void readFromInput(png_structp png, png_bytep data, png_size_t length) {
    auto* errors = static_cast<PngErrors*>(png_get_io_ptr(png));
    // A C++ exception must not pass through libpng's C frames, so a Failure is reduced to its text
    // here. The flag puts png_error after the handler has ended, as a jump out of a catch block
    // would skip the exception's clean-up.
    bool failed = false;
    std::size_t got = 0;
    try {
        if (errors->stream != nullptr) {
            got = std::fread(data, 1, length, errors->stream);
            if (got < length && std::ferror(errors->stream))
                throw fileFailure(errors->input->name(),
                                  "cannot read: " + errnoText(errno != 0 ? errno : EIO));
        } else {
            got = errors->input->read(data, length);
        }
    } catch (const Failure& failure) {
        errors->message = failure.what();
        failed = true;
    }
    if (failed) png_error(png, "read error");
    // libpng asks for exactly the bytes it needs, so a short read is the end of the input. The
    // flag makes fail() say "truncated" instead of "damaged".
    if (got < length) {
        errors->endOfData = true;
        png_error(png, "unexpected end of data");
    }
}

extern "C" void writeToOutput(png_structp png, png_bytep data, png_size_t length) {
    auto* errors = static_cast<PngErrors*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, errors->output->stream()) != length) {
        // EIO stands in when errno is 0, because fail() takes a zero writeErrno to mean that
        // writing went well.
        errors->writeErrno = errno != 0 ? errno : EIO;
        png_error(png, "write error");
    }
}

// Must be given although it is empty: with a null flush function libpng uses its own, which treats
// the I/O pointer as a FILE.
extern "C" void flushOutput(png_structp) {}

constexpr double kMetresPerInch = 0.0254;

// pHYs counts whole pixels per metre: 300 dpi is stored as 11811, which is
// 299.9994. A value within half a step of a whole number of dots per inch is
// taken as that number.
double dotsPerInch(png_uint_32 perMetre) {
    // For 72 dpi a file holds 2835 per metre, which is 72.009 here; that is within 0.0127 of 72,
    // so 72 is returned.
    const double dpi = perMetre * kMetresPerInch;
    const double whole = std::round(dpi);
    return std::abs(dpi - whole) <= kMetresPerInch / 2 ? whole : dpi;
}

png_uint_32 perMetre(double dpi) {
    // 300 dpi is 11811.02 and is stored as 11811, which dotsPerInch turns back into 300.
    return static_cast<png_uint_32>(std::lround(dpi / kMetresPerInch));
}

std::string describe(int colorType, int bitDepth) {
    const std::string bits = std::to_string(bitDepth) + "-bit";
    // Of PNG's bit depths, 1, 2, 4, 8 and 16, only 8 takes "an".
    const std::string a = bitDepth == 8 ? "an " : "a ";
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
            return a + bits + " greyscale PNG";
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return a + bits + " greyscale PNG with alpha";
        case PNG_COLOR_TYPE_PALETTE:
            return a + bits + " palette PNG";
        case PNG_COLOR_TYPE_RGB:
            return "a colour PNG (" + bits + " RGB)";
        default:
            return "a colour PNG (" + bits + " RGB with alpha)";
    }
}

// Rows come from libpng one by one, or from image_ when the PNG is interlaced. libpng holds the
// address of errors_, so the object has to stay where it is once open() has run.
class PngReader : public RowReader {
  public:
    PngReader(InputFile& input, Threshold threshold) : input_(input), threshold_(threshold) {}

    // Apart from the constructor, so that the destructor frees libpng's
    // structures when it throws. An automatic threshold reads the image
    // twice, from a seekable stream: once to count its levels, then as it is read.
    void open() {
        errors_.input = &input_;
        if (threshold_.kind == Threshold::Kind::otsu) errors_.stream = input_.seekableStream();
        start();
        // Packed pages have no binarizer, so even with an automatic threshold they are decoded
        // once.
        if (!binarizer_ || !binarizer_->counting()) {
            if (interlaced_) readInterlaced();
            return;
        }
        if (interlaced_) {
            readInterlaced();
        } else {
            for (std::uint32_t y = 0; y < height_; ++y) {
                readRow(" after row " + std::to_string(y) + " of " + std::to_string(height_));
                binarizer_->count(levelsOf(row_.data()), width_);
            }
        }
        // The levels of all pixels must be counted before this. The binarizer is then kept through
        // the second start(), which makes a new one only if there is none.
        binarizer_->settle();
        // libpng reads a stream once from front to back, so the second decoding needs new
        // structures. This call also sets both pointers to null, so the destructor frees nothing
        // twice if the next steps throw.
        png_destroy_read_struct(&png_, &info_, nullptr);
        errors_ = {};
        errors_.input = &input_;
        errors_.stream = input_.seekableStream();
        start();
        if (interlaced_) readInterlaced();
    }

    // Reads the header and sets libpng's transformations.
    void start() {
        InputFile& input = input_;
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors_, onPngError, onPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) throw fileFailure(input.name(), "out of memory");
        png_set_read_fn(png_, &errors_, readFromInput);
        // Chunks of text and other data that no page needs are skipped as
        // they are read: libpng would allocate what each one claims (2 GB
        // for a 105-byte file) before reading it.
        static const png_byte kSkipped[] = "tEXt\0zTXt\0iTXt\0sPLT\0pCAL\0sCAL\0eXIf";
        // With no list, the setting covers the chunks libpng does not know; the call after it
        // names known ones to be treated the same way. Both must come before png_read_info, which
        // reads the chunks ahead of the image data.
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
        // Each name takes five bytes with its terminating zero, the last one's being the literal's
        // own: 35 / 5 = 7 names.
        png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkipped,
                                    static_cast<int>(sizeof kSkipped / 5));

        png_structp png = png_;
        png_infop info = info_;
        if (!guarded(png, [png, info] { png_read_info(png, info); })) fail("");
        readResolution();
        width_ = png_get_image_width(png_, info_);
        height_ = png_get_image_height(png_, info_);
        // Checked before any buffer is sized from the width and height.
        checkPageSides(input.name(), "a PNG", width_, height_);
        const int colorType = png_get_color_type(png_, info_);
        const int bitDepth = png_get_bit_depth(png_, info_);
        interlaced_ = png_get_interlace_type(png_, info_) != PNG_INTERLACE_NONE;
        // An interlaced image is held whole, hence a limit that other PNGs do not have. The
        // product is taken in 64 bits: 100000 x 100000 would overflow 32.
        if (interlaced_ && std::uint64_t{width_} * height_ > kPngLargestInterlaced) {
            throw fileFailure(input.name(), "an interlaced PNG of " + std::to_string(width_) +
                                                " x " + std::to_string(height_) +
                                                " pixels; interlaced PNGs of up to " +
                                                std::to_string(kPngLargestInterlaced / 1000000) +
                                                " megapixels are read");
        }

        // In 1-bit greyscale 0 is black and 1 is white, so ink is the opposite of the pixel and no
        // threshold is needed.
        if (bitDepth == 1 && colorType == PNG_COLOR_TYPE_GRAY) {
            mode_ = Mode::packed;
            inkOf_[0] = 1;
            inkOf_[1] = 0;
        } else if (bitDepth == 1 && colorType == PNG_COLOR_TYPE_PALETTE && greyPalette()) {
            mode_ = Mode::packed;
        } else {
            // The transformations below leave one grey sample a pixel, followed by an alpha sample
            // if there is transparency; levelsOf relies on that.
            mode_ = Mode::levels;
            if (!binarizer_)
                binarizer_.emplace(threshold_, input.name(), describe(colorType, bitDepth));
            // Without a threshold 16-bit samples stay whole, so that only 0
            // and 65535 count as black and white.
            deep_ = bitDepth == 16 && threshold_.kind == Threshold::Kind::bilevel;
            // With a threshold, 8 bits are enough, so libpng drops the low byte of each sample.
            const bool strip = bitDepth == 16 && !deep_;
            const bool hasTrns = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
            if (!guarded(png, [png, colorType, bitDepth, hasTrns, strip] {
                    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
                    // Widens samples to a byte and scales them, so that 15 of a 4-bit image
                    // becomes 255.
                    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
                        png_set_expand_gray_1_2_4_to_8(png);
                    // A transparent colour or palette entry becomes an alpha sample, which
                    // levelsOf can blend like any other.
                    if (hasTrns) png_set_tRNS_to_alpha(png);
                    if (strip) png_set_strip_16(png);
                    // Palette images have this bit in their colour type too, so they are turned to
                    // grey after their expansion to RGB. The 1 asks for no warning or error on
                    // coloured pixels, and -1 takes libpng's default weights.
                    if ((colorType & PNG_COLOR_MASK_COLOR) != 0)
                        png_set_rgb_to_gray_fixed(png, 1, -1, -1);
                }))
                fail("");
        }
        if (interlaced_) {
            // Makes libpng run all seven passes over full-width rows; it has to be set before
            // png_read_update_info.
            if (!guarded(png, [png] { png_set_interlace_handling(png); })) fail("");
        }
        if (!guarded(png, [png, info] { png_read_update_info(png, info); })) fail("");
        // Channels and row size are asked for after the update, when they describe the transformed
        // rows and not those in the file.
        channels_ = png_get_channels(png_, info_);
        row_.resize(png_get_rowbytes(png_, info_));
        levels_.resize(mode_ == Mode::levels ? width_ : 0);
        rowsRead_ = 0;
    }

    // Also runs when open() throws, since the object is complete by then; null pointers are
    // accepted.
    ~PngReader() override { png_destroy_read_struct(&png_, &info_, nullptr); }

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    Resolution resolution() const override { return resolution_; }

    // To be called at most height() times; nothing here stops at the last row of image_.
    void read(std::uint8_t* ink) override {
        if (interlaced_) {
            const std::size_t stride = rowBytes(width_);
            std::copy_n(image_.data() + stride * rowsRead_, stride, ink);
        } else {
            // rowsRead_ still counts the finished rows here, so a failure in the sixth row reads
            // "after row 5".
            readRow(" after row " + std::to_string(rowsRead_) + " of " + std::to_string(height_));
            toInk(row_.data(), ink, rowsRead_);
        }
        ++rowsRead_;
    }

  private:
    // In packed mode pixels stay one bit each and go through inkOf_; in levels mode each pixel
    // becomes a grey level for the binarizer.
    enum class Mode { packed, levels };

    void readRow(const std::string& where) {
        png_structp png = png_;
        png_bytep row = row_.data();
        if (!guarded(png, [png, row] { png_read_row(png, row, nullptr); })) fail(where);
    }

    void toInk(const std::uint8_t* pixels, std::uint8_t* ink, std::uint32_t y) {
        if (mode_ == Mode::packed) {
            mapPacked(pixels, ink);
        } else {
            binarizer_->toInk(levelsOf(pixels), ink, width_, y);
        }
    }

    // The passes of an interlaced image each give some pixels of some rows:
    // the image is kept whole as ink, a bit a pixel, and each pass's pixels
    // go into it as they come. While an automatic threshold counts, each
    // pass's pixels are counted instead.
    void readInterlaced() {
        const bool counting = binarizer_ && binarizer_->counting();
        const std::size_t stride = rowBytes(width_);
        // All bits start at 0, and the masks below never reach past the width, so the padding of
        // each row stays clear.
        image_.assign(counting ? 0 : stride * height_, 0);
        std::vector<std::uint8_t> ink(stride), columns(stride);
        png_structp png = png_;
        png_bytep row = row_.data();
        for (int pass = 0; pass < 7; ++pass) {
            std::fill(columns.begin(), columns.end(), 0);
            // The mask of the columns this pass supplies. Pass 0 starts at column 0 in steps of 8,
            // giving 0x80 in each full byte; pass 3 starts at column 2 in steps of 4, giving 0x22.
            for (std::uint32_t x = PNG_PASS_START_COL(pass); x < width_;
                 x += PNG_PASS_COL_OFFSET(pass))
                columns[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            for (std::uint32_t y = 0; y < height_; ++y) {
                // libpng expects a call for each row in each pass, even for rows the pass has no
                // pixels in, so the row is read before it can be skipped.
                if (!guarded(png, [png, row] { png_read_row(png, row, nullptr); })) {
                    fail(" in interlace pass " + std::to_string(pass + 1) + " of 7, row " +
                         std::to_string(y));
                }
                if (!PNG_ROW_IN_INTERLACE_PASS(y, pass)) continue;
                if (counting) {
                    // Start and step limit the count to this pass's own pixels, so each pixel of
                    // the image is counted once over the seven passes.
                    binarizer_->count(levelsOf(row), width_, PNG_PASS_START_COL(pass),
                                      PNG_PASS_COL_OFFSET(pass));
                    continue;
                }
                toInk(row, ink.data(), y);
                std::uint8_t* out = image_.data() + stride * y;
                // Takes the pass's columns from the new ink and keeps the rest from earlier
                // passes: with out 0x80, columns 0x08 and ink 0x0F the result is 0x88.
                for (std::size_t i = 0; i < stride; ++i)
                    out[i] =
                        static_cast<std::uint8_t>((out[i] & ~columns[i]) | (ink[i] & columns[i]));
            }
        }
    }

    [[noreturn]] void fail(const std::string& where) {
        // Tested first, since the end of the input also leaves a libpng message that would read as
        // damage. An empty where means the header; otherwise it starts with its own space.
        if (errors_.endOfData) {
            throw fileFailure(input_.name(), "truncated" + (where.empty() ? " header" : where));
        }
        // The text of a Failure caught in readFromInput already names the input and goes on
        // unchanged.
        if (errors_.message.rfind(input_.name() + ": ", 0) == 0) throw Failure(errors_.message);
        throw fileFailure(input_.name(), "damaged PNG" + where + ": " + errors_.message);
    }

    void readResolution() {
        png_uint_32 x = 0, y = 0;
        int unit = PNG_RESOLUTION_UNKNOWN;
        // Without a pHYs chunk, or when it gives just a pixel shape with no unit, the resolution
        // keeps its default value.
        if (png_get_pHYs(png_, info_, &x, &y, &unit) == 0 || unit != PNG_RESOLUTION_METER) return;
        resolution_ = {dotsPerInch(x), dotsPerInch(y)};
    }

    // A 1-bit palette of grey entries maps each entry to black or white.
    bool greyPalette() {
        png_colorp palette = nullptr;
        int count = 0;
        png_get_PLTE(png_, info_, &palette, &count);
        for (int i = 0; i < 2; ++i) {
            // A palette may have a single entry; a pixel value without an entry counts as ink.
            if (i >= count) {
                inkOf_[i] = 1;
                continue;
            }
            const png_color c = palette[i];
            if (c.red != c.green || c.green != c.blue) return false;
            // Levels below the limit are ink. With 128, greys 64 and 192 give ink 1 and 0; with a
            // fixed level of 200 both are ink, and mapPacked fills the whole row.
            inkOf_[i] = c.red < (threshold_.kind == Threshold::Kind::fixed ? threshold_.level : 128)
                            ? 1
                            : 0;
        }
        return true;
    }

    void mapPacked(const std::uint8_t* bits, std::uint8_t* ink) const {
        const std::size_t n = rowBytes(width_);
        // 0 black and 1 white: ink is the inverted row. The loop below handles the other cases, a
        // plain copy for 0 white and 1 black, or one value throughout when both entries fall on
        // the same side.
        if (inkOf_[0] == 1 && inkOf_[1] == 0) {
            invertRow(bits, ink, width_);
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            ink[i] = inkOf_[0] == inkOf_[1] ? static_cast<std::uint8_t>(inkOf_[0] != 0 ? 0xFF : 0)
                                            : bits[i];
        }
        // Filled or copied bytes can have bits set beyond the width.
        clearPadding(ink, width_);
    }

    // The grey level of each pixel, the row itself when it is one 8-bit
    // sample a pixel; 16-bit ones (without a threshold) are 0 or 255 only at
    // 0 or 65535.
    const std::uint8_t* levelsOf(const std::uint8_t* pixels) {
        // The result is either the caller's row or levels_, which the next call overwrites, so it
        // should be used at once.
        if (channels_ == 1 && !deep_) return pixels;
        const auto sample = [this, pixels](std::size_t i) -> std::int64_t {
            // PNG stores 16-bit samples with the high byte first.
            return deep_ ? (pixels[2 * i] << 8) | pixels[2 * i + 1] : pixels[i];
        };
        const std::int64_t top = deep_ ? 65535 : 255;
        for (std::uint32_t x = 0; x < width_; ++x) {
            std::int64_t level = sample(std::size_t{x} * channels_);
            if (channels_ == 2) {
                // Transparent pixels show the white page under them.
                const std::int64_t alpha = sample(std::size_t{x} * channels_ + 1);
                // Blends with white and rounds to the nearest: level 100 with alpha 128 gives
                // (12800 + 32385 + 127) / 255 = 177, and alpha 0 gives 255. For 16-bit samples the
                // sum goes beyond 32 bits, hence the int64_t.
                level = (level * alpha + top * (top - alpha) + top / 2) / top;
            }
            // 128 stands for any grey between the two ends. Even 65534 becomes 128, where dropping
            // its low byte would have made it white.
            if (deep_) level = level == 0 ? 0 : level == 65535 ? 255 : 128;
            levels_[x] = static_cast<std::uint8_t>(level);
        }
        return levels_.data();
    }

    InputFile& input_;
    Threshold threshold_;
    std::optional<Binarizer> binarizer_;  // levels mode
    std::vector<std::uint8_t> levels_;
    bool deep_ = false;  // levels mode: 16-bit samples
    Resolution resolution_;
    PngErrors errors_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    bool interlaced_ = false;
    Mode mode_ = Mode::packed;
    int inkOf_[2] = {1, 0};  // packed mode: the ink of pixel value 0 and 1
    // Samples a pixel after libpng's transformations; 2 means grey with alpha.
    unsigned channels_ = 1;
    std::vector<std::uint8_t> row_;
    // The whole page as ink, filled for interlaced images and empty while levels are counted.
    std::vector<std::uint8_t> image_;
    std::uint32_t rowsRead_ = 0;
};

// open() writes everything up to the image data, write() takes the rows from the top down, and
// finish() must follow the last one to close the PNG.
class PngWriter : public RowWriter {
  public:
    PngWriter(OutputFile& output, std::uint32_t width, std::uint32_t height, bool whiteFirst,
              bool grey, Resolution resolution)
        : output_(output),
          width_(width),
          height_(height),
          whiteFirst_(whiteFirst),
          grey_(grey),
          resolution_(resolution),
          row_(rowBytes(width)) {}

    void open() {
        OutputFile& output = output_;
        const std::uint32_t width = width_;
        const std::uint32_t height = height_;
        const bool whiteFirst = whiteFirst_;
        const bool grey = grey_;
        // 0 stands for no resolution, and then no pHYs chunk is written.
        const png_uint_32 xPerMetre = resolution_.known() ? perMetre(resolution_.x) : 0;
        const png_uint_32 yPerMetre = resolution_.known() ? perMetre(resolution_.y) : 0;
        errors_.output = &output;
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors_, onPngError, onPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) throw fileFailure(output.name(), "out of memory");
        png_set_write_fn(png_, &errors_, writeToOutput, flushOutput);
        // Greyscale and a black-first palette both have pixel value 0 black.
        invert_ = grey || !whiteFirst;
        png_structp png = png_;
        png_infop info = info_;
        // Size, palette and resolution must all be set before png_write_info, which writes them
        // out.
        if (!guarded(png, [png, info, width, height, whiteFirst, grey, xPerMetre, yPerMetre] {
                png_set_IHDR(png, info, width, height, 1,
                             grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE,
                             PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                             PNG_FILTER_TYPE_DEFAULT);
                if (!grey) {
                    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
                    // With white first, pixel value 1 is black, the same as ink, so write() can
                    // copy rows unchanged.
                    if (whiteFirst) std::swap(palette[0], palette[1]);
                    png_set_PLTE(png, info, palette, 2);
                }
                if (xPerMetre != 0)
                    png_set_pHYs(png, info, xPerMetre, yPerMetre, PNG_RESOLUTION_METER);
                png_write_info(png, info);
            }))
            fail();
    }

    ~PngWriter() override { png_destroy_write_struct(&png_, &info_); }

    // The caller's row is left alone: libpng gets the copy in row_, inverted when pixel value 0 is
    // black.
    void write(const std::uint8_t* ink) override {
        if (invert_) {
            invertRow(ink, row_.data(), width_);
        } else {
            std::copy(ink, ink + row_.size(), row_.begin());
        }
        png_structp png = png_;
        png_bytep row = row_.data();
        if (!guarded(png, [png, row] { png_write_row(png, row); })) fail();
    }

    void finish() override {
        png_structp png = png_;
        // Writes the closing chunk; the null info pointer means that no further text or time
        // chunks go with it.
        if (!guarded(png, [png] { png_write_end(png, nullptr); })) fail();
    }

  private:
    [[noreturn]] void fail() {
        // A failed write is reported through the output with its errno, ahead of libpng's plain
        // "write error".
        if (errors_.writeErrno != 0) output_.throwWriteError(errors_.writeErrno);
        throw fileFailure(output_.name(), "cannot write PNG: " + errors_.message);
    }

    OutputFile& output_;
    std::uint32_t width_;
    std::uint32_t height_;
    bool whiteFirst_;
    bool grey_;
    Resolution resolution_;
    PngErrors errors_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    bool invert_ = true;
    std::vector<std::uint8_t> row_;
};

}  // namespace

std::unique_ptr<RowReader> openPngReader(InputFile& input, Threshold threshold) {
    auto reader = std::make_unique<PngReader>(input, threshold);
    // The unique_ptr already owns the reader, so a throw from here still runs its destructor.
    reader->open();
    return reader;
}

std::unique_ptr<RowWriter> openPngWriter(OutputFile& output, std::uint32_t width,
                                         std::uint32_t height, bool whiteFirst, bool grey,
                                         Resolution resolution) {
    auto writer = std::make_unique<PngWriter>(output, width, height, whiteFirst, grey, resolution);
    // The PNG's header goes to the output here, so a write error can come before the first row.
    writer->open();
    return writer;
}

}  // namespace quib::cli
