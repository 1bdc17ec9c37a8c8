// The gdk-pixbuf loader as gdk-pixbuf programs meet it: every conformance
// vector through gdk_pixbuf_new_from_file and through a GdkPixbufLoader fed in
// small pieces and in one, with the loaders cache of the build
// (GDK_PIXBUF_MODULE_FILE names the built loader alone). Pixels are checked
// against the vector's PBM and palette; damaged files against the rows the
// vector gives and the GError.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quib/quib.h"
#include "test_pbm.hpp"

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The grey the loader gives rows that the data does not reach.
constexpr guchar missingRowGrey = 0x80;

Bytes readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string vectorPath(const std::string& name) {
    return std::string(QUIB_VECTORS_DIR) + "/" + name;
}

enum class Outcome {
    whole,    // every row, no error
    damaged,  // the rows before the damage, and a GError
    empty,    // no pixels: no pixbuf, a GError
    refused,  // not recognised as a QUIB file: no pixbuf, a GError
};

struct LoaderCase {
    std::string name;
    std::string path;
    Bytes file;
    Outcome outcome = Outcome::whole;
    GdkPixbufError error = GDK_PIXBUF_ERROR_FAILED;  // the GError's code, unless whole
    std::uint32_t width = 0, height = 0;
    std::uint32_t rows = 0;  // rows that show the file
    bool whiteFirst = false;
    Bytes image;  // those rows, packed pixel values
};

bool has(const json& covers, const char* tag) {
    return std::find(covers.begin(), covers.end(), tag) != covers.end();
}

// The image the C API decodes, for the vectors whose host words the filter
// refuses: their JSON holds no rows, and the loader reads the header's size.
Bytes decodedByApi(const Bytes& file, std::uint32_t height) {
    quib_decoder* d = quib_decoder_new();
    quib_info info;
    Bytes out;
    if (quib_decoder_set_memory(d, file.data(), file.size()) == QUIB_OK &&
        quib_decode_info(d, &info) == QUIB_OK) {
        out.resize((info.width + 7) / 8 * std::size_t{height});
        EXPECT_EQ(quib_decode_image(d, out.data(), out.size()), QUIB_OK);
    }
    quib_decoder_free(d);
    return out;
}

std::vector<LoaderCase> loaderCases() {
    std::vector<LoaderCase> all;
    std::ifstream index(vectorPath("INDEX.json"));
    if (!index) return all;
    const json listed = json::parse(index);
    for (const json& entry : listed["vectors"]) {
        std::ifstream in(vectorPath(std::string(entry["name"]) + ".json"));
        const json v = json::parse(in);
        LoaderCase c;
        c.name = v["name"];
        c.path = vectorPath(v["file"]);
        c.file = readAll(c.path);
        c.whiteFirst = has(v["covers"], "palette-white-first");
        // Not a QUIB file: another magic, another byte 20, or shorter than
        // a header.
        if (c.file.size() < 24 || std::memcmp(c.file.data(), "QUIB", 4) != 0 || c.file[20] != 1) {
            c.outcome = Outcome::refused;
            c.error = GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
            all.push_back(std::move(c));
            continue;
        }
        c.width = c.file[16] | c.file[17] << 8;
        c.height = c.file[18] | c.file[19] << 8;
        if (c.width == 0 || c.height == 0) {
            c.outcome = Outcome::empty;
            c.error = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
            all.push_back(std::move(c));
            continue;
        }
        const json& expect = v["expect"];
        if (expect["result"] == -13) {
            c.rows = c.height;
            c.image = decodedByApi(c.file, c.height);
            all.push_back(std::move(c));
            continue;
        }
        if (v["load"]["width"] != c.width || v["load"]["height"] != c.height) {
            ADD_FAILURE() << c.name << ": loaded with another size than its header's";
            continue;
        }
        c.rows = static_cast<std::uint32_t>(expect["deliveries"].size());
        if (expect["result"] != 1) {
            c.outcome = Outcome::damaged;
            c.error = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        }
        if (c.rows != 0) {
            quib::Bitmap pbm;
            if (!quibtest::readPbm(vectorPath(expect["image"]), pbm) || pbm.width != c.width ||
                pbm.height != c.rows) {
                ADD_FAILURE() << c.name << ": its image does not match its deliveries";
                continue;
            }
            c.image = pbm.bits;
        }
        all.push_back(std::move(c));
    }
    return all;
}

const std::vector<LoaderCase>& cases() {
    static const std::vector<LoaderCase> all = loaderCases();
    return all;
}

// Every pixel of the pixbuf: black or white as the palette shows the pixel
// value, in the rows that the file gives; grey below them.
void expectPixels(const LoaderCase& c, GdkPixbuf* pixbuf, const char* how) {
    SCOPED_TRACE(std::string(c.name) + " " + how);
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), static_cast<int>(c.width));
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), static_cast<int>(c.height));
    ASSERT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    ASSERT_FALSE(gdk_pixbuf_get_has_alpha(pixbuf));
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const std::size_t packed = (c.width + 7) / 8;
    int wrong = 0;
    for (std::uint32_t y = 0; y < c.height && wrong < 5; ++y) {
        for (std::uint32_t x = 0; x < c.width && wrong < 5; ++x) {
            guchar want = missingRowGrey;
            if (y < c.rows) {
                const bool value = (c.image[y * packed + x / 8] >> (7 - x % 8)) & 1;
                want = value == c.whiteFirst ? 0x00 : 0xFF;
            }
            const guchar* p = pixels + y * stride + x * 3;
            if (p[0] != want || p[1] != want || p[2] != want) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[0]) << ","
                              << int(p[1]) << "," << int(p[2]) << ", not " << int(want);
                ++wrong;
            }
        }
    }
}

// A pixbuf is made at the first decoded row: a damaged file that gives no row
// gives the GError alone.
bool givesAPixbuf(const LoaderCase& c) {
    return c.outcome == Outcome::whole || (c.outcome == Outcome::damaged && c.rows != 0);
}

void expectError(const LoaderCase& c, const GError* error, const char* how) {
    SCOPED_TRACE(std::string(c.name) + " " + how);
    if (c.outcome == Outcome::whole) {
        EXPECT_EQ(error, nullptr) << error->message;
        return;
    }
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
    EXPECT_EQ(error->code, c.error) << error->message;
    if (c.outcome == Outcome::damaged) {
        const std::string where =
            "after row " + std::to_string(c.rows) + " of " + std::to_string(c.height);
        EXPECT_NE(std::string(error->message).find(where), std::string::npos)
            << error->message << " does not say " << where;
    }
}

struct Loaded {
    GdkPixbuf* pixbuf = nullptr;  // owned
    GError* error = nullptr;      // owned
    ~Loaded() {
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        if (error != nullptr) g_error_free(error);
    }
};

// Through a GdkPixbufLoader, as viewers and the thumbnailer read files:
// pieces of `piece` bytes, then close. The pixbuf is the loader's, kept even
// when close reports damage.
void loadIncrementally(const Bytes& file, std::size_t piece, Loaded& out) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool written = true;
    for (std::size_t at = 0; at < file.size() && written; at += piece) {
        written = gdk_pixbuf_loader_write(loader, file.data() + at,
                                          std::min(piece, file.size() - at), &out.error);
    }
    if (written) {
        gdk_pixbuf_loader_close(loader, &out.error);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    out.pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (out.pixbuf != nullptr) g_object_ref(out.pixbuf);
    g_object_unref(loader);
}

TEST(PixbufLoader, TheCacheNamesTheBuiltLoaderForTheType) {
    GSList* formats = gdk_pixbuf_get_formats();
    bool found = false;
    for (GSList* f = formats; f != nullptr; f = f->next) {
        auto* format = static_cast<GdkPixbufFormat*>(f->data);
        gchar* name = gdk_pixbuf_format_get_name(format);
        if (std::strcmp(name, "quib") == 0) {
            found = true;
            gchar** types = gdk_pixbuf_format_get_mime_types(format);
            ASSERT_NE(types, nullptr);
            EXPECT_STREQ(types[0], "image/x-quib");
            g_strfreev(types);
            gchar** extensions = gdk_pixbuf_format_get_extensions(format);
            EXPECT_STREQ(extensions[0], "quib");
            g_strfreev(extensions);
            EXPECT_FALSE(gdk_pixbuf_format_is_writable(format));
        }
        g_free(name);
    }
    g_slist_free(formats);
    ASSERT_TRUE(found) << "no loader named quib in GDK_PIXBUF_MODULE_FILE";
}

TEST(PixbufLoader, EveryVectorThroughNewFromFile) {
    ASSERT_FALSE(cases().empty()) << "no vectors in " << QUIB_VECTORS_DIR;
    for (const LoaderCase& c : cases()) {
        Loaded got;
        got.pixbuf = gdk_pixbuf_new_from_file(c.path.c_str(), &got.error);
        expectError(c, got.error, "from file");
        if (givesAPixbuf(c)) {
            ASSERT_NE(got.pixbuf, nullptr) << c.name;
            expectPixels(c, got.pixbuf, "from file");
        } else {
            EXPECT_EQ(got.pixbuf, nullptr) << c.name;
        }
    }
}

TEST(PixbufLoader, EveryVectorThroughALoaderInPiecesAndWhole) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
        for (const LoaderCase& c : cases()) {
            const std::string how = "in pieces of " + std::to_string(piece);
            Loaded got;
            loadIncrementally(c.file, piece, got);
            expectError(c, got.error, how.c_str());
            if (givesAPixbuf(c)) {
                ASSERT_NE(got.pixbuf, nullptr) << c.name << " " << how;
                expectPixels(c, got.pixbuf, how.c_str());
            } else {
                EXPECT_EQ(got.pixbuf, nullptr) << c.name << " " << how;
            }
        }
    }
}

// The size alone, without decoding (file managers and viewers ask so), and a
// page scaled as it loads (the thumbnailer's way).
TEST(PixbufLoader, SizeFirstAndScaledLoads) {
    const std::string path = vectorPath("img-text-page.quib");  // 400 x 300
    gint width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "quib");
    g_free(name);
    EXPECT_EQ(width, 400);
    EXPECT_EQ(height, 300);

    Loaded scaled;
    scaled.pixbuf = gdk_pixbuf_new_from_file_at_size(path.c_str(), 100, 100, &scaled.error);
    ASSERT_NE(scaled.pixbuf, nullptr) << scaled.error->message;
    EXPECT_EQ(gdk_pixbuf_get_width(scaled.pixbuf), 100);
    EXPECT_EQ(gdk_pixbuf_get_height(scaled.pixbuf), 75);
}

}  // namespace
