// What join's PDFs say of themselves, and PDF/A-2b: each requirement of the
// standard that a bi-level scan with an invisible text layer meets, checked
// in what qpdf's JSON, poppler (pdfinfo, pdffonts) and xmllint read of the
// file. There is no free PDF/A validator to ask instead.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cli_fixture.hpp"

namespace {

using namespace quib::test;
using nlohmann::json;

// The document's objects as `qpdf --json` gives them.
class PdfObjects {
  public:
    explicit PdfObjects(const std::string& text) : objects_(json::parse(text).at("qpdf").at(1)) {}

    const json& trailer() const { return objects_.at("trailer").at("value"); }

    // A value, a referenced object's value, or a stream's dictionary.
    const json& operator()(const json& value) const {
        if (!isReference(value)) return value;
        const json& object = objects_.at("obj:" + value.get<std::string>());
        return object.contains("stream") ? object.at("stream").at("dict") : object.at("value");
    }
    const json& root() const { return (*this)(trailer().at("/Root")); }
    // The number of objects.
    std::size_t size() const { return objects_.size() - 1; }

    // "5" of "5 0 R", for qpdf --show-object.
    static std::string number(const json& reference) {
        const std::string text = reference.get<std::string>();
        return text.substr(0, text.find(' '));
    }

    // Every dictionary key and every name anywhere in the file.
    void collect(std::set<std::string>& keys, std::set<std::string>& names) const {
        for (const auto& [id, object] : objects_.items()) {
            (void)id;
            collectIn(object, keys, names);
        }
    }

  private:
    static bool isReference(const json& value) {
        if (!value.is_string()) return false;
        const std::string text = value.get<std::string>();
        return text.size() > 4 && text.compare(text.size() - 4, 4, " 0 R") == 0;
    }

    static void collectIn(const json& value, std::set<std::string>& keys,
                          std::set<std::string>& names) {
        if (value.is_object()) {
            for (const auto& [key, item] : value.items()) {
                keys.insert(key);
                collectIn(item, keys, names);
            }
        } else if (value.is_array()) {
            for (const json& item : value) collectIn(item, keys, names);
        } else if (value.is_string() && value.get<std::string>().rfind("/", 0) == 0) {
            names.insert(value.get<std::string>());
        }
    }

    json objects_;
};

// The advance of glyph g of a TrueType font, in thousandths of an em.
double glyphAdvance(const std::string& font, std::uint32_t glyph) {
    const auto u16 = [&font](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(font.at(at)) << 8 |
                                          static_cast<unsigned char>(font.at(at + 1)));
    };
    const auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    const auto table = [&](const char* tag) -> std::size_t {
        for (std::uint32_t i = 0; i < u16(4); ++i) {
            if (font.compare(12 + 16 * i, 4, tag) == 0) return u32(12 + 16 * i + 8);
        }
        ADD_FAILURE() << "no " << tag << " table";
        return 0;
    };
    const std::uint32_t unitsPerEm = u16(table("head") + 18);
    const std::uint32_t metrics = u16(table("hhea") + 34);
    const std::uint32_t advance = u16(table("hmtx") + 4 * std::min(glyph, metrics - 1));
    return advance * 1000.0 / unitsPerEm;
}

// "Title" of pdfinfo's lines "Title:           A book".
std::string infoField(const std::string& info, const std::string& key) {
    const std::string start = key + ":";
    for (std::size_t at = 0; at < info.size();) {
        const std::size_t end = std::min(info.find('\n', at), info.size());
        if (info.compare(at, start.size(), start) == 0) {
            const std::size_t value = info.find_first_not_of(' ', at + start.size());
            return value < end ? info.substr(value, end - value) : "";
        }
        at = end + 1;
    }
    return "(no " + key + ")";
}

class PdfMetadata : public Cli {
  protected:
    // qpdf's JSON of a PDF, which qpdf finds sound.
    PdfObjects objectsOf(const std::string& pdf) {
        const Result check = shell("qpdf --check " + pdf);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        const Result r = shell("qpdf --json=2 --json-stream-data=none " + pdf);
        EXPECT_EQ(r.status, 0) << r.err;
        return PdfObjects(r.out);
    }

    // A stream's data, decoded.
    std::string streamData(const std::string& pdf, const json& reference) {
        const Result r = shell("qpdf --show-object=" + PdfObjects::number(reference) +
                               " --filtered-stream-data " + pdf);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }
};

TEST_F(PdfMetadata, PdfaOutputMeetsTheStandardForAScanWithText) {
    // PDF/A-2b is the default with --ocr. The texts need XML's escapes, and
    // one is beyond the Basic Multilingual Plane (a UTF-16 surrogate pair).
    const std::string title = "Sc\xC3\xA8nes <1> & \"2\"",
                      author = "Ann O'Neil, B. \xF0\x9D\x84\x9E";
    ok("decode '" QUIB_SAMPLE "' sample.pbm");
    okShell(
        "SOURCE_DATE_EPOCH=1700000000 \"$QUIB\" join a.pdf sample.pbm --dpi 200 --ocr "
        "--title '" +
        title +
        "' --author $'Ann O\\'Neil, B. \xF0\x9D\x84\x9E' "
        "--subject 'Bash, the manual' --keywords 'shell; bash'");
    const PdfObjects pdf = objectsOf("a.pdf");
    const json& root = pdf.root();
    const std::string file = readText(at("a.pdf"));

    // The header's version and binary comment (4 bytes above 127).
    const std::string head = file.substr(0, 15);
    EXPECT_EQ(head.substr(0, 7), "%PDF-1.");
    EXPECT_TRUE(head[7] >= '0' && head[7] <= '7') << head;
    EXPECT_EQ(head.substr(8, 2), "\n%");
    for (int i = 10; i < 14; ++i) EXPECT_GE(static_cast<unsigned char>(head[i]), 128) << i;

    // Each object's keywords on lines of their own, a stream's data between
    // two end-of-line markers; nothing after the last %%EOF but one.
    const auto count = [&file](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = file.find(text); at != std::string::npos;
             at = file.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(" 0 obj\n"), pdf.size());
    EXPECT_EQ(count("\nendobj\n"), pdf.size());
    EXPECT_EQ(count("stream\n"), 2 * count("\nendstream\n"));
    EXPECT_EQ(count(">>\nstream\n"), count("\nendstream\n"));
    EXPECT_EQ(file.substr(file.size() - 6), "%%EOF\n");

    // A document ID; no encryption.
    ASSERT_TRUE(pdf.trailer().contains("/ID"));
    EXPECT_EQ(pdf.trailer().at("/ID").size(), 2u);
    EXPECT_FALSE(pdf.trailer().contains("/Encrypt"));

    // An output intent of GTS_PDFA1 with Debian's grey profile embedded.
    ASSERT_TRUE(root.contains("/OutputIntents"));
    ASSERT_EQ(root.at("/OutputIntents").size(), 1u);
    const json& intent = pdf(root.at("/OutputIntents").at(0));
    EXPECT_EQ(intent.at("/S"), "/GTS_PDFA1");
    EXPECT_TRUE(intent.contains("/OutputConditionIdentifier"));
    const json& profile = pdf(intent.at("/DestOutputProfile"));
    EXPECT_EQ(profile.at("/N"), 1);
    const std::string icc = streamData("a.pdf", intent.at("/DestOutputProfile"));
    EXPECT_EQ(icc, readText("/usr/share/color/icc/Gray.icc"));
    ASSERT_GE(icc.size(), 40u);
    EXPECT_EQ(icc.substr(36, 4), "acsp");
    EXPECT_EQ(icc.substr(16, 4), "GRAY");
    EXPECT_TRUE(icc.substr(12, 4) == "mntr" || icc.substr(12, 4) == "prtr") << icc.substr(12, 4);
    EXPECT_LE(icc[8], 4) << "ICC version";

    // The XMP metadata: unfiltered, well formed, its packet header without
    // bytes or encoding, the part and conformance, and the document
    // information property for property.
    ASSERT_TRUE(root.contains("/Metadata"));
    const json& metadata = pdf(root.at("/Metadata"));
    EXPECT_EQ(metadata.at("/Type"), "/Metadata");
    EXPECT_EQ(metadata.at("/Subtype"), "/XML");
    EXPECT_FALSE(metadata.contains("/Filter"));
    writeText(at("xmp.xml"), streamData("a.pdf", root.at("/Metadata")));
    okShell("xmllint --noout xmp.xml");
    const std::string packet = readText(at("xmp.xml"));
    EXPECT_EQ(packet.find("bytes="), std::string::npos);
    EXPECT_EQ(packet.find("encoding="), std::string::npos);
    const auto xmp = [&](const std::string& property) {
        std::string value =
            shell("xmllint --xpath \"string(//*[local-name()='" + property + "'])\" xmp.xml").out;
        if (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    };
    EXPECT_EQ(xmp("part"), "2");
    EXPECT_EQ(xmp("conformance"), "B");
    const std::string info = shell("pdfinfo -isodates a.pdf").out;
    struct Field {
        const char* xmp;
        const char* info;
        std::string given;  // what the options or SOURCE_DATE_EPOCH gave
    };
    const Field fields[] = {
        {"title", "Title", title},
        {"creator", "Author", author},
        {"description", "Subject", "Bash, the manual"},
        {"Keywords", "Keywords", "shell; bash"},
        {"Producer", "Producer", "quib "},
        {"CreatorTool", "Creator", "quib "},
        {"CreateDate", "CreationDate", "2023-11-14T22:13:20"},
        {"ModifyDate", "ModDate", "2023-11-14T22:13:20"},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.info);
        std::string fromXmp = xmp(f.xmp), fromInfo = infoField(info, f.info);
        // One instant, in UTC: "+00:00" in XMP, "Z" from pdfinfo.
        if (f.xmp == std::string("CreateDate") || f.xmp == std::string("ModifyDate")) {
            EXPECT_EQ(fromXmp.substr(19), "+00:00");
            EXPECT_EQ(fromInfo.substr(19), "Z");
            fromXmp.resize(19);
            fromInfo.resize(19);
        }
        EXPECT_EQ(fromXmp, fromInfo);
        EXPECT_EQ(fromInfo.substr(0, f.given.size()), f.given);
    }
    EXPECT_EQ(xmp("MetadataDate"), "2023-11-14T22:13:20+00:00");

    // Every font embedded, with a ToUnicode map; the text layer's font's
    // width (DW) that of its glyph in the program, and no code drawn with
    // glyph 0, .notdef.
    const Result fonts = shell("pdffonts a.pdf | tail -n +3");
    EXPECT_EQ(fonts.status, 0);
    EXPECT_EQ(lines(fonts.out), "1") << fonts.out;
    for (std::size_t at = 0; at < fonts.out.size(); at = fonts.out.find('\n', at) + 1) {
        const std::string line = fonts.out.substr(at, fonts.out.find('\n', at) - at);
        // name, type, encoding, then emb, sub and uni.
        EXPECT_NE(line.find(" yes no  yes "), std::string::npos) << line;
    }
    const json& page = pdf(pdf(root.at("/Pages")).at("/Kids").at(0));
    const json& type0 = pdf(pdf(page.at("/Resources")).at("/Font").at("/F0"));
    const json& cidFont = pdf(type0.at("/DescendantFonts").at(0));
    EXPECT_TRUE(type0.contains("/ToUnicode"));
    const json& descriptor = pdf(cidFont.at("/FontDescriptor"));
    EXPECT_EQ(descriptor.at("/FontName"), type0.at("/BaseFont"));
    const std::string program = streamData("a.pdf", descriptor.at("/FontFile2"));
    const std::string gids = streamData("a.pdf", cidFont.at("/CIDToGIDMap"));
    ASSERT_EQ(gids.size(), 2u * 65536);
    std::set<std::uint32_t> used;
    for (std::size_t i = 0; i < gids.size(); i += 2)
        used.insert(static_cast<unsigned char>(gids[i]) << 8 |
                    static_cast<unsigned char>(gids[i + 1]));
    EXPECT_EQ(used.count(0), 0u) << ".notdef";
    for (const std::uint32_t glyph : used) {
        EXPECT_NEAR(glyphAdvance(program, glyph), cidFont.at("/DW").get<double>(), 1)
            << "glyph " << glyph;
    }

    // Nothing that PDF/A forbids or a scan does not need: encryption,
    // scripts and actions, annotations and forms, transparency, image
    // interpolation and alternates, transfer functions and halftones,
    // embedded files, LZW.
    std::set<std::string> keys, names;
    pdf.collect(keys, names);
    for (const char* key : {"/Encrypt",
                            "/JS",
                            "/JavaScript",
                            "/AA",
                            "/OpenAction",
                            "/Annots",
                            "/AcroForm",
                            "/Group",
                            "/SMask",
                            "/BM",
                            "/CA",
                            "/ca",
                            "/Interpolate",
                            "/Alternates",
                            "/OPI",
                            "/TR",
                            "/TR2",
                            "/HT",
                            "/EmbeddedFiles",
                            "/OCProperties",
                            "/Requirements",
                            "/NeedsRendering"})
        EXPECT_EQ(keys.count(key), 0u) << key;
    for (const char* name : {"/LZWDecode", "/Crypt", "/JavaScript", "/Launch", "/PS"})
        EXPECT_EQ(names.count(name), 0u) << name;
    // The images are 1 bit; the page within PDF/A's 3 to 14400 points a side.
    EXPECT_EQ(pdf(pdf(page.at("/Resources")).at("/XObject").at("/Im0")).at("/BitsPerComponent"), 1);
    for (const json& side : page.at("/MediaBox")) {
        if (side.get<double>() == 0) continue;
        EXPECT_GE(side.get<double>(), 3);
        EXPECT_LE(side.get<double>(), 14400);
    }
    EXPECT_EQ(infoField(info, "JavaScript"), "no");
    EXPECT_EQ(infoField(info, "Encrypted"), "no");
}

// PDF/A-2b with --pdfa, and by default with --ocr unless --no-pdfa; every PDF
// has its dates, SOURCE_DATE_EPOCH's when set, else the time of the join, so
// that the same pages and epoch make the same bytes, ID included.
TEST_F(PdfMetadata, PdfaWhenAskedAndDatesFromSourceDateEpoch) {
    struct Case {
        const char* options;
        bool pdfa;
    };
    const Case cases[] = {
        {"", false}, {"--pdfa", true}, {"--ocr", true}, {"--ocr --no-pdfa", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string join = std::string("\"$QUIB\" join --force t.pdf page.pbm ") + c.options;
        okShell("SOURCE_DATE_EPOCH=86400 " + join + " && mv t.pdf first.pdf");
        okShell("SOURCE_DATE_EPOCH=86400 " + join + " && cmp first.pdf t.pdf");
        const std::string info = shell("pdfinfo -isodates t.pdf").out;
        EXPECT_EQ(infoField(info, "CreationDate"), "1970-01-02T00:00:00Z");
        EXPECT_EQ(infoField(info, "Metadata Stream"), c.pdfa ? "yes" : "no");
        const PdfObjects pdf = objectsOf("t.pdf");
        EXPECT_EQ(pdf.root().contains("/OutputIntents"), c.pdfa);
        const json id = pdf.trailer().at("/ID");

        // Another date is another document, and another ID.
        okShell("SOURCE_DATE_EPOCH=86401 " + join);
        EXPECT_EQ(infoField(shell("pdfinfo -isodates t.pdf").out, "ModDate"),
                  "1970-01-02T00:00:01Z");
        EXPECT_NE(objectsOf("t.pdf").trailer().at("/ID"), id);

        // Without it, now.
        okShell(join);
        const Result age = shell(
            "echo $(( $(date +%s) - $(date -d \"$(pdfinfo -isodates t.pdf | sed -n "
            "'s/^CreationDate: *//p')\" +%s) ))");
        EXPECT_EQ(age.status, 0) << age.err;
        EXPECT_LT(std::abs(std::stol(age.out)), 600) << age.out;
    }
}

// What cannot go into the document information, or a PDF/A page, is refused
// before anything is written; the options of a PDF are refused with TIFF.
TEST_F(PdfMetadata, WhatAPdfCannotHoldIsRefused) {
    okShell("pnmcut -width 16 -height 4 page.pbm > tiny.pbm");
    struct Case {
        const char* command;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"\"$QUIB\" join o.tif page.pbm --author A", 2,
         "quib: --author does not apply to TIFF output: it sets the document's author (PDF "
         "output)\n"},
        {"\"$QUIB\" join o.tif page.pbm --keywords k", 2,
         "quib: --keywords does not apply to TIFF"},
        {"\"$QUIB\" join o.tif page.pbm --subject s", 2, "quib: --subject does not apply to TIFF"},
        {"\"$QUIB\" join o.tif page.pbm --pdfa", 2, "quib: --pdfa does not apply to TIFF"},
        {"\"$QUIB\" join o.tif page.pbm --no-pdfa", 2, "quib: --no-pdfa does not apply to TIFF"},
        {"\"$QUIB\" join o.pdf page.pbm --no-pdfa", 2,
         "quib: --no-pdfa does not apply without --ocr: it turns off the PDF/A that --ocr makes "
         "the default\n"},
        {"\"$QUIB\" join o.pdf page.pbm --pdfa --no-pdfa", 2,
         "quib: --pdfa and --no-pdfa contradict each other\n"},
        {"\"$QUIB\" join o.pdf page.pbm --title $'a\\x01b'", 2,
         "quib: --title holds a control character, which XMP metadata cannot hold\n"},
        {"\"$QUIB\" join o.pdf page.pbm --subject $'caf\\xe9'", 2,
         "quib: --subject is not UTF-8\n"},
        {"\"$QUIB\" join o.pdf page.pbm --author \"$(head -c 16383 /dev/zero | tr '\\0' a)\"", 2,
         "quib: --author is longer than a PDF/A string may be (32767 bytes in UTF-16)\n"},
        {"SOURCE_DATE_EPOCH=1e9 \"$QUIB\" join o.pdf page.pbm", 2,
         "quib: SOURCE_DATE_EPOCH is \"1e9\", not a number of seconds since 1970 up to "
         "253402300799 (the end of 9999)\n"},
        {"SOURCE_DATE_EPOCH=253402300800 \"$QUIB\" join o.pdf page.pbm", 2,
         "quib: SOURCE_DATE_EPOCH is \"253402300800\""},
        // 16 x 4 pixels at 300 dpi: 3.84 x 0.96 points.
        {"\"$QUIB\" join o.pdf page.pbm tiny.pbm --pdfa", 1,
         "quib: o.pdf: page 2 of the document is 3.84 x 0.96 points, and PDF/A allows 3 to "
         "14400 a side (200 inches); without PDF/A the page can be written\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = shell(c.command);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(at("o.pdf")));
        EXPECT_FALSE(fs::exists(at("o.tif")));
    }
    // Without PDF/A the small page is written; 16382 UTF-16 units fit.
    okShell(
        "\"$QUIB\" join o.pdf page.pbm tiny.pbm --title \"$(head -c 16382 /dev/zero | tr '\\0' "
        "a)\"");
    EXPECT_EQ(infoField(shell("pdfinfo o.pdf").out, "Title").size(), 16382u);
}

// The manual page tells the options and the environment.
TEST_F(PdfMetadata, ManualPageTellsThem) {
    ok("help --man > quib.1");
    const std::string man = readText(at("quib.1"));
    for (const char* text :
         {"\\-\\-pdfa", "\\-\\-no\\-pdfa", "\\-\\-author", "\\-\\-subject", "\\-\\-keywords",
          "PDF/A\\-2b", ".SH ENVIRONMENT\n.PP\nSOURCE_DATE_EPOCH"})
        EXPECT_NE(man.find(text), std::string::npos) << text;
}

}  // namespace
