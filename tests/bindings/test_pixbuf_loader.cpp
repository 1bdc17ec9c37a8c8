// The gdk-pixbuf loader as gdk-pixbuf programs meet it: every conformance
// vector through gdk_pixbuf_new_from_file and through a GdkPixbufLoader fed in
// small pieces and in one, with the loaders cache of the build
// (GDK_PIXBUF_MODULE_FILE names the built loader alone). Pixels are checked
// against the vector's PBM and palette, at other sizes against its average
// under each pixel; damaged files against the rows the vector gives and the
// GError. Header bombs and large pages from our encoder go through the
// loader in-process and through gdk-pixbuf-thumbnailer, with peak memory.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data_dirs.hpp"
#include "files.hpp"
#include "quib/quib.h"
#include "test_pbm.hpp"
#include "vector_index.hpp"

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
using quib::test::readAll;
using quib::test::vectorPath;

namespace {

// The grey the loader gives rows that the data does not reach.
constexpr guchar missingRowGrey = 0x80;

void writeAll(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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
        quib_decoder_info(d, &info) == QUIB_OK) {
        out.resize((info.width + 7) / 8 * std::size_t{height});
        EXPECT_EQ(quib_decoder_image(d, out.data(), out.size()), QUIB_OK);
    }
    quib_decoder_free(d);
    return out;
}

std::vector<LoaderCase> loaderCases() {
    std::vector<LoaderCase> all;
    for (const quib::test::Vector& vector : quib::test::vectors()) {
        const json& v = vector.doc;
        LoaderCase c;
        c.name = v["name"];
        c.path = vector.path();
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
            if (!quib::test::readPbm(vectorPath(expect["image"]), pbm) || pbm.width != c.width ||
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

// What a GdkPixbufLoader announced: area-prepared as a row of -1, then each
// area-updated rectangle.
struct Announced {
    int x, y, width, height;
    bool operator==(const Announced&) const = default;
};

struct Loaded {
    GdkPixbuf* pixbuf = nullptr;  // owned
    GError* error = nullptr;      // owned
    std::vector<Announced> announced;
    ~Loaded() {
        if (pixbuf != nullptr) g_object_unref(pixbuf);
        if (error != nullptr) g_error_free(error);
    }
};

struct Size {
    int width = 0, height = 0;  // 0: the page's own
};

// Through a GdkPixbufLoader, as viewers and the thumbnailer read files:
// pieces of `piece` bytes, then close, asking for `size` once the loader
// knows the page's. The pixbuf is the loader's, kept even when close reports
// damage.
void loadIncrementally(const Bytes& file, std::size_t piece, Loaded& out, Size size = {}) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (size.width != 0) {
        g_signal_connect(loader, "size-prepared",
                         G_CALLBACK(+[](GdkPixbufLoader* l, gint, gint, gpointer asked) {
                             const Size* s = static_cast<const Size*>(asked);
                             gdk_pixbuf_loader_set_size(l, s->width, s->height);
                         }),
                         &size);
    }
    g_signal_connect(
        loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader*, gpointer announced) {
            static_cast<std::vector<Announced>*>(announced)->push_back({-1, -1, -1, -1});
        }),
        &out.announced);
    g_signal_connect(
        loader, "area-updated",
        G_CALLBACK(+[](GdkPixbufLoader*, gint x, gint y, gint w, gint h, gpointer announced) {
            static_cast<std::vector<Announced>*>(announced)->push_back({x, y, w, h});
        }),
        &out.announced);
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

const LoaderCase& vectorCase(const std::string& name) {
    for (const LoaderCase& c : cases())
        if (c.name == name) return c;
    ADD_FAILURE() << "no vector " << name;
    return cases().front();
}

// The page's pixels averaged over each pixel of a width x height grid laid
// on it, straight from the definition: 255 times the share of the cell's
// area that is white. Cells the decoded rows do not cover whole are grey.
std::vector<guchar> boxAverage(const LoaderCase& c, int width, int height) {
    const double cellWidth = double(c.width) / width, cellHeight = double(c.height) / height;
    const std::size_t packed = (c.width + 7) / 8;
    std::vector<guchar> out;
    for (int j = 0; j < height; ++j) {
        const double top = j * cellHeight, bottom = (j + 1) * cellHeight;
        for (int i = 0; i < width; ++i) {
            if (bottom > c.rows + 1e-9) {
                out.push_back(missingRowGrey);
                continue;
            }
            const double left = i * cellWidth, right = (i + 1) * cellWidth;
            double black = 0;
            for (auto y = std::uint32_t(top); y < c.rows && y < bottom; ++y) {
                const double dy = std::min<double>(y + 1, bottom) - std::max<double>(y, top);
                for (auto x = std::uint32_t(left); x < c.width && x < right; ++x) {
                    const bool value = (c.image[y * packed + x / 8] >> (7 - x % 8)) & 1;
                    if (value != c.whiteFirst) continue;
                    black += dy * (std::min<double>(x + 1, right) - std::max<double>(x, left));
                }
            }
            out.push_back(guchar(std::lround(255 * (1 - black / (cellWidth * cellHeight)))));
        }
    }
    return out;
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
    ASSERT_FALSE(cases().empty()) << "no vectors in " << quib::test::vectorsDir();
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

// Pages loaded at another size, as thumbnailers and viewers ask (size_func):
// the pixbuf has the asked size, each pixel the page's average under it, the
// rows announced one by one as they are finished (area-prepared first), and
// damage reported with its row. A size larger than the page is gdk-pixbuf's
// to scale up to.
TEST(PixbufLoader, LoadsAtTheAskedSizeAverageThePage) {
    struct Case {
        const char* vector;
        Size asked;
    };
    const Case table[] = {
        {"img-text-page", {100, 75}},
        {"img-text-page", {57, 43}},
        {"img-text-page", {400, 1}},
        {"img-text-page", {1, 300}},
        {"img-text-page", {1, 1}},
        {"img-text-page", {400, 300}},
        {"img-text-page-black-first-order0", {33, 240}},
        {"img-dither-fs", {64, 64}},
        {"img-a4-2480", {97, 13}},
        {"img-width-13", {5, 7}},
        {"d1-truncated-later-block", {16, 20}},
        {"d1-truncated-later-block", {32, 40}},
        {"d1-truncated-first-block", {8, 10}},
    };
    for (const Case& t : table) {
        const LoaderCase& c = vectorCase(t.vector);
        const std::string how = std::string(t.vector) + " at " + std::to_string(t.asked.width) +
                                " x " + std::to_string(t.asked.height);
        SCOPED_TRACE(how);
        Loaded got;
        loadIncrementally(c.file, 4096, got, t.asked);
        expectError(c, got.error, how.c_str());
        ASSERT_NE(got.pixbuf, nullptr);
        ASSERT_EQ(gdk_pixbuf_get_width(got.pixbuf), t.asked.width);
        ASSERT_EQ(gdk_pixbuf_get_height(got.pixbuf), t.asked.height);
        const std::vector<guchar> want = boxAverage(c, t.asked.width, t.asked.height);
        const guchar* pixels = gdk_pixbuf_read_pixels(got.pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(got.pixbuf);
        // Pixbuf row j is finished once page rows [0, (j + 1) * H / height)
        // are decoded.
        const int finished = int(std::uint64_t{c.rows} * t.asked.height / c.height);
        int wrong = 0;
        for (int j = 0; j < t.asked.height; ++j) {
            for (int i = 0; i < t.asked.width && wrong < 5; ++i) {
                const guchar* p = pixels + j * stride + i * 3;
                const int w = want[std::size_t(j) * t.asked.width + i];
                if (std::abs(p[0] - w) > 1 || p[1] != p[0] || p[2] != p[0]) {
                    ADD_FAILURE() << "pixel (" << i << ", " << j << ") is " << int(p[0]) << ","
                                  << int(p[1]) << "," << int(p[2]) << ", not " << w;
                    ++wrong;
                }
            }
        }
        std::vector<Announced> rows = {{-1, -1, -1, -1}};
        for (int j = 0; j < finished; ++j) rows.push_back({0, j, t.asked.width, 1});
        EXPECT_EQ(got.announced, rows) << "area-prepared, then each finished row once, in order";
    }
    const LoaderCase& c = vectorCase("img-text-page");
    Loaded larger;
    loadIncrementally(c.file, 4096, larger, {800, 600});
    ASSERT_NE(larger.pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(larger.pixbuf), 800);
    EXPECT_EQ(gdk_pixbuf_get_height(larger.pixbuf), 600);
}

// A 24-byte header: the magic, a claimed size, palette and coding words as
// in the vectors, and no rows.
Bytes headerClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes file = readAll(vectorPath("file-24-bytes-height-2.quib"));
    file[16] = std::uint8_t(width);
    file[17] = std::uint8_t(width >> 8);
    file[18] = std::uint8_t(height);
    file[19] = std::uint8_t(height >> 8);
    return file;
}

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The sanitizer runtimes this process runs with, ':'-separated ("" in a
// plain build): a child that loads the instrumented loader needs them
// preloaded, and they reserve terabytes of address space and keep freed
// memory, so memory bounds do not hold under them.
std::string sanitizerRuntimes() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        const std::string name = path.substr(path.rfind('/') + 1);
        for (const char* runtime : {"libasan.so", "libtsan.so", "libubsan.so"})
            if (name.rfind(runtime, 0) == 0) found.insert(path);
    }
    std::string joined;
    for (const std::string& path : found) joined += (joined.empty() ? "" : ":") + path;
    return joined;
}

// A page claimed by a bare header costs nothing at full size: nothing is
// made before a row is decoded, and a pixbuf over the loader's limit
// (2^28 pixels) is refused with the limit named. Both ways in, through
// gdk_pixbuf_new_from_file and a GdkPixbufLoader, with the process's peak
// memory bounded far below one such pixbuf (768 MB at 16000 x 16000).
TEST(PixbufLoader, FullSizeClaimsCostNothingBeforeTheirRows) {
    struct Case {
        std::uint32_t width, height;
        GdkPixbufError error;
        const char* says;
    };
    const Case table[] = {
        {16000, 16000, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "truncated after row 0 of 16000"},
        {16384, 16384, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "truncated after row 0 of 16384"},
        {16385, 16384, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "limit of 268435456 pixels"},
        {65535, 65535, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "limit of 268435456 pixels"},
    };
    // A fault that allocates from the claim ends at 2 GiB of address space,
    // not on the machine.
    const std::string sanitized = sanitizerRuntimes();
    rlimit before{};
    getrlimit(RLIMIT_AS, &before);
    if (sanitized.empty()) {
        rlimit capped = before;
        capped.rlim_cur = std::min<rlim_t>(before.rlim_cur, rlim_t{2} << 30);
        setrlimit(RLIMIT_AS, &capped);
    }
    const std::string dir = testing::TempDir();
    for (const Case& t : table) {
        const std::string how = std::to_string(t.width) + " x " + std::to_string(t.height);
        SCOPED_TRACE(how);
        const Bytes file = headerClaiming(t.width, t.height);
        const std::string path = dir + "/claim-" + std::to_string(t.width) + ".quib";
        writeAll(path, file);
        Loaded fromFile, incremental;
        fromFile.pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &fromFile.error);
        loadIncrementally(file, 7, incremental);
        for (const Loaded* got : {&fromFile, &incremental}) {
            EXPECT_EQ(got->pixbuf, nullptr);
            ASSERT_NE(got->error, nullptr);
            EXPECT_EQ(got->error->code, t.error) << got->error->message;
            EXPECT_NE(std::string(got->error->message).find(t.says), std::string::npos)
                << got->error->message << " does not say " << t.says;
        }
        std::remove(path.c_str());
    }
    setrlimit(RLIMIT_AS, &before);
    if (!sanitized.empty())
        GTEST_SKIP() << "errors checked, memory not: a sanitizer's runtime (" << sanitized
                     << ") reserves terabytes and keeps freed memory";
    EXPECT_LT(peakRssKb(), 64 * 1024) << "kB at the process's peak";
}

// A page through the C API's encoder: white (pixel value 0, white first),
// with a black bar over rows [top, bottom) and columns [left, right).
struct Bar {
    std::uint32_t top, bottom, left, right;
};

Bytes encodedPage(std::uint32_t width, std::uint32_t height, Bar bar) {
    quib_encoder* e = quib_encoder_new();
    const std::size_t rowBytes = (width + 7) / 8;
    Bytes white(rowBytes), black(rowBytes);
    for (std::uint32_t x = bar.left; x < bar.right; ++x)
        black[x / 8] = std::uint8_t(black[x / 8] | 0x80 >> (x % 8));
    Bytes out;
    bool ok = quib_encoder_set_option(e, QUIB_OPT_WHITE_FIRST, 1) == QUIB_OK &&
              quib_encoder_set_memory(e) == QUIB_OK &&
              quib_encoder_begin(e, width, height) == QUIB_OK;
    for (std::uint32_t y = 0; y < height && ok; ++y) {
        const Bytes& row = y >= bar.top && y < bar.bottom ? black : white;
        ok = quib_encoder_row(e, row.data(), rowBytes) == QUIB_OK;
    }
    const void* data = nullptr;
    std::size_t size = 0;
    if (ok && quib_encoder_finish(e) == QUIB_OK &&
        quib_encoder_memory(e, &data, &size) == QUIB_OK) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out.assign(bytes, bytes + size);
    }
    EXPECT_FALSE(out.empty()) << quib_encoder_message(e);
    quib_encoder_free(e);
    return out;
}

struct ChildRun {
    int status = -1;  // the exit status, or -1 when killed
    long peakRssKb = 0;
    std::string stderrText;
};

// gdk-pixbuf-thumbnailer -s 256 IN OUT under `prlimit --as=capBytes` (under
// a sanitizer: its runtimes preloaded and no cap), its stderr kept, with its
// peak resident memory.
ChildRun runThumbnailer(const std::string& in, const std::string& out, std::uint64_t capBytes,
                        const std::string& errPath) {
    std::vector<std::string> argv = {"gdk-pixbuf-thumbnailer", "-s", "256", in, out};
    // The thumbnailer's own allocations at exit are not the loader's leaks:
    // its leak check is turned off, after whatever options the test runs with.
    std::vector<std::string> env;
    std::string asanOptions = "ASAN_OPTIONS=";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string_view(*e).starts_with("ASAN_OPTIONS="))
            asanOptions = std::string(*e) + ":";
        else
            env.emplace_back(*e);
    }
    const std::string runtimes = sanitizerRuntimes();
    if (runtimes.empty()) {
        argv.insert(argv.begin(), {"prlimit", "--as=" + std::to_string(capBytes)});
    } else {
        env.push_back("LD_PRELOAD=" + runtimes);
        env.push_back(asanOptions + "detect_leaks=0");
    }
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    ChildRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) dup2(fd, 2);
        execvpe(args[0], args.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakRssKb = usage.ru_maxrss;
    }
    const Bytes err = readAll(errPath);
    run.stderrText.assign(err.begin(), err.end());
    return run;
}

// gdk-pixbuf-thumbnailer -s 256, as a file manager runs it on every .quib it
// shows: header bombs end with the decoder's message, and real pages (from
// our encoder) thumbnail with the bar where it is on the page, all in under
// 64 MB of peak memory. The 1 GiB address-space cap keeps a fault from
// taking the machine; the peak is the check.
TEST(PixbufLoader, TheThumbnailerCostsTheThumbnailNotThePage) {
    gchar* thumbnailer = g_find_program_in_path("gdk-pixbuf-thumbnailer");
    gchar* prlimit = g_find_program_in_path("prlimit");
    const bool runnable = thumbnailer != nullptr && prlimit != nullptr;
    g_free(thumbnailer);
    g_free(prlimit);
    if (!runnable) GTEST_SKIP() << "needs gdk-pixbuf-thumbnailer and prlimit on PATH";
    struct Case {
        const char* name;
        Bytes file;
        const char* says;  // the error, or nullptr for a thumbnail
        std::uint32_t width, height;
        Bar bar;
    };
    const Case table[] = {
        {"a 24-byte header claiming 16000 x 16000",
         headerClaiming(16000, 16000),
         "truncated after row 0 of 16000",
         16000,
         16000,
         {}},
        {"a 24-byte header claiming 65535 x 65535",
         headerClaiming(65535, 65535),
         "truncated after row 0 of 65535",
         65535,
         65535,
         {}},
        {"a 16000 x 16000 page",
         encodedPage(16000, 16000, {4000, 6000, 2000, 14000}),
         nullptr,
         16000,
         16000,
         {4000, 6000, 2000, 14000}},
        {"a 65535 x 65535 page",
         encodedPage(65535, 65535, {16384, 24576, 8192, 57344}),
         nullptr,
         65535,
         65535,
         {16384, 24576, 8192, 57344}},
    };
    const std::string sanitized = sanitizerRuntimes();
    const std::string dir = testing::TempDir();
    const std::string in = dir + "/thumbnail-me.quib", out = dir + "/thumbnail.png",
                      err = dir + "/thumbnailer.err";
    for (const Case& t : table) {
        SCOPED_TRACE(t.name);
        writeAll(in, t.file);
        std::remove(out.c_str());
        const ChildRun run = runThumbnailer(in, out, std::uint64_t{1} << 30, err);
        if (sanitized.empty()) {
            EXPECT_LT(run.peakRssKb, 64 * 1024) << "kB at the thumbnailer's peak";
        }
        if (t.says != nullptr) {
            EXPECT_NE(run.status, 0);
            EXPECT_NE(run.stderrText.find(t.says), std::string::npos)
                << run.stderrText << " does not say " << t.says;
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.stderrText;
        Loaded thumb;
        thumb.pixbuf = gdk_pixbuf_new_from_file(out.c_str(), &thumb.error);
        ASSERT_NE(thumb.pixbuf, nullptr) << thumb.error->message;
        const int size = gdk_pixbuf_get_width(thumb.pixbuf);
        ASSERT_EQ(size, 256);
        ASSERT_EQ(gdk_pixbuf_get_height(thumb.pixbuf), 256);
        const double scale = 256.0 / t.width;
        const guchar* pixels = gdk_pixbuf_read_pixels(thumb.pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(thumb.pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(thumb.pixbuf);
        int wrong = 0;
        for (int y = 0; y < size && wrong < 5; ++y) {
            for (int x = 0; x < size && wrong < 5; ++x) {
                // Pixels a page pixel's width from the bar's edges are wholly
                // in it or out of it.
                const bool inBar = y >= t.bar.top * scale + 1 &&
                                   y + 1 <= t.bar.bottom * scale - 1 &&
                                   x >= t.bar.left * scale + 1 && x + 1 <= t.bar.right * scale - 1;
                const bool offBar = y + 1 <= t.bar.top * scale - 1 ||
                                    y >= t.bar.bottom * scale + 1 ||
                                    x + 1 <= t.bar.left * scale - 1 || x >= t.bar.right * scale + 1;
                const guchar grey = pixels[y * stride + x * channels];
                if ((inBar && grey > 8) || (offBar && grey < 247)) {
                    ADD_FAILURE() << "thumbnail pixel (" << x << ", " << y << ") is " << int(grey);
                    ++wrong;
                }
            }
        }
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(err.c_str());
    if (!sanitized.empty())
        GTEST_SKIP() << "thumbnails checked, memory not: a sanitizer's runtime (" << sanitized
                     << ") reserves terabytes and keeps freed memory";
}

}  // namespace
