// quib check and quib compare through the built binary: the ends a QUIB file
// can have, the digest of its pixels against netpbm's raster, a flipped bit
// found through a manifest, and pixels proved equal across formats (the
// peers' tools make the inputs) or found to differ by one pixel.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_fixture.hpp"
#include "data_dirs.hpp"
#include "quib/quib.h"
#include "vector_index.hpp"

namespace {

namespace fs = std::filesystem;

using namespace quib::test;
using Json = nlohmann::json;

std::string bytesOf(const fs::path& path) {
    return readText(path);
}

struct FullDecode {
    int end = QUIB_OK;
    std::uint64_t dataBytes = 0;
    std::vector<std::uint8_t> rows;
};

// The file decoded through the C API to its end.
FullDecode decodeAll(const std::string& file) {
    FullDecode out;
    quib_decoder* d = quib_decoder_new();
    quib_decoder_set_memory(d, file.data(), file.size());
    const std::size_t stride = quib_decoder_row_bytes(d);
    quib_info info{};
    if (quib_decoder_info(d, &info) == QUIB_OK) {
        out.rows.resize(stride * info.height);
        const int code = quib_decoder_image(d, out.rows.data(), out.rows.size());
        out.end = code == QUIB_OK ? QUIB_DONE : code;
        out.dataBytes = quib_decoder_data_bytes(d);
    }
    quib_decoder_free(d);
    return out;
}

// Each file's one line and the exit status; the row of a cut comes from the
// vector's deliveries, the sizes from the files themselves.
TEST_F(Cli, CheckFindsDamageEarlyEndsAndDataAfterTheLastRow) {
    ok("encode page.pbm page.quib");
    const std::string page = bytesOf(at("page.quib"));
    const std::string size = std::to_string(page.size());
    writeText(at("cut.quib"), page.substr(0, page.size() - 1));
    writeText(at("tail.quib"), page + std::string(1000, 'x'));
    writeText(at("zero.quib"), page + std::string(1, '\0'));
    writeText(at("notes.txt"), "notes, longer than a QUIB header\n");
    const std::string cutVector = vectorPath("d1-truncated-later-block.quib");
    const struct {
        const char* command;
        int status;
        std::string line;
    } cases[] = {
        {"check page.quib", 0, "page.quib: OK, 203 x 61 pixels"},
        {"check cut.quib", 1, "cut.quib: truncated after row "},
        {"check tail.quib", 1,
         "tail.quib: 1000 bytes after the last row (the image takes " + size + " of the file's " +
             std::to_string(page.size() + 1000) + " bytes)"},
        {"check zero.quib", 1, "zero.quib: 1 byte after the last row (the image takes " + size},
        {"check - < tail.quib", 1, "-: 1000 bytes after the last row"},
        {"check notes.txt", 1, "notes.txt: not a QUIB file"},
        {"check missing.quib", 1, "missing.quib: cannot open: No such file or directory"},
        {"check", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = quib(c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.line, 0), 0u) << r.out;
        if (c.status != 2) {
            EXPECT_EQ(lines(r.out), "1");
        }
    }
    // Many files: a line each, and 1 if any is not OK.
    const Result many = quib("check page.quib tail.quib page.quib");
    EXPECT_EQ(many.status, 1);
    EXPECT_EQ(lines(many.out), "3");
    EXPECT_EQ(many.err, "quib check: 3 files, 2 OK, 1 not\n");

    // The vectors of another encoder: those that load in full are OK, the
    // others end at the row their deliveries say.
    std::size_t whole = 0, damaged = 0;
    for (const Vector& v : vectors()) {
        const Json& doc = v.doc;
        const std::string file = vectorPath(v.name + ".quib");
        const std::string header = bytesOf(file).substr(0, 24);
        if (header.size() < 24 || header.compare(0, 4, "QUIB") != 0 || header[20] != 1 ||
            doc["load"]["height"] != (static_cast<std::uint8_t>(header[18]) |
                                      static_cast<std::uint8_t>(header[19]) << 8) ||
            doc["expect"]["result"] == -13)
            continue;
        SCOPED_TRACE(v.name);
        const Result r = quib("check " + file);
        if (doc["expect"]["result"] == 1) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find(": OK, "), std::string::npos) << r.out;
            ++whole;
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            const std::string where = " after row " +
                                      std::to_string(doc["expect"]["deliveries"].size()) + " of " +
                                      std::to_string(doc["load"]["height"].get<int>()) + "\n";
            EXPECT_NE(r.out.find(where), std::string::npos) << r.out;
            ++damaged;
        }
    }
    EXPECT_GE(whole, 20u);
    EXPECT_GE(damaged, 10u);
    EXPECT_NE(quib("check " + cutVector).out.find("truncated after row 14 of 40"),
              std::string::npos);
}

// The digest is SHA-256 over a binary PBM's raster, which netpbm writes:
// the same for every polarity and coding of the same pixels.
TEST_F(Cli, CheckDigestIsThatOfThePbmRaster) {
    const Result raster = shell("pnmtopnm page.pbm | tail -c " + std::to_string(26 * 61) +
                                " | sha256sum | cut -d' ' -f1");
    ASSERT_EQ(raster.status, 0) << raster.err;
    ASSERT_EQ(raster.out.size(), 65u);
    const std::string want = raster.out.substr(0, 64);
    for (const char* options :
         {"", "--polarity white-first", "--pair-flag-word 2 --interpolate", "--order 0"}) {
        SCOPED_TRACE(options);
        ok(std::string("encode page.pbm q.quib --force ") + options);
        const Result r = quib("check --json q.quib");
        ASSERT_EQ(r.status, 0) << r.err;
        const Json all = Json::parse(r.out);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0]["status"], "ok");
        EXPECT_EQ(all[0]["width"], 203);
        EXPECT_EQ(all[0]["height"], 61);
        EXPECT_EQ(all[0]["algorithm"], "sha256-rows");
        EXPECT_EQ(all[0]["digest"], want);
        EXPECT_EQ(all[0]["bytes"], fs::file_size(at("q.quib")));
    }
}

// A flipped bit that still decodes, to the end of the data, is invisible to
// the format; the manifest of an earlier check finds it.
TEST_F(Cli, CheckWithAManifestFindsAFlippedBitThatDecodes) {
    ok("encode page.pbm a.quib");
    ok("encode page.pbm b.quib --polarity white-first");
    const Result made = quib("check --json a.quib b.quib");
    ASSERT_EQ(made.status, 0) << made.out;
    writeText(at("manifest.json"), made.out);
    ok("check --manifest manifest.json");

    // The first bit whose flip decodes to the end of the data, to other pixels.
    const std::string file = bytesOf(at("a.quib"));
    const FullDecode original = decodeAll(file);
    std::string flipped;
    for (std::size_t bit = 24 * 8; bit < file.size() * 8 && flipped.empty(); ++bit) {
        std::string changed = file;
        changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (0x80 >> (bit % 8)));
        const FullDecode got = decodeAll(changed);
        if (got.end == QUIB_DONE && got.dataBytes == changed.size() && got.rows != original.rows)
            flipped = changed;
    }
    ASSERT_FALSE(flipped.empty()) << "no flip of a.quib decodes to other pixels";
    writeText(at("a.quib"), flipped);

    const Result alone = quib("check a.quib");
    EXPECT_EQ(alone.status, 0) << "the format has no check value: " << alone.out;
    const Result held = quib("check --manifest manifest.json");
    EXPECT_EQ(held.status, 1);
    EXPECT_EQ(held.out,
              "a.quib: the pixels differ from the manifest's\n"
              "b.quib: OK, 203 x 61 pixels, as the manifest records\n");
    const Result json = quib("check --json --manifest manifest.json a.quib page.pbm");
    EXPECT_EQ(json.status, 1);
    const Json all = Json::parse(json.out);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["status"], "differs");
    EXPECT_EQ(all[0]["recorded"], Json::parse(made.out)[0]["digest"]);
    EXPECT_EQ(all[1]["status"], "not-quib");

    ok("encode page.pbm c.quib");
    const Result absent = quib("check --manifest manifest.json c.quib");
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.out, "c.quib: not in the manifest\n");
    writeText(at("bad.json"), "{\"file\": 1}");
    for (const char* manifest : {"bad.json", "missing.json", "page.pbm"}) {
        const Result bad = quib(std::string("check --manifest ") + manifest);
        EXPECT_EQ(bad.status, 2) << manifest;
        EXPECT_EQ(bad.err.rfind(std::string("quib: ") + manifest + ": ", 0), 0u) << bad.err;
    }
}

// Pixels proved equal through the migrations an archive makes, and a single
// pixel found: the TIFF is libtiff's own coding (pnmtotiff), the PBMs are
// written here.
TEST_F(Cli, CompareProvesMigrationsAndFindsOnePixel) {
    writeText(at("p2.pbm"), pbmText(sampleImage(2)));
    quib::Bitmap changed = sampleImage(2);
    const std::uint32_t x = 200, y = 40;
    changed.row(y)[x / 8] ^= static_cast<std::uint8_t>(0x80 >> (x % 8));
    writeText(at("one.pbm"), pbmText(changed));
    writeText(at("small.pbm"), std::string("P4\n8 2\n\x81\x18", 9));
    okShell("cat page.pbm p2.pbm > two.pbm && pnmtotiff -g4 page.pbm > page.tif");
    ok("join doc.pdf page.pbm p2.pbm");
    ok("split doc.pdf s");
    ok("join again.tif s/doc-0001.quib s/doc-0002.quib");
    ok("encode page.tif page.quib");
    ok("join page.pdf page.quib");
    const struct {
        const char* command;
        int status;
        const char* out;
    } cases[] = {
        {"compare doc.pdf two.pbm", 0, "doc.pdf and two.pbm hold the same pixels (2 pages)\n"},
        {"compare doc.pdf again.tif", 0, "doc.pdf and again.tif hold the same pixels (2 pages)\n"},
        {"compare s/doc-0002.quib p2.pbm", 0,
         "s/doc-0002.quib and p2.pbm hold the same pixels (1 page)\n"},
        {"compare page.tif page.pdf", 0, "page.tif and page.pdf hold the same pixels (1 page)\n"},
        {"compare p2.pbm one.pbm", 1,
         "p2.pbm and one.pbm differ:\n  page 1: first at row 41 of 61, 1 pixel differs\n"},
        {"compare two.pbm page.pbm", 1,
         "two.pbm and page.pbm differ:\n  two.pbm has 2 pages, page.pbm 1\n"},
        {"compare page.pbm small.pbm", 1,
         "page.pbm and small.pbm differ:\n  page 1: 203 x 61 pixels against 8 x 2\n"},
        {"compare page.pdf s/doc-0001.quib", 0,
         "page.pdf and s/doc-0001.quib hold the same pixels (1 page)\n"},
        {"compare page.pbm missing.pbm", 2, ""},
        {"compare page.pbm", 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const Result r = quib(c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// A 27-byte file claiming 65535 x 65535 pixels is checked and compared to its
// end a row at a time: under an address space cap, in a few MB.
TEST_F(Cli, CheckAndCompareOfAHugeClaimStayAFewRowsWide) {
    writeTallFile(at("tall.quib"), 65535, 65535);
    const struct {
        const char* arguments;
        const char* out;
    } cases[] = {
        {"check tall.quib", "tall.quib: OK, 65535 x 65535 pixels\n"},
        {"compare tall.quib tall.quib", "tall.quib and tall.quib hold the same pixels (1 page)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
#ifdef QUIB_TEST_SANITIZED
        // A sanitizer's runtime reserves terabytes of address space: no cap.
        const Result r = quib(c.arguments);
#else
        const Result r = shell(std::string("/usr/bin/time -q -f %M -o rss.txt prlimit --as=") +
                               std::to_string(200 << 20) + " \"$QUIB\" " + c.arguments);
        EXPECT_LT(std::atol(readText(at("rss.txt")).c_str()), 30000) << "kB";
#endif
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

// join takes a QUIB page only once it is decoded to its end: data after the
// last row leaves it out with --skip-bad, and stops the join without.
TEST_F(Cli, JoinTakesAPageOnlyDecodedToItsEnd) {
    ok("encode page.pbm page.quib");
    const std::string page = bytesOf(at("page.quib"));
    writeText(at("tail.quib"), page + std::string(1000, 'x'));
    const std::string after = "tail.quib (page 2 of the document): 1000 bytes after the last row";
    const Result stopped = quib("join out.pdf page.quib tail.quib");
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err.rfind("quib: " + after, 0), 0u) << stopped.err;
    EXPECT_FALSE(fs::exists(at("out.pdf")));
    const Result skipped = quib("join out.pdf page.quib tail.quib --skip-bad");
    EXPECT_EQ(skipped.status, 1);
    EXPECT_EQ(skipped.err.rfind("quib join: out.pdf: 1 page written, 1 left out:\n  " + after, 0),
              0u)
        << skipped.err;
    ok("compare out.pdf page.pbm");
}

}  // namespace
