/*
 * Turns TIFF pages into rows of packed 1-bit ink and rows of ink into 1-bit TIFFs, through
 * libtiff. For reading, one TiffSource holds the handle, libtiff's reports and, for a TIFF in
 * memory, its bytes; each TiffReader moves that shared handle to its page, so only the reader made
 * last may be read. A 1-bit row is mapped straight to ink, while a deeper one becomes 8-bit grey
 * levels that a Binarizer turns to ink. For writing, TiffWriter takes rows and TiffDocumentWriter
 * takes coded Group 4 pages; both end in TiffOutput, whose finish completes the output.
 */
#include "raster/tiff_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "files/output_file.hpp"
#include "quib/quib.hpp"

namespace quib::cli {

// One libtiff handle on a file or on memory, shared by the readers of its pages.
struct TiffSource {
    std::string name;
    std::string kind = "TIFF";
    TiffErrors errors;
    TiffMemory memory;
    // Declared after errors and memory so that it is destroyed before them: the open handle refers
    // to both.
    TiffHandle tiff;
    std::uint32_t pages = 0;

    // The cause is the fax decoder's warning, or else libtiff's first error.
    [[noreturn]] void fail(const std::string& where) const {
        const std::string& cause = errors.damage.empty() ? errors.message : errors.damage;
        throw fileFailure(name, "damaged " + kind + where + (cause.empty() ? "" : ": " + cause));
    }
};

namespace {

// The weights of libpng's RGB to grey, so that a colour page comes out the
// same from TIFF as from PNG.
int luma(int red, int green, int blue) {
    // The weights add up to 32768, so the shift by 15 divides by their sum and 16384 rounds to
    // nearest: white (255, 255, 255) stays 255 and pure red gives 54. Three 16-bit values of 65535
    // come to 2147467264, which still fits a 32-bit int.
    return (6968 * red + 23434 * green + 2366 * blue + 16384) >> 15;
}

std::string bitsText(std::uint16_t bits) {
    return (bits == 8 ? "an " : "a ") + std::to_string(bits) + "-bit";
}

// Reads one page from the top down. The constructor does all the checks and sizes the buffers, so
// a page that cannot be read fails there, before a row is asked for.
class TiffReader : public RowReader {
  public:
    TiffReader(std::shared_ptr<TiffSource> source, std::uint32_t index, Threshold threshold)
        : source_(std::move(source)), tiff_(source_->tiff.get()), threshold_(threshold) {
        // Reports left by an earlier page would otherwise be named as the cause of a failure on
        // this one.
        source_->errors = {};
        // Pages read in turn step to the next directory; TIFFSetDirectory
        // would walk the chain from the first.
        const bool next = TIFFCurrentDirectory(tiff_) + 1u == index;
        // After page 0, index 1 takes the short step. Reading the same page again, or going back,
        // takes TIFFSetDirectory. Either call returns 0 when there is no such directory.
        if ((next ? TIFFReadDirectory(tiff_)
                  : TIFFSetDirectory(tiff_, static_cast<tdir_t>(index))) == 0)
            source_->fail("");
        std::uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
        photometric_ = PHOTOMETRIC_MINISWHITE;  // without the tag, what a fax reader takes
        // A tag that is absent leaves the variable as it was, so a page without its sides goes to
        // checkPageSides as 0.
        TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width_);
        TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height_);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_BITSPERSAMPLE, &bits_);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_SAMPLESPERPIXEL, &samples_);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tiff_, TIFFTAG_PHOTOMETRIC, &photometric_);
        // Comes before any buffer is sized from the width and height.
        checkPageSides(source_->name, "a " + source_->kind + " page", width_, height_);
        if (TIFFIsCODECConfigured(compression) == 0) {
            // libtiff can know a scheme by name without being built to decode it; a scheme it does
            // not know is given by its number.
            const TIFFCodec* codec = TIFFFindCODEC(compression);
            throw fileFailure(source_->name, "TIFF compression " +
                                                 (codec != nullptr ? std::string(codec->name)
                                                                   : std::to_string(compression)) +
                                                 " is not one this libtiff decodes");
        }
        readResolution();
        // The JPEG codec is asked to convert to RGB itself, and the page is then treated as RGB.
        // This must precede the size queries below, because the colour mode changes how large
        // libtiff says a row or a tile is. Any other YCbCr page keeps its photometric value and is
        // refused by chooseLevels.
        if (photometric_ == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG &&
            TIFFSetField(tiff_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 0)
            photometric_ = PHOTOMETRIC_RGB;
        if (bits_ == 1 && samples_ == 1) {
            mapBilevel();
        } else {
            chooseLevels(planar);
        }
        tiled_ = TIFFIsTiled(tiff_) != 0;
        // Bytes of one packed row, rounded up: 10 pixels of 1 bit take 2 bytes, and 10 pixels of
        // 8-bit RGB take 30.
        const std::size_t rawRow = (static_cast<std::size_t>(width_) * bits_ * samples_ + 7) / 8;
        if (tiled_) {
            TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &tileWidth_);
            TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &tileLength_);
            // Must run before the two resizes below, which trust the tile sizes, and before
            // readRaw divides by tileLength_.
            checkTiles(rawRow);
            tile_.resize(static_cast<std::size_t>(TIFFTileSize64(tiff_)));
            band_.resize(rawRow * tileLength_);
        } else {
            // libtiff fills a scanline of its own size while the code here reads rawRow bytes, so
            // the buffer holds the larger of the two.
            row_.resize(
                std::max<std::size_t>(static_cast<std::size_t>(TIFFScanlineSize(tiff_)), rawRow));
        }
        // What libtiff said of the directory is not damage of the rows.
        source_->errors = {};
        // Comes last, because it decodes the whole page and so needs the buffers, the tile sizes
        // and an empty error record.
        if (binarizer_ && binarizer_->counting()) countLevels();
    }

    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    Resolution resolution() const override { return resolution_; }

    // Gives the next row, so call it at most height() times. For a 1-bit page, ink must have room
    // for rowBytes(width()) bytes.
    void read(std::uint8_t* ink) override {
        const std::uint8_t* raw = readRaw();
        // Testing the bits alone is enough: a page of 1-bit samples with more than one sample a
        // pixel was refused by chooseLevels, so binarizer_ is set whenever this is false.
        if (bits_ == 1) {
            bilevelRow(raw, ink);
        } else {
            binarizer_->toInk(levelsOf(raw), ink, width_, rowsRead_);
        }
        // Advanced only after the row succeeds, since readRaw, the binarizer and the failure
        // message all take the current row from it.
        ++rowsRead_;
    }

  private:
    enum class Colour { grey, palette, rgb };

    // The row rowsRead_ as libtiff decodes it.
    const std::uint8_t* readRaw() {
        const std::uint8_t* raw = nullptr;
        if (tiled_) {
            // With tiles 16 rows long, row 35 is row 3 of the band that was loaded at row 32.
            const std::uint32_t inBand = rowsRead_ % tileLength_;
            if (inBand == 0) readBand();
            // The band's size divided by the tile length gives back the bytes of one row.
            raw = band_.data() + band_.size() / tileLength_ * inBand;
        } else {
            if (TIFFReadScanline(tiff_, row_.data(), rowsRead_, 0) < 0) failAtRow();
            raw = row_.data();
        }
        // libtiff decodes what it can past damage and says so only in a
        // report: any report while reading rows is damage.
        if (!source_->errors.damage.empty() || !source_->errors.message.empty()) failAtRow();
        return raw;
    }

    // The counting pass of an automatic threshold; libtiff decodes the
    // page's strips or tiles again from the first when the page is read.
    void countLevels() {
        // The member itself is the loop counter because readRaw takes its row from there, and a
        // failure in this pass then names the right row.
        for (rowsRead_ = 0; rowsRead_ < height_; ++rowsRead_) {
            binarizer_->count(levelsOf(readRaw()), width_);
        }
        binarizer_->settle();
        // Back to the first row for the real reading; for tiles, row 0 also makes readRaw load the
        // first band again.
        rowsRead_ = 0;
    }

    // Brings the resolution to pixels per inch: 100 per centimetre becomes 254.
    void readResolution() {
        float x = 0, y = 0;
        std::uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff_, TIFFTAG_RESOLUTIONUNIT, &unit);
        // With either value missing, or with no absolute unit, the numbers give at most a pixel
        // shape, so resolution_ keeps its default.
        if (TIFFGetField(tiff_, TIFFTAG_XRESOLUTION, &x) == 0 ||
            TIFFGetField(tiff_, TIFFTAG_YRESOLUTION, &y) == 0 || unit == RESUNIT_NONE)
            return;
        const double perInch = unit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        resolution_ = {x * perInch, y * perInch};
    }

    // Fills inkOf_, where 1 is black, from the photometric tag.
    void mapBilevel() {
        switch (photometric_) {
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
                // The three arrays belong to libtiff's directory: they are not freed here and are
                // used before the handle moves on.
                if (TIFFGetField(tiff_, TIFFTAG_COLORMAP, &red, &green, &blue) == 0)
                    source_->fail("");
                // Palette entries are 16-bit, so 32768 is the middle: an entry of 0 is ink and one
                // of 65535 is paper. Both entries may fall on the same side, which bilevelRow
                // handles.
                for (int i = 0; i < 2; ++i)
                    inkOf_[i] = luma(red[i], green[i], blue[i]) < 32768 ? 1 : 0;
                break;
            }
            default:
                throw fileFailure(source_->name, "a TIFF of photometric interpretation " +
                                                     std::to_string(photometric_) +
                                                     ", not a bi-level one");
        }
    }

    // Greyscale, palette and RGB pages, of 8 or 16 bits, with or without alpha.
    void chooseLevels(std::uint16_t planar) {
        // Stays empty for a kind of page that cannot be read, which the test below relies on;
        // otherwise it describes the page to the binarizer.
        std::string what;
        std::uint16_t colourSamples = 1;
        if (photometric_ == PHOTOMETRIC_MINISBLACK || photometric_ == PHOTOMETRIC_MINISWHITE) {
            colour_ = Colour::grey;
            what = bitsText(bits_) + " greyscale TIFF";
        } else if (photometric_ == PHOTOMETRIC_PALETTE && bits_ == 8) {
            // Only 8-bit indexes are taken, which matches the 256 entries of paletteLevels_.
            colour_ = Colour::palette;
            what = "an 8-bit palette TIFF";
        } else if (photometric_ == PHOTOMETRIC_RGB) {
            colour_ = Colour::rgb;
            colourSamples = 3;
            what = "a colour TIFF (" + std::to_string(bits_) + "-bit RGB)";
        }
        // Samples must be interleaved, with at most one beyond the colour: 1 or 2 for grey and
        // palette, 3 or 4 for RGB.
        const bool readable = !what.empty() && (bits_ == 8 || bits_ == 16) &&
                              planar == PLANARCONFIG_CONTIG && samples_ >= colourSamples &&
                              samples_ <= colourSamples + 1;
        if (!readable) {
            throw fileFailure(source_->name,
                              "a TIFF of " + std::to_string(samples_) + " sample" +
                                  (samples_ == 1 ? "" : "s") + " of " + std::to_string(bits_) +
                                  " bits per pixel; read are 1-bit TIFF, and 8- or 16-bit "
                                  "greyscale, palette or RGB with --threshold");
        }
        if (samples_ > colourSamples) {
            std::uint16_t extras = 0;
            std::uint16_t* types = nullptr;
            // An extra sample not declared as alpha leaves alpha_ false; levelsOf then steps over
            // it, since it advances by samples_.
            if (TIFFGetField(tiff_, TIFFTAG_EXTRASAMPLES, &extras, &types) != 0 && extras > 0) {
                alpha_ = types[0] == EXTRASAMPLE_ASSOCALPHA || types[0] == EXTRASAMPLE_UNASSALPHA;
                associatedAlpha_ = types[0] == EXTRASAMPLE_ASSOCALPHA;
            }
            if (alpha_) what += " with alpha";
        }
        // Has to follow the alpha test, so that the description is complete when it is handed
        // over.
        binarizer_.emplace(threshold_, source_->name, what);
        levels_.resize(width_);
        if (colour_ == Colour::palette) {
            std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (TIFFGetField(tiff_, TIFFTAG_COLORMAP, &red, &green, &blue) == 0) source_->fail("");
            // Computed once for the page, so each pixel needs only a lookup. The shift brings
            // 16-bit luma to 8 bits: 65535 gives 255 and 32768 gives 128.
            for (int i = 0; i < 256; ++i)
                paletteLevels_[i] = static_cast<std::uint8_t>(luma(red[i], green[i], blue[i]) >> 8);
        }
    }

    // Maps eight pixels at a time, which works because a packed row of samples has the same layout
    // as a row of ink.
    void bilevelRow(const std::uint8_t* bits, std::uint8_t* ink) const {
        const std::size_t n = rowBytes(width_);
        for (std::size_t i = 0; i < n; ++i) {
            // When both sample values map to the same ink, the row is solid whatever its bits are.
            // Otherwise the bits are copied or inverted as a whole.
            ink[i] = inkOf_[0] == inkOf_[1]
                         ? static_cast<std::uint8_t>(inkOf_[0] != 0 ? 0xFF : 0)
                         : static_cast<std::uint8_t>(inkOf_[1] != 0 ? bits[i] : ~bits[i]);
        }
        // Inverting and filling work on whole bytes, so in a row of 10 pixels the 6 spare bits of
        // the second byte can be set by now.
        clearPadding(ink, width_);
    }

    // The sample's level. Without a threshold a 16-bit sample is black or
    // white only at 0 or 65535, and any other is a grey between.
    int sample(const std::uint8_t* raw, std::size_t index) const {
        if (bits_ == 8) return raw[index];
        std::uint16_t wide = 0;
        // libtiff has already put the sample in the machine's byte order; the copy avoids reading
        // bytes through a 16-bit pointer.
        std::memcpy(&wide, raw + 2 * index, 2);
        // The plain shift below would turn 1 into 0 and 65534 into 255, and so pass a near-black
        // or near-white off as pure.
        if (threshold_.kind == Threshold::Kind::bilevel)
            return wide == 0 ? 0 : wide == 65535 ? 255 : 128;
        return wide >> 8;
    }

    // The grey level of each pixel: the row itself when it is one 8-bit
    // min-is-black sample a pixel.
    const std::uint8_t* levelsOf(const std::uint8_t* raw) {
        if (colour_ == Colour::grey && bits_ == 8 && samples_ == 1 &&
            photometric_ == PHOTOMETRIC_MINISBLACK)
            return raw;
        // Alpha comes straight after the colour samples: index 3 in RGB, index 1 after a grey or a
        // palette sample.
        const std::size_t alphaAt = colour_ == Colour::rgb ? 3 : 1;
        for (std::uint32_t x = 0; x < width_; ++x) {
            const std::size_t at = static_cast<std::size_t>(x) * samples_;
            int level = 0;
            switch (colour_) {
                case Colour::grey:
                    level = sample(raw, at);
                    // Inverted here, before the alpha step, which takes 255 as white.
                    if (photometric_ == PHOTOMETRIC_MINISWHITE) level = 255 - level;
                    break;
                case Colour::palette:
                    level = paletteLevels_[raw[at]];
                    break;
                case Colour::rgb:
                    level = luma(sample(raw, at), sample(raw, at + 1), sample(raw, at + 2));
                    break;
            }
            if (alpha_) {
                // Transparent pixels show the white page under them.
                const int alpha = sample(raw, at + alphaAt);
                // Associated alpha means the colour is already multiplied by alpha, so only the
                // white share is added. A level of 100 at alpha 128 gives (12800 + 32385 + 127) /
                // 255 = 177; stored multiplied, as 50, it gives 50 + 127 = 177. The min caps a
                // colour larger than its alpha allows.
                level = associatedAlpha_ ? std::min(255, level + 255 - alpha)
                                         : (level * alpha + 255 * (255 - alpha) + 127) / 255;
            }
            levels_[x] = static_cast<std::uint8_t>(level);
        }
        return levels_.data();
    }

    // Tiles of bytes across, their row of tiles within kTiffLargestTileRow.
    void checkTiles(std::size_t rawRow) const {
        const auto damaged = [this](const std::string& why) {
            throw fileFailure(source_->name, "damaged " + source_->kind + ": " + why);
        };
        // Checked first, since the band size below and readRaw's division need sides that are not
        // zero.
        if (tileWidth_ == 0 || tileLength_ == 0)
            damaged("tiles of " + std::to_string(tileWidth_) + " x " + std::to_string(tileLength_) +
                    " pixels");
        // In a 1-bit page, this makes each tile start on a byte boundary, so readBand can copy
        // bytes without shifting.
        if (tileWidth_ % 8 != 0)
            damaged("a tile width of " + std::to_string(tileWidth_) +
                    " pixels, not a multiple of 8");
        const std::uint64_t tile = TIFFTileSize64(tiff_);
        // The size band_ will have. A tile wider than the image can be larger than the band, so
        // the limit is put to both.
        const std::uint64_t row = std::uint64_t{rawRow} * tileLength_;
        if (tile == 0 || std::max(tile, row) > kTiffLargestTileRow) {
            // The size in the message is rounded up, so that one byte over 16 MB reads as 17 MB
            // and not as the limit itself.
            throw fileFailure(source_->name,
                              "a tiled TIFF of " + std::to_string(tileWidth_) + " x " +
                                  std::to_string(tileLength_) + " tiles, " +
                                  std::to_string((std::max(tile, row) + (1u << 20) - 1) >> 20) +
                                  " MB a row of tiles; rows of tiles of up to " +
                                  std::to_string(kTiffLargestTileRow >> 20) + " MB are read");
        }
    }

    // The tiles across the image for the rows from rowsRead_ on.
    void readBand() {
        const std::size_t rawRow = band_.size() / tileLength_;
        const std::size_t tileRow = static_cast<std::size_t>(TIFFTileRowSize(tiff_));
        for (std::uint32_t x = 0; x < width_; x += tileWidth_) {
            // libtiff finds the tile from a pixel inside it, so x and the row are passed, not a
            // tile number.
            if (TIFFReadTile(tiff_, tile_.data(), x, rowsRead_, 0, 0) < 0) failAtRow();
            const std::size_t offset = static_cast<std::size_t>(x) * bits_ * samples_ / 8;
            // The last tile may reach past the right edge. For an 8-bit grey page 600 wide with
            // tiles of 256, the third starts at byte 512 and only 88 of its 256 bytes are copied.
            const std::size_t take = std::min(tileRow, rawRow - offset);
            // Copies the full tile length even in the last band, where the rows below the image
            // have room but are not read.
            for (std::uint32_t r = 0; r < tileLength_; ++r) {
                std::memcpy(band_.data() + rawRow * r + offset, tile_.data() + tileRow * r, take);
            }
        }
    }

    // The row given is the number of rows finished before the failure. Damage in any tile of a
    // band is reported at the band's first row.
    [[noreturn]] void failAtRow() const {
        source_->fail(" after row " + std::to_string(rowsRead_) + " of " + std::to_string(height_));
    }

    // Shared with TiffPages, so a reader can outlive the pages object it came from.
    std::shared_ptr<TiffSource> source_;
    // Borrowed from source_, which closes it.
    TIFF* tiff_;
    Threshold threshold_;
    std::optional<Binarizer> binarizer_;  // pages of more than one bit a pixel
    std::vector<std::uint8_t> levels_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint16_t bits_ = 1;
    std::uint16_t samples_ = 1;
    std::uint16_t photometric_ = PHOTOMETRIC_MINISWHITE;
    Resolution resolution_;
    int inkOf_[2] = {0, 1};  // 1-bit: the ink of sample value 0 and 1
    Colour colour_ = Colour::grey;
    bool alpha_ = false;
    bool associatedAlpha_ = false;
    std::uint8_t paletteLevels_[256] = {};
    bool tiled_ = false;
    std::uint32_t tileWidth_ = 0;
    std::uint32_t tileLength_ = 0;
    // Holds the current row of a page in strips; a tiled page uses tile_ and band_ instead.
    std::vector<std::uint8_t> row_;
    std::vector<std::uint8_t> tile_;
    std::vector<std::uint8_t> band_;
    // Rows finished so far, and so also the index of the next row.
    std::uint32_t rowsRead_ = 0;
};

}  // namespace

// A handle that writes an output: its temporary directly, or an anonymous
// spool file copied to it at the end when it is written in place, since
// libtiff seeks in what it writes.
class TiffOutput {
  public:
    explicit TiffOutput(OutputFile& output) : output_(output) {
        int fd = -1;
        if (output_.inPlace()) {
            // The system deletes a tmpfile once it is closed, so nothing is left behind if the
            // writing is abandoned.
            spool_ = std::tmpfile();
            if (spool_ == nullptr)
                throw fileFailure(output_.name(), "cannot make a spool file: " + errnoText(errno));
            fd = ::fileno(spool_);
        } else {
            fd = ::fileno(output_.stream());
        }
        // Clears any earlier value, since fail reads errno to tell a system error from one of
        // libtiff's.
        errno = 0;
        tiff_ = openTiffOnFd(fd, output_.name(), "w", errors_);
        if (!tiff_) fail();
    }

    // Closes the handle before the spool; left to the members' own destruction, it would close
    // after this body. Nothing is copied here, so without finish an output written in place
    // receives no bytes from the spool.
    ~TiffOutput() {
        tiff_.reset();
        if (spool_ != nullptr) std::fclose(spool_);
    }

    TIFF* tiff() const { return tiff_.get(); }

    void finish() {
        errno = 0;
        // TIFFClose returns no result, so the pending data is flushed first, where a failure can
        // still be seen.
        if (TIFFFlush(tiff_.get()) == 0) fail();
        // The spool is complete only once libtiff has closed its handle. After this, tiff() is
        // null and no more rows can be written.
        tiff_.reset();
        if (spool_ == nullptr) return;
        // The handle's duplicate descriptor shares its file position with the spool, which libtiff
        // left wherever it last worked.
        std::rewind(spool_);
        std::uint8_t chunk[65536];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, spool_)) != 0) output_.write({chunk, got});
        // A read of 0 bytes means either the end or an error; without this test a short copy would
        // pass as a whole one.
        if (std::ferror(spool_))
            throw fileFailure(output_.name(), "cannot read the spool file: " + errnoText(errno));
    }

    // Call with errno cleared before the failed libtiff call: a failed write
    // (a full disk) leaves it set, and libtiff's message would not say why.
    [[noreturn]] void fail() const {
        if (errno != 0 && errno != EINVAL) output_.throwWriteError(errno);
        throw fileFailure(
            output_.name(),
            "cannot write TIFF" + (errors_.message.empty() ? "" : ": " + errors_.message));
    }

  private:
    OutputFile& output_;
    TiffErrors errors_;
    TiffHandle tiff_;
    std::FILE* spool_ = nullptr;
};

namespace {

// Writes one page from rows given from the top down, and sets the tags before the first of them.
class TiffWriter : public RowWriter {
  public:
    TiffWriter(OutputFile& output, std::uint32_t width, std::uint32_t height,
               TiffCompression compression, Resolution resolution)
        : output_(output), width_(width), row_(rowBytes(width)) {
        std::uint16_t scheme = COMPRESSION_CCITTFAX4;
        switch (compression) {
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
        // libtiff holds a strip's coded bytes until the strip ends. Group 4
        // codes each strip afresh, so its strips are as long as that memory
        // allows: a page up to 2 megabytes unpacked is one strip, as fax
        // readers like it. The other schemes take strips of about 8 KB, as
        // libtiff proposes.
        constexpr std::uint64_t kStripBits = 16u << 20;
        // A Group 4 page 2480 pixels wide could have 16777216 / 2480 = 6765 rows a strip, so one
        // of 3508 rows is a single strip; at 20000 wide a strip takes 838 rows. The inner max
        // calls avoid a division by zero, and keep the upper bound of clamp from falling below its
        // lower bound of 1 when the height is 0.
        const std::uint32_t rowsPerStrip =
            scheme != COMPRESSION_CCITTFAX4 ? TIFFDefaultStripSize(output_.tiff(), 0)
                                            : static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
                                                  kStripBits / std::max<std::uint32_t>(width, 1), 1,
                                                  std::max<std::uint32_t>(height, 1)));
        errno = 0;
        if (!setBilevelTags(output_.tiff(), width, height, scheme, rowsPerStrip, resolution))
            output_.fail();
    }

    void write(const std::uint8_t* ink) override {
        // Min-is-white: ink as it is. libtiff may scribble on the row it is given.
        std::memcpy(row_.data(), ink, row_.size());
        errno = 0;
        if (TIFFWriteScanline(output_.tiff(), row_.data(), rowsWritten_, 0) < 0) output_.fail();
        ++rowsWritten_;
    }

    void finish() override { output_.finish(); }

  private:
    TiffOutput output_;
    std::uint32_t width_;
    std::vector<std::uint8_t> row_;
    std::uint32_t rowsWritten_ = 0;
};

}  // namespace

std::uint32_t TiffPages::count() const {
    return source_->pages;
}

// The index is not checked here: one past the last page makes the reader's constructor throw a
// damaged file failure.
std::unique_ptr<RowReader> TiffPages::page(std::uint32_t index, Threshold threshold) const {
    return std::make_unique<TiffReader>(source_, index, threshold);
}

TiffPages openTiffPages(InputFile& input) {
    auto source = std::make_shared<TiffSource>();
    source->name = input.name();
    std::FILE* stream = input.seekableStream();
    // The handle keeps a reference to source->errors, which stays valid because the source lives
    // on the heap and is not moved. In the mode, "m" turns off memory mapping of the file.
    source->tiff = openTiffOnFd(::fileno(stream), input.name(), "rm", source->errors);
    if (!source->tiff) source->fail("");
    // Counting follows the chain of directories through the file, so it is done once and kept.
    source->pages = TIFFNumberOfDirectories(source->tiff.get());
    return TiffPages(std::move(source));
}

TiffPages openTiffPagesInMemory(TiffMemory memory, const std::string& name,
                                const std::string& kind) {
    auto source = std::make_shared<TiffSource>();
    source->name = name;
    source->kind = kind;
    // Moved into the source before the handle is opened, because the handle works on this copy for
    // as long as it lives.
    source->memory = std::move(memory);
    source->tiff = openTiffInMemory(source->memory, name, "rm", source->errors);
    if (!source->tiff) source->fail("");
    source->pages = TIFFNumberOfDirectories(source->tiff.get());
    return TiffPages(std::move(source));
}

std::unique_ptr<RowWriter> openTiffWriter(OutputFile& output, std::uint32_t width,
                                          std::uint32_t height, TiffCompression compression,
                                          Resolution resolution) {
    return std::make_unique<TiffWriter>(output, width, height, compression, resolution);
}

TiffDocumentWriter::TiffDocumentWriter(OutputFile& output)
    : output_(std::make_unique<TiffOutput>(output)) {}

// Defined here, where TiffOutput is a complete type, as the unique_ptr needs to destroy it.
TiffDocumentWriter::~TiffDocumentWriter() = default;

void TiffDocumentWriter::add(const G4Page& page) {
    TIFF* tiff = output_->tiff();
    errno = 0;
    // The order matters: tags, then data, then the directory that ends the page and leaves an
    // empty one for the next add. Rows per strip equal the page height, so all the coded bytes go
    // into strip 0 and are stored without being coded again.
    const bool ok = setBilevelTags(tiff, page.width, page.height, COMPRESSION_CCITTFAX4,
                                   page.height, page.resolution) &&
                    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) != 0 &&
                    TIFFWriteRawStrip(tiff, 0, const_cast<std::uint8_t*>(page.data.data()),
                                      static_cast<tmsize_t>(page.data.size())) >= 0 &&
                    TIFFWriteDirectory(tiff) != 0;
    if (!ok) output_->fail();
}

void TiffDocumentWriter::finish() {
    output_->finish();
}

// Stops at the first tag libtiff refuses. Set the tags before any image data is written, since
// libtiff does not allow the layout to change after that.
bool setBilevelTags(TIFF* tiff, std::uint32_t width, std::uint32_t height,
                    std::uint16_t compression, std::uint32_t rowsPerStrip, Resolution resolution) {
    const std::string software = std::string("quib ") + quib::version();
    bool ok =
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width) != 0 &&
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height) != 0 &&
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) != 0 &&
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1) != 0 &&
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) != 0 &&
        TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB) != 0 &&
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 0 &&
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression) != 0 &&
        TIFFSetField(tiff, TIFFTAG_SOFTWARE, software.c_str()) != 0 &&
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, std::max<std::uint32_t>(rowsPerStrip, 1)) != 0;
    // Without a known resolution the tags are left out, so that no made-up value is written.
    if (ok && resolution.known()) {
        ok = TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(resolution.x)) != 0 &&
             TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(resolution.y)) != 0 &&
             TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) != 0;
    }
    return ok;
}

// Replaces the handlers for the whole process.
void silenceLibtiff() {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
}

// 67108864 / 1000 gives 67108. The last argument, 0, keeps a value already in the environment.
// libjpeg reads the variable when it sets up a decoder, so call this before any page is opened.
void limitLibjpeg() {
    // JPEGMEM counts thousands of bytes.
    ::setenv("JPEGMEM", std::to_string(kTiffLargestAllocation / 1000).c_str(), 0);
}

std::string libtiffVersion() {
    // "LIBTIFF, Version 4.5.0\nCopyright ..."
    const std::string text = TIFFGetVersion();
    const std::size_t at = text.find("Version ");
    if (at == std::string::npos) return text.substr(0, text.find('\n'));
    const std::size_t from = at + 8;
    // 8 is the length of "Version ". With no line break, the count is larger than what is left and
    // substr stops at the end of the text.
    return text.substr(from, text.find('\n', from) - from);
}

}  // namespace quib::cli
