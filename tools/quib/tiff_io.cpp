/*
 * Reads one page of a 1-bit TIFF as rows of packed ink and writes such rows as a one-page 1-bit
 * TIFF, through libtiff. openTiffReader and openTiffWriter build an object and then call its open,
 * which does the work that can fail; rows then pass in order from the top, counted by rowsRead_ or
 * rowsWritten_. Both classes get their handle from openHandle, which sends libtiff's errors to a
 * TiffErrors in the object, where fail picks up the cause. A writer's output is complete only
 * after finish.
 */
#include "tiff_io.hpp"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "failure.hpp"
#include "input_file.hpp"
#include "output_file.hpp"
#include "quib/quib.hpp"

namespace quibcli {

namespace {

// The first error libtiff reports on a handle, which is the one that says why.
struct TiffErrors {
    std::string message;
};

// Called by libtiff with the TiffErrors given to openHandle as user.
extern "C" int onTiffError(TIFF*, void* user, const char* module, const char* format,
                           va_list args) {
    auto* errors = static_cast<TiffErrors*>(user);
    // Later reports are dropped, since they tend to follow from the first.
    if (errors->message.empty()) {
        char text[512];
        // Cuts a longer report at 511 characters and always ends the text with a null.
        std::vsnprintf(text, sizeof text, format, args);
        errors->message = text;
        // The module name goes in front only if the text does not already contain it, so it is not
        // said twice.
        if (module != nullptr && *module != '\0' && std::strstr(text, module) == nullptr)
            errors->message = std::string(module) + ": " + text;
    }
    // A result other than 0 tells libtiff the report is dealt with, so it does not go on to the
    // process-wide handler.
    return 1;
}

// Drops warnings, so they neither reach the terminal nor count as the cause of a failure.
extern "C" int onTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Opens a libtiff handle on a duplicate of fd, which libtiff then owns.
TIFF* openHandle(int fd, const std::string& name, const char* mode, TiffErrors& errors) {
    // With its own descriptor, TIFFClose does not close the one under the caller's stream.
    const int own = ::dup(fd);
    if (own < 0) return nullptr;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // libtiff keeps this address for later reports, so errors must outlive the handle and stay
    // where it is.
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &errors);
    TIFF* tiff = TIFFFdOpenExt(own, name.c_str(), mode, options);
    // The options are needed only during the open; the handle has its own copy of the handlers.
    TIFFOpenOptionsFree(options);
    // A failed open leaves the descriptor with the caller, so it is closed here.
    if (tiff == nullptr) ::close(own);
    return tiff;
}

// Reads the chosen page, in strips or tiles, and turns its two sample values into ink. Call open
// before anything else: until then the sides are 0 and there is no handle.
class TiffReader : public RowReader {
  public:
    TiffReader(InputFile& input, std::optional<std::uint32_t> page) : input_(input), page_(page) {}

    // Kept apart from the constructor so that, when it throws, the object already exists and its
    // destructor closes the handle.
    void open() {
        std::FILE* stream = input_.seekableStream();
        tiff_ = openHandle(::fileno(stream), input_.name(), "rm", errors_);
        if (tiff_ == nullptr) fail("");
        const tdir_t pages = TIFFNumberOfDirectories(tiff_);
        // A file of several pages is refused unless one was chosen, rather than quietly reading
        // the first.
        if (!page_ && pages > 1) {
            throw fileFailure(input_.name(), "a TIFF of " + std::to_string(pages) +
                                                 " pages; --page N (1 to " + std::to_string(pages) +
                                                 ") chooses one");
        }
        if (page_) {
            // Pages count from 1 here and directories from 0, so page 3 is directory 2.
            if (*page_ > pages) {
                throw fileFailure(input_.name(), "no page " + std::to_string(*page_) +
                                                     " in a TIFF of " + std::to_string(pages) +
                                                     (pages == 1 ? " page" : " pages"));
            }
            if (TIFFSetDirectory(tiff_, static_cast<tdir_t>(*page_ - 1)) == 0) fail("");
        }
        std::uint16_t bits = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE;
        std::uint16_t compression = COMPRESSION_NONE;
        // An absent tag leaves the variable untouched, so a missing side stays 0.
        TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width_);
        TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height_);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        // Without the tag, take what a fax reader takes.
        TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric);
        // Everything after this relies on one bit a pixel, including the byte arithmetic of read
        // and readBand.
        if (bits != 1 || samples != 1) {
            throw fileFailure(input_.name(), "a TIFF of " + std::to_string(samples) + " sample" +
                                                 (samples == 1 ? "" : "s") + " of " +
                                                 std::to_string(bits) +
                                                 " bits per pixel; only 1-bit TIFF is read");
        }
        if (TIFFIsCODECConfigured(compression) == 0) {
            const TIFFCodec* codec = TIFFFindCODEC(compression);
            throw fileFailure(input_.name(), "TIFF compression " +
                                                 (codec != nullptr ? std::string(codec->name)
                                                                   : std::to_string(compression)) +
                                                 " is not one this libtiff decodes");
        }
        switch (photometric) {
            case PHOTOMETRIC_MINISWHITE:
                inkOf_[0] = 0;
                inkOf_[1] = 1;
                break;
            case PHOTOMETRIC_MINISBLACK:
                inkOf_[0] = 1;
                inkOf_[1] = 0;
                break;
            case PHOTOMETRIC_PALETTE: {
                std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
                // libtiff owns the three arrays, so they are not freed here.
                if (TIFFGetField(tiff_, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) fail("");
                for (int i = 0; i < 2; ++i) {
                    // The weights add up to 1000 and the entries are 16-bit, so 32768 is the
                    // middle. Pure red gives 19594 and becomes ink; pure green gives 38469 and
                    // becomes paper.
                    const long level = (299L * red[i] + 587L * green[i] + 114L * blue[i]) / 1000;
                    inkOf_[i] = level < 32768 ? 1 : 0;
                }
                break;
            }
            default:
                throw fileFailure(input_.name(), "a TIFF of photometric interpretation " +
                                                     std::to_string(photometric) +
                                                     ", not a bi-level one");
        }
        tiled_ = TIFFIsTiled(tiff_) != 0;
        if (tiled_) {
            TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth_);
            TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength_);
            // Zero sides would break the division in read and the loop in readBand; a width that
            // is a multiple of 8 makes each tile start on a whole byte.
            if (tileWidth_ == 0 || tileLength_ == 0 || tileWidth_ % 8 != 0) fail("");
            tile_.resize(static_cast<std::size_t>(TIFFTileSize(tiff_)));
            // Room for one full row of tiles, cut to the width of the image.
            band_.resize(rowBytes(width_) * tileLength_);
        } else {
            // Large enough both for what libtiff writes and for what read takes from it.
            row_.resize(std::max<std::size_t>(static_cast<std::size_t>(TIFFScanlineSize(tiff_)),
                                              rowBytes(width_)));
        }
    }

    ~TiffReader() override {
        if (tiff_ != nullptr) TIFFClose(tiff_);
    }

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }

    // Gives the next row and must not be called more than height() times; ink needs
    // rowBytes(width()) bytes.
    void read(std::uint8_t* ink) override {
        const std::size_t n = rowBytes(width_);
        const std::uint8_t* bits = nullptr;
        if (tiled_) {
            // With tiles 16 rows long, row 35 is row 3 of the band loaded at row 32.
            const std::uint32_t inBand = rowsRead_ % tileLength_;
            if (inBand == 0) readBand();
            bits = band_.data() + n * inBand;
        } else {
            if (TIFFReadScanline(tiff_, row_.data(), rowsRead_, 0) < 0) failAtRow();
            bits = row_.data();
        }
        for (std::size_t i = 0; i < n; ++i) {
            // A palette can map both values to the same ink, which makes the row solid. Otherwise
            // the bits are already ink, or are its inverse.
            ink[i] = inkOf_[0] == inkOf_[1]
                         ? static_cast<std::uint8_t>(inkOf_[0] != 0 ? 0xFF : 0)
                         : static_cast<std::uint8_t>(inkOf_[1] != 0 ? bits[i] : ~bits[i]);
        }
        // Needed after inverting or filling, which also set the spare bits of the last byte.
        clearPadding(ink, width_);
        // Comes last, so that a failure above reports the number of rows finished before it.
        ++rowsRead_;
    }

  private:
    // The tiles across the image for the rows from rowsRead_ on.
    void readBand() {
        const std::size_t n = rowBytes(width_);
        const std::size_t tileRow = tileWidth_ / 8;
        for (std::uint32_t x = 0; x < width_; x += tileWidth_) {
            // The tile is named by a pixel inside it: x, and the first row of the band.
            if (TIFFReadTile(tiff_, tile_.data(), x, rowsRead_, 0, 0) < 0) failAtRow();
            const std::size_t offset = x / 8;
            // The last tile may stick out past the right edge. For a width of 600 a row has 75
            // bytes; with tiles of 256 the third starts at byte 64 and gives 11 of its 32.
            const std::size_t take = std::min(tileRow, n - offset);
            for (std::uint32_t r = 0; r < tileLength_; ++r) {
                std::memcpy(band_.data() + n * r + offset, tile_.data() + tileRow * r, take);
            }
        }
    }

    [[noreturn]] void failAtRow() {
        fail(" after row " + std::to_string(rowsRead_) + " of " + std::to_string(height_));
    }

    [[noreturn]] void fail(const std::string& where) {
        throw fileFailure(
            input_.name(),
            "damaged TIFF" + where + (errors_.message.empty() ? "" : ": " + errors_.message));
    }

    // Held by reference, so the input must outlive the reader.
    InputFile& input_;
    // Counts from 1; empty when no page was chosen.
    std::optional<std::uint32_t> page_;
    TiffErrors errors_;
    TIFF* tiff_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    int inkOf_[2] = {0, 1};  // the ink of sample value 0 and 1
    bool tiled_ = false;
    std::uint32_t tileWidth_ = 0;
    std::uint32_t tileLength_ = 0;
    std::vector<std::uint8_t> row_;
    std::vector<std::uint8_t> tile_;
    std::vector<std::uint8_t> band_;
    std::uint32_t rowsRead_ = 0;
};

// Writes one page. The calls must come in the order open, write for each row, finish.
class TiffWriter : public RowWriter {
  public:
    TiffWriter(OutputFile& output, std::uint32_t width, std::uint32_t height,
               TiffCompression compression)
        : output_(output),
          width_(width),
          height_(height),
          compression_(compression),
          row_(rowBytes(width)) {}

    // libtiff seeks in what it writes: a temporary output is written directly,
    // one written in place goes through an anonymous spool file.
    void open() {
        int fd = -1;
        if (output_.inPlace()) {
            spool_ = std::tmpfile();
            if (spool_ == nullptr)
                throw fileFailure(output_.name(), "cannot make a spool file: " + errnoText(errno));
            fd = ::fileno(spool_);
        } else {
            fd = ::fileno(output_.stream());
        }
        // Cleared so that fail does not blame an older system error.
        errno = 0;
        tiff_ = openHandle(fd, output_.name(), "w", errors_);
        if (tiff_ == nullptr) fail();
        std::uint16_t scheme = COMPRESSION_CCITTFAX4;
        switch (compression_) {
            case TiffCompression::none:
                scheme = COMPRESSION_NONE;
                break;
            case TiffCompression::g4:
                scheme = COMPRESSION_CCITTFAX4;
                break;
            case TiffCompression::lzw:
                scheme = COMPRESSION_LZW;
                break;
            case TiffCompression::deflate:
                scheme = COMPRESSION_ADOBE_DEFLATE;
                break;
        }
        const std::string software = std::string("quib ") + quib::version();
        // The chain stops at the first tag refused, and its order matters: rowsPerStrip is called
        // last because TIFFDefaultStripSize works from the width and sample tags set before it.
        const bool ok = TIFFSetField(tiff_, TIFFTAG_IMAGEWIDTH, width_) != 0 &&
                        TIFFSetField(tiff_, TIFFTAG_IMAGELENGTH, height_) != 0 &&
                        TIFFSetField(tiff_, TIFFTAG_BITSPERSAMPLE, 1) != 0 &&
                        TIFFSetField(tiff_, TIFFTAG_SAMPLESPERPIXEL, 1) != 0 &&
                        TIFFSetField(tiff_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) != 0 &&
                        TIFFSetField(tiff_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) != 0 &&
                        TIFFSetField(tiff_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 0 &&
                        TIFFSetField(tiff_, TIFFTAG_COMPRESSION, scheme) != 0 &&
                        TIFFSetField(tiff_, TIFFTAG_SOFTWARE, software.c_str()) != 0 &&
                        TIFFSetField(tiff_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip()) != 0;
        if (!ok) fail();
    }

    // Also runs after a failure or without finish; the spool is then dropped without being copied
    // to the output.
    ~TiffWriter() override {
        if (tiff_ != nullptr) TIFFClose(tiff_);
        if (spool_ != nullptr) std::fclose(spool_);
    }

    void write(const std::uint8_t* ink) override {
        // Min-is-white: ink as it is. libtiff may scribble on the row it is given.
        std::memcpy(row_.data(), ink, row_.size());
        errno = 0;
        if (TIFFWriteScanline(tiff_, row_.data(), rowsWritten_, 0) < 0) fail();
        ++rowsWritten_;
    }

    void finish() override {
        errno = 0;
        // Flushed separately because TIFFClose returns no result and a failed last write would go
        // unseen.
        if (TIFFFlush(tiff_) == 0) fail();
        TIFFClose(tiff_);
        // Keeps the destructor from closing the handle a second time.
        tiff_ = nullptr;
        if (spool_ != nullptr) {
            // The closed handle shared its file position with the spool, so the copy has to go
            // back to the start.
            std::rewind(spool_);
            std::uint8_t chunk[65536];
            std::size_t got = 0;
            while ((got = std::fread(chunk, 1, sizeof chunk, spool_)) != 0) {
                output_.write({chunk, got});
            }
            // fread returns 0 at the end and on an error alike; only this tells a full copy from a
            // short one.
            if (std::ferror(spool_))
                throw fileFailure(output_.name(),
                                  "cannot read the spool file: " + errnoText(errno));
        }
    }

  private:
    // libtiff holds a strip's coded bytes until the strip ends. Group 4 codes
    // each strip afresh, so its strips are as long as that memory allows: a
    // page up to 2 megabytes unpacked is one strip, as fax readers like it.
    // The other schemes take strips of about 8 KB, as libtiff proposes.
    std::uint32_t rowsPerStrip() const {
        if (compression_ != TiffCompression::g4) return TIFFDefaultStripSize(tiff_, 0);
        constexpr std::uint64_t kStripBits = 16u << 20;
        // At 2480 pixels wide, 16777216 / 2480 allows 6765 rows, so a page of 3508 is one strip.
        // The inner max calls keep a width of 0 from dividing and a height of 0 from putting the
        // upper bound under 1.
        return static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(kStripBits / std::max<std::uint32_t>(width_, 1), 1,
                                      std::max<std::uint32_t>(height_, 1)));
    }

    // Relies on errno having been cleared just before the libtiff call that failed.
    [[noreturn]] void fail() {
        // A failed write (a full disk) leaves errno set; libtiff's message
        // would not say why.
        if (errno != 0 && errno != EINVAL) output_.throwWriteError(errno);
        throw fileFailure(
            output_.name(),
            "cannot write TIFF" + (errors_.message.empty() ? "" : ": " + errors_.message));
    }

    OutputFile& output_;
    std::uint32_t width_;
    std::uint32_t height_;
    TiffCompression compression_;
    TiffErrors errors_;
    TIFF* tiff_ = nullptr;
    // Null when the handle writes straight to the output's own stream.
    std::FILE* spool_ = nullptr;
    std::vector<std::uint8_t> row_;
    std::uint32_t rowsWritten_ = 0;
};

}  // namespace

std::unique_ptr<RowReader> openTiffReader(InputFile& input, std::optional<std::uint32_t> page) {
    auto reader = std::make_unique<TiffReader>(input, page);
    reader->open();
    return reader;
}

std::unique_ptr<RowWriter> openTiffWriter(OutputFile& output, std::uint32_t width,
                                          std::uint32_t height, TiffCompression compression) {
    auto writer = std::make_unique<TiffWriter>(output, width, height, compression);
    writer->open();
    return writer;
}

// Acts on the whole process, while handles from openHandle keep their own handlers.
void silenceLibtiff() {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

std::string libtiffVersion() {
    // "LIBTIFF, Version 4.5.0\nCopyright ..."
    const std::string text = TIFFGetVersion();
    const std::size_t at = text.find("Version ");
    if (at == std::string::npos) return text.substr(0, text.find('\n'));
    const std::size_t from = at + 8;
    // 8 is the length of "Version "; if no line break follows, substr stops at the end of the
    // text.
    return text.substr(from, text.find('\n', from) - from);
}

}  // namespace quibcli
