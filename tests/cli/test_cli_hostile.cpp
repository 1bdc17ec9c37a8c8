// Hostile and damaged inputs through every command that reads them: what a
// file claims is refused before it costs memory (each run under an address
// space cap, its peak resident memory measured), damage is refused with the
// file and the row, nothing is left behind; claims that are true stream in
// bounded memory; and no mutation of a joined PDF splits into a wrong page.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cli_fixture.hpp"

namespace quib::test {
namespace {

// Each run's address space, and the peak resident memory it may reach. The
// tool maps about 80 MB of libraries before it reads a byte.
constexpr std::uint64_t kCapBytes = std::uint64_t{128} << 20;
constexpr long kMostResidentKb = 64 * 1024;

void putLe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void putBe(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::uint32_t getLe(const std::string& in, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)]);
    return value;
}

// A little-endian TIFF of one page: its tags (each a LONG, in order), data at offset 8.
struct Tag {
    std::uint16_t tag;
    std::uint32_t value;
};
std::string tiffFile(const std::vector<Tag>& tags, const std::string& data) {
    std::string out = "II*";
    out += '\0';
    putLe(out, 8 + data.size() + (data.size() % 2), 4);
    out += data;
    if (data.size() % 2 != 0) out += '\0';
    putLe(out, tags.size(), 2);
    for (const Tag& t : tags) {
        putLe(out, t.tag, 2);
        putLe(out, 4, 2);
        putLe(out, 1, 4);
        putLe(out, t.value, 4);
    }
    putLe(out, 0, 4);
    return out;
}
// A 1-bit min-is-white page in one strip, or in one tile of tileWidth x tileLength.
std::vector<Tag> bilevelTags(std::uint32_t width, std::uint32_t height, std::uint32_t compression,
                             const std::string& data, std::uint32_t tileWidth = 0,
                             std::uint32_t tileLength = 0) {
    const auto size = static_cast<std::uint32_t>(data.size());
    std::vector<Tag> tags = {{256, width}, {257, height}, {258, 1}, {259, compression}, {262, 0}};
    if (tileWidth == 0) {
        tags.insert(tags.end(), {{273, 8}, {277, 1}, {278, height}, {279, size}});
    } else {
        tags.insert(tags.end(),
                    {{277, 1}, {322, tileWidth}, {323, tileLength}, {324, 8}, {325, size}});
    }
    return tags;
}
std::string bilevelTiff(std::uint32_t width, std::uint32_t height, std::uint32_t compression,
                        const std::string& data, std::uint32_t tileWidth = 0,
                        std::uint32_t tileLength = 0) {
    return tiffFile(bilevelTags(width, height, compression, data, tileWidth, tileLength), data);
}
// pages pages of 8 x 8, white, uncompressed, every directory naming the same strip.
std::string manyPages(std::uint32_t pages) {
    const std::string strip(8, '\0');
    const std::vector<Tag> tags = bilevelTags(8, 8, 1, strip);
    std::string out = tiffFile(tags, strip);
    const std::size_t first = getLe(out, 4, 4), size = 2 + 12 * tags.size() + 4;
    const std::string directory = out.substr(first, size - 4);
    out.resize(first);
    for (std::uint32_t p = 0; p < pages; ++p) {
        out += directory;
        putLe(out, p + 1 < pages ? out.size() + 4 : 0, 4);
    }
    return out;
}
// The one strip of a little-endian TIFF whose strip tags are LONGs, as libtiff writes them.
std::string stripOf(const std::string& tiff) {
    const std::uint32_t ifd = getLe(tiff, 4, 4);
    std::uint32_t offset = 0, count = 0;
    for (std::uint32_t i = 0; i < getLe(tiff, ifd, 2); ++i) {
        const std::size_t at = ifd + 2 + 12 * i;
        if (getLe(tiff, at, 2) == 273) offset = getLe(tiff, at + 8, 4);
        if (getLe(tiff, at, 2) == 279) count = getLe(tiff, at + 8, 4);
    }
    return tiff.substr(offset, count);
}

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
std::string pngChunk(const std::string& type, const std::string& data) {
    std::string out;
    putBe(out, data.size(), 4);
    out += type + data;
    putBe(out, crc32(type + data), 4);
    return out;
}
// The signature and IHDR of a 1-bit greyscale PNG of width x height.
std::string pngHead(std::uint32_t width, std::uint32_t height, bool interlaced) {
    std::string ihdr;
    putBe(ihdr, width, 4);
    putBe(ihdr, height, 4);
    ihdr += std::string("\x01\x00\x00\x00", 4) + static_cast<char>(interlaced ? 1 : 0);
    return "\x89PNG\r\n\x1A\n" + pngChunk("IHDR", ihdr);
}
// A 1-bit greyscale PNG whose IHDR claims width x height; its IDAT a few zero bytes.
std::string pngClaim(std::uint32_t width, std::uint32_t height, bool interlaced) {
    // zlib: one stored block of 8 zero bytes, Adler-32 of them 0x00080001.
    const std::string idat = std::string("\x78\x01\x01\x08\x00\xF7\xFF", 7) + std::string(8, '\0') +
                             std::string("\x00\x08\x00\x01", 4);
    return pngHead(width, height, interlaced) + pngChunk("IDAT", idat) + pngChunk("IEND", "");
}
// An 8 x 8 PNG cut in a chunk of type that claims 2 GB.
std::string pngChunkClaim(const std::string& type) {
    std::string out = pngHead(8, 8, false);
    putBe(out, 0x7FFFFFF0u, 4);
    return out + type + std::string(64, '\0');
}

// A PDF of the objects given, numbered from 1, the first the catalog.
std::string pdfFile(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t at : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
        out += line;
    }
    return out + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}
// One page of one Group 4 image as join writes it, of the claims given.
std::string g4Pdf(std::uint64_t width, std::uint64_t height, const std::string& data) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    const std::string content = "q 100 0 0 100 0 0 cm /Im0 Do Q\n";
    return pdfFile(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /XObject "
         "<< /Im0 4 0 R >> >> /Contents 5 0 R >>",
         "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
             " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
             "/DecodeParms << /K -1 /Columns " +
             w + " /Rows " + h + " /BlackIs1 false >> /Length " + std::to_string(data.size()) +
             " >>\nstream\n" + data + "\nendstream",
         "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream"});
}

// A page tree of levels Pages nodes above one page: each node names the next
// one fanOut times, the last node the page.
std::string pageTree(int levels, int fanOut) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int level = 0; level < levels; ++level) {
        std::string kids;
        for (int k = 0; k < fanOut; ++k) kids += std::to_string(level + 3) + " 0 R ";
        objects.push_back("<< /Type /Pages /Kids [" + kids + "] >>");
    }
    objects.push_back("<< /Type /Page /Parent " + std::to_string(levels + 1) +
                      " 0 R /MediaBox [0 0 100 100] >>");
    return pdfFile(objects);
}

class CliHostile : public Cli {
  protected:
    // The page as a one-strip Group 4 TIFF that libtiff wrote, and its strip.
    std::string g4Strip() {
        okShell("pnmtotiff -g4 -rowsperstrip 1000 page.pbm > g4.tif");
        const std::string strip = stripOf(readText(at("g4.tif")));
        fs::remove(at("g4.tif"));
        EXPECT_GT(strip.size(), 200u);
        return strip;
    }

#ifdef QUIB_TEST_SANITIZED
    // A sanitized tool starts in about a second: the sizes that show memory
    // staying flat in a release build are cut to what still shows a fault.
    static constexpr int kPages = 2000, kMutations = 40, kKeyMutations = 10;
#else
    static constexpr int kPages = 20000, kMutations = 300, kKeyMutations = 100;
#endif

    // A progressive greyscale JPEG of 64 x 16 from netpbm, its frame header
    // claiming side x side: libjpeg holds a progressive image whole.
    std::string progressiveJpeg(std::uint16_t side) {
        std::string pgm = "P5 64 16 255\n";
        for (int i = 0; i < 64 * 16; ++i) pgm += static_cast<char>(i * 7);
        writeText(at("g.pgm"), pgm);
        okShell("pnmtojpeg --progressive --greyscale g.pgm > g.jpg");
        std::string jpeg = readText(at("g.jpg"));
        fs::remove(at("g.pgm"));
        fs::remove(at("g.jpg"));
        const std::size_t frame = jpeg.find("\xFF\xC2");
        EXPECT_NE(frame, std::string::npos);
        for (const std::size_t at : {frame + 5, frame + 7}) {
            jpeg[at] = static_cast<char>(side >> 8);
            jpeg[at + 1] = static_cast<char>(side & 0xFF);
        }
        return jpeg;
    }

    // Runs the tool under the cap; the peak resident memory in kB goes to rss.
    Result capped(const std::string& arguments, long& rss,
                  [[maybe_unused]] std::uint64_t cap = kCapBytes) {
#ifdef QUIB_TEST_SANITIZED
        // A sanitizer's runtime reserves terabytes of address space: no cap.
        const Result r = quib(arguments);
        rss = 0;
#else
        const Result r =
            shell("/usr/bin/time -q -f %M -o rss.txt prlimit --as=" + std::to_string(cap) +
                  " \"$QUIB\" " + arguments);
        rss = std::atol(readText(at("rss.txt")).c_str());
        fs::remove(at("rss.txt"));
#endif
        return r;
    }
};

// Each claim or damage, through each command that reads it: exit 1, one line
// that names the file and the cause, no output and no temporary left, and
// the memory of a tool that has read a few hundred bytes.
TEST_F(CliHostile, ClaimsAndDamageAreRefusedInBoundedMemory) {
#ifdef QUIB_TEST_SANITIZED
    std::cerr << "CliHostile: a sanitized build has no address space cap; messages only\n";
#endif
    const std::string strip = g4Strip();
    const std::string jpeg = progressiveJpeg(60000);
    // Greyscale, JPEG-compressed, one strip.
    const std::vector<Tag> jpegTags = {
        {256, 60000}, {257, 60000}, {258, 8},
        {259, 7},     {262, 1},     {273, 8},
        {277, 1},     {278, 60000}, {279, static_cast<std::uint32_t>(jpeg.size())}};
    const std::string side = "pages of 1 to 65535 pixels a side are read";
    struct Case {
        const char* file;
        std::string bytes;
        const char* cause;
        const char* second;          // a second part of the cause, or ""
        std::size_t largest = 1000;  // the file's size is below this
        const char* options = "";    // given to every command
        std::uint64_t cap = kCapBytes;
    };
    const Case cases[] = {
        {"tile-bomb.tif", bilevelTiff(65536, 65536, 4, strip.substr(0, 64), 65536, 65536),
         side.c_str(), ""},
        {"tile-row.tif", bilevelTiff(65535, 65535, 4, strip.substr(0, 64), 65520, 65520),
         "rows of tiles of up to 16 MB are read", ""},
        {"tile-width.tif", bilevelTiff(64, 64, 1, std::string(64, '\0'), 12, 16),
         "damaged TIFF: a tile width of 12 pixels, not a multiple of 8", ""},
        {"wide.tif", bilevelTiff(0x80000000u, 1, 1, std::string(64, '\0')),
         "a TIFF page of 2147483648 x 1 pixels", side.c_str()},
        {"g4-wide.tif", bilevelTiff(1000000, 10, 4, strip.substr(0, 64)),
         "a TIFF page of 1000000 x 10 pixels", side.c_str()},
        {"g4-tall.tif", bilevelTiff(203, 0xFFFFFFFFu, 4, strip.substr(0, 64)), "203 x 4294967295",
         side.c_str()},
        {"g4-cut.tif", bilevelTiff(203, 61, 4, strip.substr(0, 100)), "damaged TIFF after row ",
         "Premature EOF"},
        {"interlace-bomb.png", pngClaim(65535, 65535, true),
         "an interlaced PNG of 65535 x 65535 pixels; interlaced PNGs of up to 256 megapixels", ""},
        {"wide.png", pngClaim(1000000, 1000000, true), "a PNG of 1000000 x 1000000", side.c_str()},
        {"wide.pbm", "P4\n2000000000 1\n" + std::string(64, '\0'),
         "a PBM image of 2000000000 x 1 pixels", side.c_str()},
        {"wide.pgm", "P5\n2000000000 1\n255\n" + std::string(64, '\0'),
         "a PGM image of 2000000000 x 1 pixels", side.c_str()},
        {"plain-tall.pbm", "P1\n1 2000000000\n0 1\n", "a PBM image of 1 x 2000000000 pixels",
         side.c_str()},
        {"maxval.pgm", "P5\n4 4\n70000\n" + std::string(32, '\0'),
         "PGM header: maxval 70000; 1 to 65535 are read", ""},
        {"no-maxval.pgm", "P2\n4 4\n0\n0 0 0 0\n", "PGM header: maxval 0; 1 to 65535 are read", ""},
        // 4 GB of samples claimed; the rows end at the first.
        {"short.pgm", "P5\n65535 65535\n65535\n" + std::string(64, '\0'),
         "truncated after row 0 of 65535", ""},
        {"short-plain.pgm", "P2\n65535 65535\n255\n0 255 0\n", "truncated after row 0 of 65535",
         ""},
        {"short-auto.pgm", "P5\n65535 65535\n255\n" + std::string(64, '\0'),
         "truncated after row 0 of 65535", "", 1000, "--threshold auto"},
        {"over.pgm", "P5\n4 1\n100\n\x01\x02\x65\x07",
         "damaged PGM: row 0 has sample 101 over "
         "its maxval 100",
         "", 1000, "--threshold 50"},
        {"letter.pbm", "P1\n3 1\n0 x 1\n", "damaged plain image: row 0 has \"x\"", ""},
        {"no-pages.pdf",
         pdfFile({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}),
         "damaged PDF: it has no pages", ""},
        {"no-page-tree.pdf", pdfFile({"<< /Type /Catalog >>"}), "damaged PDF: it has no pages", ""},
        {"image-bomb.pdf", g4Pdf(4294967295u, 4294967295u, strip.substr(0, 64)),
         "an image of 4294967295 x 4294967295 pixels", side.c_str()},
        {"image-tall.pdf", g4Pdf(203, 4294967295u, strip.substr(0, 64)),
         "an image of 203 x 4294967295", side.c_str()},
        {"g4-cut.pdf", g4Pdf(203, 61, strip.substr(0, 100)), "damaged Group 4 image after row ",
         "Premature EOF"},
        // One page named 200,000 times, which qpdf copies each time (in an
        // object stream, a few kB); a tree deeper than a recursion's stack.
        {"page-twice.pdf", pageTree(1, 200000), "damaged PDF: its page tree names object 3 0 twice",
         "", std::size_t{2} << 20},
        {"deep-tree.pdf", pageTree(50000, 1), "damaged PDF: a page tree deeper than 256 levels", "",
         std::size_t{8} << 20},
        // 7.2 GB of coefficients without a cap.
        {"jpeg-bomb.tif", tiffFile(jpegTags, jpeg),
         "Reading this image would require libjpeg to allocate at least 7201048576 bytes", "", 1000,
         "--threshold 128"},
        // Under the usual cap the allocation fails and libpng skips the chunk.
        {"text-bomb.png", pngChunkClaim("zTXt"), "truncated header", "", 1000, "",
         std::uint64_t{4} << 30},
        {"private-bomb.png", pngChunkClaim("abCd"), "truncated header", "", 1000, "",
         std::uint64_t{4} << 30},
    };
    for (const Case& c : cases) {
        writeText(at(c.file), c.bytes);
        EXPECT_LT(c.bytes.size(), c.largest) << c.file;
        const bool pdf = std::string(c.file).ends_with(".pdf");
        const std::string options = std::string(c.options) + " ";
        std::vector<std::pair<std::string, const char*>> runs = {
            {"split " + options + c.file + " out --to pbm", "out"}};
        if (!pdf) {
            runs.push_back({"encode " + options + c.file + " out.quib", "out.quib"});
            // At 400 dpi a 65535-pixel side fits a PDF page: the claim, not the
            // page size, is what is refused.
            runs.push_back({"join " + options + "--dpi 400 out.pdf " + c.file, "out.pdf"});
            runs.push_back({"convert -j 1 --to pbm " + options + "--out out " + c.file, "out"});
        }
        for (const auto& [arguments, output] : runs) {
            SCOPED_TRACE("quib " + arguments);
            const auto before = listing();
            long rss = 0;
            const Result r = capped(arguments, rss, c.cap);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
            if (!arguments.starts_with("convert")) {
                EXPECT_EQ(lines(r.err), "1") << r.err;
            }
            EXPECT_LT(rss, kMostResidentKb) << r.err;
            if (fs::is_directory(at(output))) {
                EXPECT_EQ(listing(output), std::vector<std::string>{});
                fs::remove_all(at(output));
            }
            EXPECT_FALSE(fs::exists(at(output)));
            EXPECT_EQ(listing(), before) << "a temporary was left";
            fs::remove_all(at(output));
        }
    }
}

// A QUIB file that truly decodes to 65535 x 65535, from 27 bytes, and a TIFF
// of kPages pages: each command reads them a few rows at a time and holds
// nothing a page, so memory stays that of a small page.
TEST_F(CliHostile, TrueClaimsStreamInBoundedMemory) {
    writeTallFile(at("tall.quib"), 65535, 65535);
    writeText(at("many.tif"), manyPages(kPages));
    // At 400 dpi, since at 300 the page would be over a PDF page's 200 inches.
    const char* runs[] = {"encode tall.quib out.quib", "join out.pdf tall.quib --dpi 400",
                          "join out.tif tall.quib", "join out.pdf many.tif"};
    for (const char* arguments : runs) {
        SCOPED_TRACE(std::string("quib ") + arguments);
        long rss = 0;
        const Result r = capped(arguments, rss);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LT(rss, 48 * 1024) << r.err;
        fs::remove(at("out.quib"));
        fs::remove(at("out.pdf"));
        fs::remove(at("out.tif"));
    }
    const Result pages = shell("\"$QUIB\" join out.pdf many.tif && pdfinfo out.pdf");
    EXPECT_NE(pages.out.find("Pages:           " + std::to_string(kPages) + "\n"),
              std::string::npos)
        << pages.err;
}

// Single bytes of a joined PDF changed, kMutations times over, and
// kKeyMutations times the image's digest key and a byte of its data: every
// split that succeeds gives the page it was made of, pixel for pixel.
TEST_F(CliHostile, NoMutationOfAJoinedPdfSplitsIntoAnotherPage) {
    ok("join doc.pdf page.pbm");
    const std::string doc = readText(at("doc.pdf"));
    const std::size_t key = doc.find("/QuibDigest"), data = doc.find("stream\n", key) + 7;
    ASSERT_NE(key, std::string::npos);
    const std::size_t length = std::stoul(doc.substr(doc.find("/Length ", key) + 8));
    std::mt19937 random(21);
    int same = 0, refused = 0;
    for (int i = 0; i < kMutations + kKeyMutations; ++i) {
        std::string mutant = doc;
        const std::size_t where =
            i < kMutations ? random() % mutant.size() : data + random() % length;
        mutant[where] = static_cast<char>(random() % 256);
        if (i >= kMutations) mutant[key + 1 + random() % 10] = '_';
        if (mutant == doc) continue;
        writeText(at("m.pdf"), mutant);
        const Result r = quib("split m.pdf s --to pbm --force");
        if (r.status == 0) {
            SCOPED_TRACE("byte " + std::to_string(where) + " of " + std::to_string(doc.size()));
            expectPage("s/m-0001.pbm");
            ++same;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err.rfind("quib: m.pdf", 0), 0u) << r.err;
            ++refused;
        }
        fs::remove_all(at("s"));
    }
    std::cerr << "CliHostile: of " << kMutations + kKeyMutations << " mutations, " << same
              << " split into the page, " << refused << " refused\n";
}

}  // namespace
}  // namespace quib::test
