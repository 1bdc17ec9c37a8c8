/*
 * Puts four codecs for black and white pages behind one pair of functions: encode turns a Page
 * into file bytes, and decode turns those bytes back into packed rows. Everything runs in memory,
 * with small callbacks standing in for file access where a library wants it. Decoders also get the
 * Page, from which most take the expected size. Each Codec names the rows of the Page that its
 * decoder should reproduce, because the formats differ in whether a 1 bit is black or white;
 * samePixels then compares the two.
 */
#include "codecs.hpp"

// jbig.h declares C functions without extern "C".
extern "C" {
#include <jbig.h>
}
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <span>

namespace quib::bench {

namespace {

// For the codecs in which a 1 bit is black: G4 as written here, and JBIG1.
const Bytes& blackRows(const Page& page) {
    return page.black;
}
const Bytes& whiteRows(const Page& page) {
    return page.white.bits;
}

// ---- ours: the public API, on memory ----

bool quibEncode(const Page& page, Bytes& file) {
    // The encoder is given the white rows with the API's default options, so the result shows what
    // a plain caller of the library gets.
    return quib::encode(page.white, quib::EncodeOptions{}, file).ok();
}

bool quibDecode(const Bytes& file, const Page&, Bytes& rows) {
    quib::Bitmap image;
    if (!quib::decode(std::span<const std::uint8_t>(file), image).ok()) return false;
    // Takes over the decoded buffer without a copy. On failure rows is left as it was.
    rows.swap(image.bits);
    return true;
}

// ---- G4 TIFF through libtiff, one strip, over a file in memory ----

struct MemoryFile {
    Bytes* out = nullptr;  // writing
    const Bytes* in = nullptr;
    toff_t position = 0;
    std::size_t size() const { return out != nullptr ? out->size() : in->size(); }
};

// Works in both modes, so bytes already written can be read back. At or past the end it returns 0.
tmsize_t memRead(thandle_t h, void* buffer, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    const std::size_t size = f->size();
    if (f->position >= size || n <= 0) return 0;
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), size - f->position);
    const std::uint8_t* data = f->out != nullptr ? f->out->data() : f->in->data();
    std::memcpy(buffer, data + f->position, take);
    f->position += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t memWrite(thandle_t h, void* buffer, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->out == nullptr || n < 0) return -1;
    const auto count = static_cast<std::size_t>(n);
    // Grows only when the write passes the end. With 8 bytes, position 4 and a count of 8 the size
    // becomes 12; a write inside the data overwrites in place. A gap left by a seek past the end
    // is filled with zeros.
    if (f->out->size() < f->position + count) f->out->resize(f->position + count);
    std::memcpy(f->out->data() + f->position, buffer, count);
    f->position += count;
    return n;
}

toff_t memSeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->position : f->size();
    // toff_t is unsigned, so a negative offset arrives as a huge value and the sum wraps to the
    // right place: size 100 from the end with -10 gives 90.
    f->position = base + offset;
    return f->position;
}

int memClose(thandle_t) {
    return 0;
}

toff_t memSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->size();
}

// Reading maps the file, so libtiff decodes straight from our memory.
int memMap(thandle_t h, void** base, toff_t* size) {
    auto* f = static_cast<MemoryFile*>(h);
    // Returning 0 while writing tells libtiff that there is no mapping, and it uses the read
    // callback instead.
    if (f->in == nullptr) return 0;
    *base = const_cast<std::uint8_t*>(f->in->data());
    *size = f->in->size();
    return 1;
}

// The mapping is the caller's own buffer, so there is nothing to release.
void memUnmap(thandle_t, void*, toff_t) {}

// The TIFF keeps the address of file, which must live until TIFFClose.
TIFF* openMemory(MemoryFile& file, const char* mode) {
    return TIFFClientOpen("memory", mode, &file, memRead, memWrite, memSeek, memClose, memSize,
                          memMap, memUnmap);
}

bool g4Encode(const Page& page, Bytes& out) {
    out.clear();
    MemoryFile file;
    file.out = &out;
    TIFF* tif = openMemory(file, "w");
    if (tif == nullptr) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Here 0 is white, which matches the black rows handed over below.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // One strip holds the whole page, so a single call for strip 0 writes all of it.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
    const auto size = static_cast<tmsize_t>(page.black.size());
    // libtiff does not write into the rows it is given to encode.
    const bool ok =
        TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(page.black.data()), size) == size;
    // Closing writes the TIFF directory, so out is a complete file only after this line.
    TIFFClose(tif);
    return ok;
}

bool g4Decode(const Bytes& in, const Page& page, Bytes& rows) {
    MemoryFile file;
    file.in = &in;
    TIFF* tif = openMemory(file, "r");
    if (tif == nullptr) return false;
    rows.resize(page.black.size());
    const auto size = static_cast<tmsize_t>(rows.size());
    // Rows is sized from the page, and a strip that yields fewer bytes than that is a failure.
    const bool ok = TIFFReadEncodedStrip(tif, 0, rows.data(), size) == size;
    TIFFClose(tif);
    return ok;
}

// ---- JBIG1 through JBIG-KIT, its default options ----

void appendBytes(unsigned char* start, std::size_t len, void* context) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), start, start + len);
}

bool jbigEncode(const Page& page, Bytes& out) {
    out.clear();
    // With one resolution layer JBIG-KIT only reads the plane.
    unsigned char* plane = const_cast<std::uint8_t*>(page.black.data());
    jbg_enc_state state;
    jbg_enc_init(&state, page.width, page.height, 1, &plane, appendBytes, &out);
    jbg_enc_out(&state);
    jbg_enc_free(&state);
    // jbg_enc_out returns nothing, so empty output is the only sign of failure.
    return !out.empty();
}

bool jbigDecode(const Bytes& in, const Page& page, Bytes& rows) {
    jbg_dec_state state;
    jbg_dec_init(&state);
    jbg_dec_maxsize(&state, page.width, page.height);
    std::size_t used = 0;
    const int result = jbg_dec_in(&state, const_cast<std::uint8_t*>(in.data()), in.size(), &used);
    // All the input is given in one call, so a request for more data means that the file is cut
    // short and counts as a failure too.
    bool ok = result == JBG_EOK && jbg_dec_getwidth(&state) == page.width &&
              jbg_dec_getheight(&state) == page.height;
    if (ok) {
        // Rows of the plane are (width + 7) / 8 bytes, as ours.
        const unsigned char* image = jbg_dec_getimage(&state, 0);
        // The image belongs to the decoder state and has to be copied before jbg_dec_free.
        rows.assign(image, image + jbg_dec_getsize(&state));
    }
    jbg_dec_free(&state);
    return ok;
}

// ---- 1-bit grey PNG through libpng, its default filter and level ----

struct PngReader {
    const Bytes* in;
    std::size_t position;
};

void pngRead(png_structp png, png_bytep data, png_size_t length) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    // png_error does not return: it jumps to the setjmp in pngDecode, so the copy below is not
    // reached.
    if (r->position + length > r->in->size()) png_error(png, "read past the end");
    std::memcpy(data, r->in->data() + r->position, length);
    r->position += length;
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed although it does nothing, because without it libpng would use its default flush, which
// treats the I/O pointer as a FILE.
void pngFlush(png_structp) {}

// Row pointers are set up before setjmp, so that a longjmp leaves no object
// with a destructor behind.
bool pngEncode(const Page& page, Bytes& out) {
    out.clear();
    std::vector<png_bytep> rowPointers(page.height);
    for (std::uint32_t y = 0; y < page.height; ++y) {
        rowPointers[y] = const_cast<png_bytep>(page.white.row(y));
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // A null info skips setjmp through the short circuit, and the destroy call accepts it. Later
    // errors in libpng jump back here with a non-zero value, so both failures share one cleanup.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_IHDR(png, info, page.width, page.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rowPointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool pngDecode(const Bytes& in, const Page& page, Bytes& rows) {
    rows.resize(page.white.bits.size());
    std::vector<png_bytep> rowPointers(page.height);
    // The rows are decoded straight into the result, spaced by the page's stride.
    for (std::uint32_t y = 0; y < page.height; ++y) rowPointers[y] = rows.data() + y * page.stride;
    PngReader reader{&in, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, pngRead);
    png_read_info(png, info);
    // The buffers were sized for the page, so a file of another size or format has to be refused
    // before png_read_image writes into them.
    if (png_get_image_width(png, info) != page.width ||
        png_get_image_height(png, info) != page.height || png_get_bit_depth(png, info) != 1 ||
        png_get_color_type(png, info) != PNG_COLOR_TYPE_GRAY) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_read_image(png, rowPointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

// The last entry must match the polarity of the decoder beside it, or a correct decode would
// compare as different.
const Codec kQuib{"quib", quibEncode, quibDecode, whiteRows};
const Codec kG4{"G4", g4Encode, g4Decode, blackRows};
const Codec kJbig1{"JBIG1", jbigEncode, jbigDecode, blackRows};
const Codec kPng{"PNG", pngEncode, pngDecode, whiteRows};

// Compares pixels only: bits after the width in a row's last byte may differ.
bool samePixels(const Page& page, const Bytes& rows, const Bytes& want) {
    if (rows.size() != want.size()) return false;
    // For width 10 the shift gives 0x3FC0 and the cast keeps 0xC0, the two pixels in the last
    // byte. For width 16 all eight bits count.
    const auto last =
        static_cast<std::uint8_t>(page.width % 8 == 0 ? 0xFF : 0xFF00 >> (page.width % 8));
    for (std::uint32_t y = 0; y < page.height; ++y) {
        const std::uint8_t* a = rows.data() + y * page.stride;
        const std::uint8_t* b = want.data() + y * page.stride;
        if (std::memcmp(a, b, page.stride - 1) != 0) return false;
        if (((a[page.stride - 1] ^ b[page.stride - 1]) & last) != 0) return false;
    }
    return true;
}

std::string libraryVersions() {
    std::string tiff = TIFFGetVersion();
    // libtiff's version text has several lines, of which only the first is kept; without a line
    // break the whole text stays.
    tiff = tiff.substr(0, tiff.find('\n'));
    return "quib " + std::string(quib::version()) + ", " + tiff + ", JBIG-KIT " + JBG_VERSION +
           ", libpng " + png_get_libpng_ver(nullptr);
}

}  // namespace quib::bench
