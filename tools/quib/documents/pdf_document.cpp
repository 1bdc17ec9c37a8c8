#include "documents/pdf_document.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "documents/grey_profile.hpp"
#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "files/output_file.hpp"
#include "quib/quib.hpp"
#include "raster/pages.hpp"
#include "raster/tiff_io.hpp"

namespace quib::cli {

namespace {

constexpr double kPointsPerInch = 72;
// A page's box is written with this many decimals, so each side is within
// half its last decimal, kBoxRounding points, of its true size.
constexpr int kBoxDecimals = 3;
constexpr double kBoxRounding = [] {
    double half = 0.5;
    for (int i = 0; i < kBoxDecimals; ++i) half /= 10;
    return half;
}();
// The text layer's font: every glyph half an em wide, as the font file's one glyph is.
constexpr int kGlyphWidth = 500;

// A number for a content stream: at most 3 decimals, no trailing zeros.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out == "-0" ? "0" : out;
}

// Text as UTF-16 units, in hex: the text layer's two-byte codes, and the
// document information's strings after their byte order mark.
std::string utf16Hex(const std::u32string& text) {
    std::string hex;
    char unit[8];
    const auto put = [&](std::uint32_t u) {
        std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(u));
        hex += unit;
    };
    for (const char32_t code : text) {
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return hex;
}

std::string utf16Hex(const std::string& utf8) {
    return utf16Hex(codePoints(utf8));
}

// A text string of the document information: UTF-16 with its byte order mark.
std::string pdfText(const std::u32string& text) {
    return "<FEFF" + utf16Hex(text) + ">";
}

// Text for XML: UTF-8, its markup characters escaped.
std::string xmlText(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if (c < 0x80) {
                    out += static_cast<char>(c);
                } else if (c < 0x800) {
                    out += static_cast<char>(0xC0 | c >> 6);
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    out += static_cast<char>(0xE0 | c >> 12);
                    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | c >> 18);
                    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
                    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                }
        }
    }
    return out;
}

// A time in UTC as a PDF date ("D:20261225213657+00'00'") and as XMP's
// ("2026-12-25T21:36:57+00:00"), the same instant.
struct Dates {
    std::string pdf, xmp;
};

Dates datesOf(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (seconds < 0 || seconds > kLatestPdfDate || gmtime_r(&t, &utc) == nullptr)
        throw Failure("internal: a document date outside the years 1970 to 9999");
    char pdf[32], xmp[32];
    std::strftime(pdf, sizeof pdf, "D:%Y%m%d%H%M%S+00'00'", &utc);
    std::strftime(xmp, sizeof xmp, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
    return {pdf, xmp};
}

// The document's text fields, as code points, the same in the document
// information and in XMP.
struct DocumentText {
    std::u32string title, author, subject, keywords, creator, producer;
};

// The XMP packet of a PDF/A-2b document: the document information again,
// property for property, and the part and conformance it claims. No
// padding: nothing edits it in place.
std::string xmpPacket(const DocumentText& text, const Dates& dates) {
    std::string x =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"\"\n"
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
        " xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
        " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">\n"
        "<pdfaid:part>2</pdfaid:part>\n"
        "<pdfaid:conformance>B</pdfaid:conformance>\n"
        "<dc:format>application/pdf</dc:format>\n";
    const auto alternative = [](const char* name, const std::u32string& value) {
        return "<" + std::string(name) + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" +
               xmlText(value) + "</rdf:li></rdf:Alt></" + name + ">\n";
    };
    const auto simple = [](const char* name, const std::string& xml) {
        return "<" + std::string(name) + ">" + xml + "</" + name + ">\n";
    };
    if (!text.title.empty()) x += alternative("dc:title", text.title);
    // One creator, the Author entire, as the document information has it.
    if (!text.author.empty())
        x += "<dc:creator><rdf:Seq><rdf:li>" + xmlText(text.author) +
             "</rdf:li></rdf:Seq></dc:creator>\n";
    if (!text.subject.empty()) x += alternative("dc:description", text.subject);
    if (!text.keywords.empty()) x += simple("pdf:Keywords", xmlText(text.keywords));
    x += simple("pdf:Producer", xmlText(text.producer)) +
         simple("xmp:CreatorTool", xmlText(text.creator)) + simple("xmp:CreateDate", dates.xmp) +
         simple("xmp:ModifyDate", dates.xmp) + simple("xmp:MetadataDate", dates.xmp);
    return x + "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"r\"?>\n";
}

// The sides PDF/A allows a page, in points.
constexpr double kPdfaLeastSide = 3;
constexpr double kPdfaGreatestSide = 14400;

// The key of a page image's digest: the MD5 of its width, height and coded
// data, so that split knows the page that join wrote from another that damage
// to the file (a byte of its data, its /Height) would make of it: Group 4
// data has no check of its own. How the image is shown (/BlackIs1, /Decode)
// is left to edit.
constexpr const char* kDigestKey = "/QuibDigest";
// The catalog's mark of a document whose every image has its digest. Documents
// joined before digests have neither, and split them unchecked as before.
constexpr const char* kDigestsMark = "/QuibDigests";

// The digest of what md5 was given, in hex.
std::string finishedMd5(QPDFCryptoImpl& md5) {
    md5.MD5_finalize();
    QPDFCryptoImpl::MD5_Digest digest;
    md5.MD5_digest(digest);
    std::string hex;
    char two[3];
    for (const unsigned char byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

std::string digestOf(const G4Page& page) {
    const std::shared_ptr<QPDFCryptoImpl> md5 = QPDFCryptoProvider::getImpl();
    md5->MD5_init();
    const std::string geometry =
        std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
    md5->MD5_update(reinterpret_cast<const unsigned char*>(geometry.data()), geometry.size());
    md5->MD5_update(page.data.data(), page.data.size());
    return finishedMd5(*md5);
}

std::size_t utf16Units(const std::string& hex) {
    return hex.size() / 4;
}

// The page's resolution that a MediaBox and an image's width imply. join
// writes the box to a thousandth of a point, which on a small page moves the
// implied resolution by more than a hundredth: every resolution whose box
// rounds the same way is as likely, and a whole one among them is taken.
// Otherwise the resolution is given in hundredths.
double impliedDpi(std::uint32_t pixels, double points) {
    if (points <= 0) return 0;
    const double dpi = pixels * kPointsPerInch / points;
    const double slack = dpi * kBoxRounding / points;
    const double whole = std::round(dpi);
    if (std::abs(dpi - whole) <= slack) return whole;
    return std::round(dpi * 100) / 100;
}

}  // namespace

// The document is written as its pages come, object by object, to a spool
// file, and the byte offsets of its objects to another: memory holds one page,
// however many there are. Objects 1 and 2 (the page tree and the catalog) are
// written last, with the document information and, for PDF/A, the output
// intent and the XMP metadata; the text layer's font comes first, when there
// is one, so that page i is always the same objects and the page tree names
// them all without a list of them.
//
// PDF/A-2b asks nothing more of the rest: the header has its binary comment,
// the trailer its ID (the MD5 of the body, so that the same pages and
// metadata make the same bytes) and no encryption; the images are Group 4 in
// DeviceGray, which the output intent's grey profile defines, without
// Interpolate; the text layer's font is embedded, its one glyph's width the
// font's DW, every code drawn with that glyph (never .notdef), with
// ToUnicode; there is no transparency, annotation, action or JavaScript.
class PdfWriter::Document {
  public:
    Document(const PdfMetadata& metadata, std::vector<std::uint8_t> textFont)
        : metadata_(metadata), md5_(QPDFCryptoProvider::getImpl()) {
        md5_->MD5_init();
        body_ = std::tmpfile();
        offsets_ = std::tmpfile();
        if (body_ == nullptr || offsets_ == nullptr)
            throw Failure("cannot make a spool file for the PDF's pages: " + errnoText(errno));
        put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
        if (!textFont.empty()) writeTextFont(textFont);
        firstPage_ = next_;
    }

    ~Document() {
        std::fclose(body_);
        std::fclose(offsets_);
    }

    void add(const G4Page& page, const std::vector<OcrWord>& words) {
        const double wide = page.width * kPointsPerInch / page.resolution.x;
        const double high = page.height * kPointsPerInch / page.resolution.y;
        if (metadata_.pdfa) checkPdfaSides(std::stod(number(wide)), std::stod(number(high)));
        const std::uint32_t image = next_, contents = next_ + 1;
        // Group 4 (K -1) of ink coded black, which BlackIs1 false shows as black.
        const std::string w = std::to_string(page.width), h = std::to_string(page.height);
        stream(image,
               "/Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                   " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                   "/DecodeParms << /K -1 /Columns " +
                   w + " /Rows " + h + " /BlackIs1 false >> " + kDigestKey + " (" + digestOf(page) +
                   ")",
               page.data.data(), page.data.size());
        std::string content = "q " + number(wide) + " 0 0 " + number(high) + " 0 0 cm /Im0 Do Q\n";
        if (!words.empty()) content += textLayer(words, page, high);
        flateStream(contents, "", content);
        std::string resources = "<< /XObject << /Im0 " + ref(image) + " >>";
        if (!words.empty()) {
            if (font_ == 0) throw Failure("internal: a text layer without a font");
            resources += " /Font << /F0 " + ref(font_) + " >>";
        }
        object(next_, "<< /Type /Page /Parent " + ref(kPageTree) + " /MediaBox [0 0 " +
                          number(wide) + " " + number(high) + "] /Resources " + resources +
                          " >> /Contents " + ref(contents) + " >>");
        ++pages_;
    }

    void write(OutputFile& output) {
        // The page tree, its kids named in pieces as they are written.
        treeAt_ = begin(kPageTree);
        put("<< /Type /Pages /Count " + std::to_string(pages_) + " /Kids [");
        std::string kids;
        for (std::uint64_t i = 0; i < pages_; ++i) {
            kids += ref(static_cast<std::uint32_t>(firstPage_ + kObjectsAPage * i + 2)) + " ";
            if (kids.size() > 4096 || i + 1 == pages_) {
                put(kids);
                kids.clear();
            }
        }
        put("] >>\nendobj\n");
        std::string producer = std::string("quib ") + quib::version() + " (qpdf " + qpdfVersion() +
                               ", libtiff " + libtiffVersion();
        if (font_ != 0) producer += ", Tesseract " + Ocr::version();
        const DocumentText text{codePoints(metadata_.title),
                                codePoints(metadata_.author),
                                codePoints(metadata_.subject),
                                codePoints(metadata_.keywords),
                                codePoints(std::string("quib ") + quib::version()),
                                codePoints(producer + ")")};
        const Dates dates = datesOf(metadata_.created);
        const std::uint32_t info = next_;
        std::string fields;
        const auto field = [&fields](const char* key, const std::u32string& value) {
            if (!value.empty()) fields += std::string(key) + " " + pdfText(value) + " ";
        };
        field("/Title", text.title);
        field("/Author", text.author);
        field("/Subject", text.subject);
        field("/Keywords", text.keywords);
        field("/Creator", text.creator);
        field("/Producer", text.producer);
        object(info, "<< " + fields + "/CreationDate (" + dates.pdf + ") /ModDate (" + dates.pdf +
                         ") >>");
        std::string pdfa;
        if (metadata_.pdfa) {
            const std::uint32_t profile = next_, intent = next_ + 1, xmp = next_ + 2;
            const std::span<const std::uint8_t> icc = greyProfile();
            flateStream(profile, "/N 1", std::string(icc.begin(), icc.end()));
            object(intent,
                   "<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Gray) "
                   "/Info (Gray) /DestOutputProfile " +
                       ref(profile) + " >>");
            // Unfiltered, as PDF/A asks, so that a reader of the file finds it.
            const std::string packet = xmpPacket(text, dates);
            stream(xmp, "/Type /Metadata /Subtype /XML",
                   reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
            pdfa = "/Metadata " + ref(xmp) + " /OutputIntents [" + ref(intent) + "] ";
        }
        catalogAt_ = begin(kCatalog);
        put("<< /Type /Catalog /Pages " + ref(kPageTree) + " " + pdfa + kDigestsMark +
            " true >>\nendobj\n");
        // The cross-reference table: 1 and 2, then the rest in order.
        const long xref = tell();
        const std::string id = finishedMd5(*md5_);
        putRaw("xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n" + entry(treeAt_) +
               entry(catalogAt_));
        if (std::fflush(offsets_) != 0 || std::fseek(offsets_, 0, SEEK_SET) != 0) spoolFailed();
        copy(offsets_, [this](const std::uint8_t* data, std::size_t size) {
            if (std::fwrite(data, 1, size, body_) != size) spoolFailed();
        });
        putRaw("trailer\n<< /Size " + std::to_string(next_) + " /Root " + ref(kCatalog) +
               " /Info " + ref(info) + " /ID [<" + id + "> <" + id + ">] >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n");
        if (std::fflush(body_) != 0 || std::fseek(body_, 0, SEEK_SET) != 0) spoolFailed();
        copy(body_, [&output](const std::uint8_t* data, std::size_t size) {
            output.write({data, size});
        });
    }

  private:
    static constexpr std::uint32_t kPageTree = 1;
    static constexpr std::uint32_t kCatalog = 2;
    static constexpr std::uint32_t kObjectsAPage = 3;

    static std::string ref(std::uint32_t object) { return std::to_string(object) + " 0 R"; }
    static std::string entry(long offset) {
        char line[32];
        std::snprintf(line, sizeof line, "%010ld 00000 n \n", offset);
        return line;
    }

    // A page that PDF/A cannot hold, the sides given in points as the MediaBox has them.
    void checkPdfaSides(double wide, double high) const {
        const auto fits = [](double side) {
            return side >= kPdfaLeastSide && side <= kPdfaGreatestSide;
        };
        if (fits(wide) && fits(high)) return;
        throw Failure("page " + std::to_string(pages_ + 1) + " of the document is " + number(wide) +
                      " x " + number(high) + " points, and PDF/A allows " + number(kPdfaLeastSide) +
                      " to " + number(kPdfaGreatestSide) +
                      " a side (200 inches); without PDF/A the page can be written");
    }

    [[noreturn]] static void spoolFailed() {
        throw Failure("cannot write the PDF's spool file: " + errnoText(errno));
    }

    long tell() const {
        const long at = std::ftell(body_);
        if (at < 0) spoolFailed();
        return at;
    }

    // Bytes of the body, which the document's ID is the digest of.
    void put(const void* data, std::size_t size) {
        md5_->MD5_update(static_cast<const unsigned char*>(data), size);
        if (std::fwrite(data, 1, size, body_) != size) spoolFailed();
    }
    void put(const std::string& text) { put(text.data(), text.size()); }
    void putRaw(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), body_) != text.size()) spoolFailed();
    }

    template <class Sink>
    static void copy(std::FILE* from, Sink&& sink) {
        std::uint8_t chunk[65536];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, from)) != 0) sink(chunk, got);
        if (std::ferror(from))
            throw Failure("cannot read the PDF's spool file: " + errnoText(errno));
    }

    // Starts object n, the next in order unless it is the page tree or the catalog.
    long begin(std::uint32_t n) {
        const long at = tell();
        if (n != kPageTree && n != kCatalog) {
            const std::string line = entry(at);
            if (std::fwrite(line.data(), 1, line.size(), offsets_) != line.size()) spoolFailed();
            ++next_;
        }
        put(std::to_string(n) + " 0 obj\n");
        return at;
    }
    void object(std::uint32_t n, const std::string& value) {
        begin(n);
        put(value + "\nendobj\n");
    }
    void stream(std::uint32_t n, const std::string& keys, const std::uint8_t* data,
                std::size_t size) {
        begin(n);
        put("<< " + keys + (keys.empty() ? "" : " ") + "/Length " + std::to_string(size) +
            " >>\nstream\n");
        put(data, size);
        put("\nendstream\nendobj\n");
    }
    void flateStream(std::uint32_t n, const std::string& keys, const std::string& data) {
        Pl_Buffer buffer("flate");
        Pl_Flate flate("flate", &buffer, Pl_Flate::a_deflate);
        flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        flate.finish();
        const std::shared_ptr<Buffer> packed = buffer.getBufferSharedPointer();
        stream(n, keys + (keys.empty() ? "" : " ") + "/Filter /FlateDecode", packed->getBuffer(),
               packed->getSize());
    }

    // Each word in invisible text (render mode 3) over its box: as high as
    // the box, and stretched to its width.
    static std::string textLayer(const std::vector<OcrWord>& words, const G4Page& page,
                                 double high) {
        const double sx = kPointsPerInch / page.resolution.x;
        const double sy = kPointsPerInch / page.resolution.y;
        std::string text = "BT 3 Tr\n";
        for (const OcrWord& word : words) {
            const std::string hex = utf16Hex(word.text);
            const double size = (word.bottom - word.top) * sy;
            const double natural = static_cast<double>(utf16Units(hex)) * size * kGlyphWidth / 1000;
            if (size <= 0 || natural <= 0) continue;
            const double stretch = (word.right - word.left) * sx / natural * 100;
            text += "/F0 " + number(size) + " Tf " + number(stretch) + " Tz 1 0 0 1 " +
                    number(word.left * sx) + " " + number(high - word.bottom * sy) + " Tm <" + hex +
                    "> Tj\n";
        }
        return text + "ET\n";
    }

    // A Type 0 font of two-byte codes that are UTF-16 units, all drawn with
    // the font file's one blank glyph; ToUnicode gives each code's text.
    void writeTextFont(const std::vector<std::uint8_t>& file) {
        const std::uint32_t fontFile = next_, descriptor = next_ + 1, gidMap = next_ + 2,
                            cidFont = next_ + 3, toUnicode = next_ + 4;
        font_ = next_ + 5;
        flateStream(fontFile, "/Length1 " + std::to_string(file.size()),
                    std::string(file.begin(), file.end()));
        object(descriptor,
               "<< /Type /FontDescriptor /FontName /GlyphLessFont /Flags 5 /FontBBox [0 0 500 "
               "1000] /ItalicAngle 0 /Ascent 1000 /Descent 0 /CapHeight 1000 /StemV 80 "
               "/FontFile2 " +
                   ref(fontFile) + " >>");
        // Every code to glyph 1.
        std::string gids(2 * 65536, '\0');
        for (std::size_t i = 1; i < gids.size(); i += 2) gids[i] = 1;
        flateStream(gidMap, "", gids);
        object(cidFont,
               "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /GlyphLessFont /CIDSystemInfo << "
               "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW " +
                   std::to_string(kGlyphWidth) + " /FontDescriptor " + ref(descriptor) +
                   " /CIDToGIDMap " + ref(gidMap) + " >>");
        flateStream(toUnicode, "",
                    "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                    "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                    "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
                    "1 beginbfrange\n<0000> <FFFF> <0000>\nendbfrange\n"
                    "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n");
        object(font_,
               "<< /Type /Font /Subtype /Type0 /BaseFont /GlyphLessFont /Encoding /Identity-H "
               "/DescendantFonts [" +
                   ref(cidFont) + "] /ToUnicode " + ref(toUnicode) + " >>");
    }

    PdfMetadata metadata_;
    std::shared_ptr<QPDFCryptoImpl> md5_;
    std::FILE* body_ = nullptr;
    std::FILE* offsets_ = nullptr;
    std::uint32_t next_ = 3;  // the next object's number
    std::uint32_t font_ = 0;
    std::uint32_t firstPage_ = 0;
    std::uint64_t pages_ = 0;
    long treeAt_ = 0;
    long catalogAt_ = 0;
};

PdfWriter::PdfWriter(const PdfMetadata& metadata, std::vector<std::uint8_t> textFont)
    : document_(std::make_unique<Document>(metadata, std::move(textFont))) {}

PdfWriter::~PdfWriter() = default;

void PdfWriter::add(const G4Page& page, const std::vector<OcrWord>& words) {
    document_->add(page, words);
}

void PdfWriter::write(OutputFile& output) {
    document_->write(output);
}

namespace {

// Rows of another reader with black and white swapped.
class InvertedReader : public RowReader {
  public:
    explicit InvertedReader(std::unique_ptr<RowReader> reader) : reader_(std::move(reader)) {}
    std::uint32_t width() const override { return reader_->width(); }
    std::uint32_t height() const override { return reader_->height(); }
    Resolution resolution() const override { return reader_->resolution(); }
    void read(std::uint8_t* ink) override {
        reader_->read(ink);
        invertRow(ink, ink, width());
    }

  private:
    std::unique_ptr<RowReader> reader_;
};

// A value of a dictionary, or of the first dictionary of an array of them
// (filters and their parameters may come either way).
QPDFObjectHandle firstOf(QPDFObjectHandle value) {
    if (value.isArray() && value.getArrayNItems() == 1) return value.getArrayItem(0);
    return value;
}

// qpdf reports a damaged file by exceptions of its own.
template <class Call>
auto readingPdf(const std::string& where, Call&& call) {
    try {
        return call();
    } catch (const Failure&) {
        throw;
    } catch (const std::exception& e) {
        throw fileFailure(where, std::string("damaged PDF: ") + e.what());
    }
}

// Page trees deeper than this are refused: qpdf walks a tree by recursion,
// and join writes one of one level.
constexpr int kDeepestPageTree = 256;

// Refuses a page tree that names a node twice or is deeper than
// kDeepestPageTree, walking it with memory of its depth, before qpdf walks
// it: qpdf copies a page each time it is named again, so that 20 nodes each
// naming the next twice would make a million pages from a few hundred bytes.
void checkPageTree(QPDF& pdf, const std::string& name) {
    struct Level {
        QPDFObjectHandle kids;
        int next = 0;
    };
    std::set<QPDFObjGen> seen;
    std::vector<Level> path;
    QPDFObjectHandle node = pdf.getRoot().getKey("/Pages");
    for (;;) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) {
            throw fileFailure(name, "damaged PDF: its page tree names object " +
                                        node.getObjGen().unparse(' ') + " twice");
        }
        if (node.isDictionary() && node.getKey("/Kids").isArray()) {
            if (path.size() == kDeepestPageTree) {
                throw fileFailure(name, "damaged PDF: a page tree deeper than " +
                                            std::to_string(kDeepestPageTree) + " levels");
            }
            path.push_back({node.getKey("/Kids")});
        }
        while (!path.empty() && path.back().next == path.back().kids.getArrayNItems())
            path.pop_back();
        if (path.empty()) return;
        node = path.back().kids.getArrayItem(path.back().next++);
    }
}

class PdfPageSource : public PageSource {
  public:
    explicit PdfPageSource(InputFile& input) : name_(input.name()) {
        try {
            pdf_.setSuppressWarnings(true);
            pdf_.processFile(input.name().c_str(), input.seekableStream(), false);
            checkPageTree(pdf_, name_);
            pages_ = QPDFPageDocumentHelper(pdf_).getAllPages();
        } catch (const Failure&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw fileFailure(name_, "out of memory");
        } catch (const std::exception& e) {
            throw fileFailure(name_, std::string("not a PDF that qpdf reads: ") + e.what());
        }
        if (pages_.empty()) throw fileFailure(name_, "damaged PDF: it has no pages");
        // Every page is looked at now, so that a PDF of other pages fails at once.
        for (std::uint32_t i = 0; i < count(); ++i) {
            const std::string where = name_ + " page " + std::to_string(i + 1);
            PageImage image = readingPdf(where, [&] { return imageOf(i, where); });
            if (!image.stream.getDict().getKey(kDigestKey).isNull()) digests_ = true;
        }
        // join gives every image a digest: in a document that says so, or
        // where another image has one, a page without one is damaged (its
        // key, then its data may have changed).
        if (pdf_.getRoot().getKey(kDigestsMark).isBool()) digests_ = true;
    }

    std::uint32_t count() const override { return static_cast<std::uint32_t>(pages_.size()); }

    std::unique_ptr<RowReader> page(std::uint32_t index) override {
        const std::string where = name_ + " page " + std::to_string(index + 1);
        return readingPdf(where, [&] { return pageImage(index, where); });
    }

  private:
    // A page's image, as join writes it.
    struct PageImage {
        QPDFObjectHandle stream;
        G4Page g4;  // all but the data
        bool inverted = false;
    };

    PageImage imageOf(std::uint32_t index, const std::string& where) {
        QPDFPageObjectHelper& page = pages_[index];
        std::map<std::string, QPDFObjectHandle> images = page.getImages();
        if (images.size() != 1) unsupported(where, "not one image");
        PageImage out;
        out.stream = images.begin()->second;
        QPDFObjectHandle dict = out.stream.getDict();
        QPDFObjectHandle filter = firstOf(dict.getKey("/Filter"));
        QPDFObjectHandle parms = firstOf(dict.getKey("/DecodeParms"));
        const auto integer = [](QPDFObjectHandle value, long long otherwise) {
            return value.isInteger() ? value.getIntValue() : otherwise;
        };
        const auto flag = [](QPDFObjectHandle value) {
            return value.isBool() && value.getBoolValue();
        };
        const long long width = integer(dict.getKey("/Width"), 0);
        const long long height = integer(dict.getKey("/Height"), 0);
        if (!filter.isNameAndEquals("/CCITTFaxDecode") || !parms.isDictionary() ||
            integer(parms.getKey("/K"), 0) >= 0 ||
            integer(dict.getKey("/BitsPerComponent"), 1) != 1 ||
            integer(parms.getKey("/Columns"), 1728) != width || width <= 0 || height <= 0 ||
            flag(parms.getKey("/EncodedByteAlign")))
            unsupported(where, "its image is not in Group 4");
        checkPageSides(where, "an image", static_cast<std::uint64_t>(width),
                       static_cast<std::uint64_t>(height));
        if (integer(parms.getKey("/Rows"), height) != height)
            throw fileFailure(where, "damaged PDF: its image's /Rows is not its /Height");
        // With BlackIs1 false, coded black shows black; a Decode of [1 0] swaps.
        out.inverted = flag(parms.getKey("/BlackIs1"));
        QPDFObjectHandle decode = dict.getKey("/Decode");
        if (decode.isArray() && decode.getArrayNItems() == 2 && decode.getArrayItem(0).isNumber() &&
            decode.getArrayItem(0).getNumericValue() == 1)
            out.inverted = !out.inverted;
        out.g4.width = static_cast<std::uint32_t>(width);
        out.g4.height = static_cast<std::uint32_t>(height);
        QPDFObjectHandle box = page.getMediaBox();
        if (box.isRectangle()) {
            const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
            out.g4.resolution = {impliedDpi(out.g4.width, r.urx - r.llx),
                                 impliedDpi(out.g4.height, r.ury - r.lly)};
        }
        return out;
    }

    std::unique_ptr<RowReader> pageImage(std::uint32_t index, const std::string& where) {
        PageImage image = imageOf(index, where);
        const std::shared_ptr<Buffer> data = image.stream.getRawStreamData();
        image.g4.data.assign(data->getBuffer(), data->getBuffer() + data->getSize());
        QPDFObjectHandle digest = image.stream.getDict().getKey(kDigestKey);
        if (digest.isNull() && digests_)
            throw fileFailure(where,
                              "damaged PDF: its image has no digest, which join gives "
                              "every image");
        if (!digest.isNull() &&
            (!digest.isString() || digest.getStringValue() != digestOf(image.g4)))
            throw fileFailure(where,
                              "damaged PDF: its image is not the one its digest was made of");
        std::unique_ptr<RowReader> reader = decodeG4Page(image.g4, where);
        if (image.inverted) return std::make_unique<InvertedReader>(std::move(reader));
        return reader;
    }

    [[noreturn]] static void unsupported(const std::string& where, const std::string& why) {
        throw fileFailure(where, why +
                                     "; the PDFs read are those join writes, a Group 4 image "
                                     "a page, other PDFs are not supported");
    }

    std::string name_;
    QPDF pdf_;
    std::vector<QPDFPageObjectHelper> pages_;
    bool digests_ = false;  // every image must have a digest
};

}  // namespace

std::unique_ptr<PageSource> openPdfPages(InputFile& input) {
    return std::make_unique<PdfPageSource>(input);
}

std::string qpdfVersion() {
    return QPDF::QPDFVersion();
}

}  // namespace quib::cli
