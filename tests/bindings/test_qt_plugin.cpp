// The Qt image-format plug-in as Qt programs meet it: loaded by Qt from
// QT_PLUGIN_PATH (the build's qt<major> folder) under the offscreen
// platform, through QImageReader and QImageWriter only. Every conformance
// vector is read and its pixels compared with the vector's PBM, damaged
// files are refused with the C API's message, images are written and read
// back, scaled reads are checked against the page's average under each
// pixel, a scaled read of a large page from our encoder is measured in a
// child process, and the decoder's limits follow Qt's allocation limit.
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data_dirs.hpp"
#include "files.hpp"
#include "quib/quib.h"
#include "test_pbm.hpp"
#include "vector_index.hpp"

using Bytes = std::vector<std::uint8_t>;

namespace {

// What Qt's message handler received: the plug-in reports through qWarning.
QStringList& warnings() {
    static QStringList all;
    return all;
}

void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtWarningMsg) warnings().append(text);
}

struct Warnings {
    QtMessageHandler previous;
    Warnings() : previous(qInstallMessageHandler(keepWarning)) { warnings().clear(); }
    ~Warnings() { qInstallMessageHandler(previous); }
    QString quib() const {
        for (const QString& w : warnings())
            if (w.startsWith("quib: ")) return w;
        return {};
    }
};

// whole: every row; damaged: refused with the row of the damage; empty: a
// header of 0 pixels, refused; notQuib: another magic, another byte 20 or
// shorter than a header, which Qt finds no reader for.
enum class Outcome { whole, damaged, empty, notQuib };

struct VectorCase {
    QString name, path;
    Bytes file;
    Outcome outcome = Outcome::whole;
    std::uint32_t width = 0, height = 0, rows = 0;  // rows: those the file gives
    bool whiteFirst = false;
    Bytes image;  // packed pixel values of the rows, (width + 7) / 8 bytes a row
};

// The C API's own decode of a file in memory: its rows, and its message
// when it fails.
struct ApiDecode {
    int code = QUIB_OK;
    std::uint32_t rows = 0;
    Bytes image;
    std::string message;
};

ApiDecode decodeByApi(const Bytes& file) {
    ApiDecode out;
    quib_decoder* d = quib_decoder_new();
    quib_info info{};
    out.code = quib_decoder_set_memory(d, file.data(), file.size());
    if (out.code == QUIB_OK) out.code = quib_decoder_info(d, &info);
    const std::size_t stride = quib_row_bytes(info.width);
    Bytes row(stride + 1);
    while (out.code == QUIB_OK) {
        out.code = quib_decoder_row(d, row.data(), row.size());
        if (out.code == QUIB_OK) out.image.insert(out.image.end(), row.begin(), row.end() - 1);
    }
    out.rows = quib_decoder_rows(d);
    out.message = quib_decoder_message(d);
    quib_decoder_free(d);
    return out;
}

// The expectations of each vector from its own files: the header's size and
// palette, and the rows of its PBM (the C API's decode for the vectors whose
// host words the filter refuses, which give no PBM).
std::vector<VectorCase> vectorCases() {
    std::vector<VectorCase> all;
    for (const quib::test::Vector& vector : quib::test::vectors()) {
        const nlohmann::json& v = vector.doc;
        VectorCase c;
        c.name = QString::fromStdString(v["name"]);
        c.path = QString::fromStdString(vector.path());
        c.file = quib::test::readAll(vector.path());
        const nlohmann::json& covers = v["covers"];
        c.whiteFirst =
            std::find(covers.begin(), covers.end(), "palette-white-first") != covers.end();
        if (c.file.size() < 24 || std::memcmp(c.file.data(), "QUIB", 4) != 0 || c.file[20] != 1) {
            c.outcome = Outcome::notQuib;
            all.push_back(std::move(c));
            continue;
        }
        c.width = c.file[16] | c.file[17] << 8;
        c.height = c.file[18] | c.file[19] << 8;
        const nlohmann::json& expect = v["expect"];
        if (c.width == 0 || c.height == 0) {
            c.outcome = Outcome::empty;
        } else if (expect["result"] == -13) {
            const ApiDecode api = decodeByApi(c.file);
            c.rows = api.rows;
            c.image = api.image;
            if (api.code != QUIB_DONE) c.outcome = Outcome::damaged;
        } else {
            c.rows = static_cast<std::uint32_t>(expect["deliveries"].size());
            if (expect["result"] != 1) c.outcome = Outcome::damaged;
            quib::Bitmap pbm;
            if (c.rows != 0 && quib::test::readPbm(quib::test::vectorPath(expect["image"]), pbm)) {
                c.image = pbm.bits;
            }
        }
        all.push_back(std::move(c));
    }
    return all;
}

const std::vector<VectorCase>& cases() {
    static const std::vector<VectorCase> all = vectorCases();
    return all;
}

const VectorCase& vectorCase(const QString& name) {
    for (const VectorCase& c : cases())
        if (c.name == name) return c;
    qFatal("no vector %s", qPrintable(name));
}

bool bitOf(const Bytes& packed, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    return (packed[y * ((width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

// The image's pixels against the case's: Mono, pixel index = pixel value,
// the palette white for value 0 exactly when the file is white-first.
QString differences(const VectorCase& c, const QImage& image) {
    if (image.format() != QImage::Format_Mono) return "format " + QString::number(image.format());
    if (image.size() != QSize(int(c.width), int(c.height)))
        return QString("size %1 x %2").arg(image.width()).arg(image.height());
    const QRgb white = qRgb(255, 255, 255), black = qRgb(0, 0, 0);
    const QVector<QRgb> palette =
        c.whiteFirst ? QVector<QRgb>{white, black} : QVector<QRgb>{black, white};
    if (image.colorTable() != palette) return "palette";
    for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x)
            if (image.pixelIndex(int(x), int(y)) != int(bitOf(c.image, c.width, x, y)))
                return QString("pixel (%1, %2)").arg(x).arg(y);
    return {};
}

// A page from our encoder, white first: white, with black where
// black(x, y) says, drawn a row at a time.
template <typename Black>
Bytes encodedPage(std::uint32_t width, std::uint32_t height, Black black) {
    quib_encoder* e = quib_encoder_new();
    const std::size_t stride = quib_row_bytes(width);
    Bytes row(stride), out;
    bool ok = quib_encoder_set_option(e, QUIB_OPT_WHITE_FIRST, 1) == QUIB_OK &&
              quib_encoder_set_memory(e) == QUIB_OK &&
              quib_encoder_begin(e, width, height) == QUIB_OK;
    for (std::uint32_t y = 0; y < height && ok; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (std::uint32_t x = 0; x < width; ++x)
            if (black(x, y)) row[x / 8] = std::uint8_t(row[x / 8] | 0x80 >> (x % 8));
        ok = quib_encoder_row(e, row.data(), stride) == QUIB_OK;
    }
    const void* data = nullptr;
    std::size_t size = 0;
    if (ok && quib_encoder_finish(e) == QUIB_OK && quib_encoder_memory(e, &data, &size) == QUIB_OK)
        out.assign(static_cast<const std::uint8_t*>(data),
                   static_cast<const std::uint8_t*>(data) + size);
    quib_encoder_free(e);
    return out;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const Bytes& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    return path;
}

// A 24-byte header claiming width x height, from a vector's header.
Bytes headerClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes file = quib::test::readAll(quib::test::vectorPath("file-24-bytes-height-2.quib"));
    file[16] = std::uint8_t(width);
    file[17] = std::uint8_t(width >> 8);
    file[18] = std::uint8_t(height);
    file[19] = std::uint8_t(height >> 8);
    return file;
}

long residentKb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child of aScaledReadOfALargePageHoldsAFewRows: reads the file scaled to
// 256 x 256 and prints its resident memory before the read, its peak after
// it, and the thumbnail's darkest and lightest pixels.
int scaledReadChild(const char* path) {
    const long before = residentKb();
    QImageReader reader(QString::fromLocal8Bit(path));
    reader.setScaledSize(QSize(256, 256));
    const QImage image = reader.read();
    if (image.isNull() || image.size() != QSize(256, 256)) return 1;
    int darkest = 255, lightest = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
            lightest = std::max(lightest, qGray(image.pixel(x, y)));
        }
    std::printf("%ld %ld %d %d\n", before, peakKb(), darkest, lightest);
    return 0;
}

}  // namespace

class QtPlugin : public QObject {
    Q_OBJECT

  private slots:
    // The format is Qt's by the plug-in's metadata, and a file is known by
    // its content without a suffix; the magic with another byte 20 is not.
    void theFormatIsFoundByNameAndContent() {
        QVERIFY(QImageReader::supportedImageFormats().contains("quib"));
        QVERIFY(QImageWriter::supportedImageFormats().contains("quib"));
        QVERIFY(QImageReader::supportedMimeTypes().contains("image/x-quib"));
        QTemporaryDir dir;
        const QString page = writeFile(
            dir, "page", quib::test::readAll(quib::test::vectorPath("img-text-page.quib")));
        QCOMPARE(QImageReader::imageFormat(page), QByteArray("quib"));
        QImageReader reader(page);
        QVERIFY(reader.canRead());
        QCOMPARE(reader.format(), QByteArray("quib"));
        QCOMPARE(reader.size(), QSize(400, 300));
        QCOMPARE(reader.imageFormat(), QImage::Format_Mono);
        // The size is peeked: the read that follows gives the whole page.
        QCOMPARE(reader.read().size(), QSize(400, 300));
        const QString other =
            writeFile(dir, "other", quib::test::readAll(quib::test::vectorPath("byte20-2.quib")));
        QVERIFY(QImageReader::imageFormat(other) != "quib");
        // The plug-in that read is the build's, from QT_PLUGIN_PATH, not one
        // installed in Qt's own folder.
        QFile maps("/proc/self/maps");
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        const QByteArray built = QFileInfo(QString::fromLocal8Bit(qgetenv("QT_PLUGIN_PATH")) +
                                           "/imageformats/libqquib.so")
                                     .canonicalFilePath()
                                     .toLocal8Bit();
        QVERIFY2(mapped.contains(built), built.constData());
        QCOMPARE(mapped.count("/libqquib.so\n"), mapped.count(built + "\n"));
    }

    void readsEveryVector() {
        QVERIFY2(!cases().empty(), quib::test::vectorsDir().c_str());
        int whole = 0;
        for (const VectorCase& c : cases()) {
            Warnings seen;
            QImageReader reader(c.path);
            const QImage image = reader.read();
            if (c.outcome == Outcome::whole) {
                ++whole;
                QVERIFY2(!image.isNull(),
                         qPrintable(c.name + ": " + reader.errorString() + " " + seen.quib()));
                const QString wrong = differences(c, image);
                QVERIFY2(wrong.isEmpty(), qPrintable(c.name + ": " + wrong));
                QVERIFY2(seen.quib().isEmpty(), qPrintable(seen.quib()));
                continue;
            }
            QVERIFY2(image.isNull(), qPrintable(c.name));
            if (c.outcome == Outcome::notQuib) {
                QCOMPARE(reader.error(), QImageReader::UnsupportedFormatError);
                QVERIFY2(seen.quib().isEmpty(), qPrintable(seen.quib()));
                continue;
            }
            QCOMPARE(reader.error(), QImageReader::InvalidDataError);
            QVERIFY2(seen.quib().startsWith("quib: " + c.path + ": "),
                     qPrintable(c.name + ": " + seen.quib()));
            if (c.outcome == Outcome::damaged) {
                const QString where = QString("after row %1 of %2").arg(c.rows).arg(c.height);
                QVERIFY2(seen.quib().contains(where), qPrintable(seen.quib() + " lacks " + where));
            }
        }
        qInfo("%d vectors read whole, %d refused", whole, int(cases().size()) - whole);
        QVERIFY(whole > 0);
    }

    // What a caller sees of damage: no image, InvalidDataError, and one
    // warning that is the C API's message of the same bytes after the file's
    // name ("(stream)" for a device without one).
    void refusesDamagedFilesWithTheMessage() {
        for (const char* name : {"d1-truncated-later-block", "d1-truncated-first-block"}) {
            const VectorCase& c = vectorCase(name);
            const ApiDecode api = decodeByApi(c.file);
            QVERIFY(api.code < 0);
            {
                Warnings seen;
                QImageReader reader(c.path);
                QVERIFY(reader.read().isNull());
                QCOMPARE(reader.error(), QImageReader::InvalidDataError);
                QCOMPARE(seen.quib(),
                         "quib: " + c.path + ": " + QString::fromStdString(api.message));
            }
            Warnings seen;
            QByteArray bytes(reinterpret_cast<const char*>(c.file.data()), int(c.file.size()));
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer);
            QCOMPARE(reader.format(), QByteArray("quib"));
            QVERIFY(reader.read().isNull());
            QCOMPARE(seen.quib(), "quib: (stream): " + QString::fromStdString(api.message));
        }
    }

    void writesAndReadsBack() {
        // Mono images keep their pixels and palette through a file.
        QTemporaryDir dir;
        for (const char* name :
             {"img-text-page", "img-text-page-black-first-order0", "img-width-13"}) {
            const VectorCase& c = vectorCase(name);
            const QImage image = QImageReader(c.path).read();
            QVERIFY(!image.isNull());
            const QString path = dir.filePath(QString(name) + ".quib");
            QImageWriter writer(path);
            QVERIFY2(writer.write(image), qPrintable(writer.errorString()));
            const QImage back = QImageReader(path).read();
            QVERIFY2(differences(c, back).isEmpty(), qPrintable(differences(c, back)));
            // MonoLSB with the palette swapped shows the same page.
            QImage lsb = image.convertToFormat(QImage::Format_MonoLSB);
            QVERIFY(QImageWriter(path).write(lsb));
            QCOMPARE(QImageReader(path).read().convertToFormat(QImage::Format_RGB32),
                     image.convertToFormat(QImage::Format_RGB32));
        }
        // Grey: black below the threshold that Quality carries (0 to 100,
        // grey < quality * 256 / 100; default 50).
        QImage ramp(256, 3, QImage::Format_Grayscale8);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 256; ++x) ramp.scanLine(y)[x] = uchar(x);
        for (const int quality : {-1, 0, 25, 50, 100}) {
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "quib");
            writer.setQuality(quality);
            QVERIFY(writer.write(ramp));
            buffer.close();
            const Bytes file(buffer.data().begin(), buffer.data().end());
            const ApiDecode api = decodeByApi(file);
            QCOMPARE(api.code, QUIB_DONE);
            const int threshold = (quality < 0 ? 50 : quality) * 256 / 100;
            quib_info info{};
            quib_decoder* d = quib_decoder_new();
            quib_decoder_set_memory(d, file.data(), file.size());
            quib_decoder_info(d, &info);
            quib_decoder_free(d);
            for (std::uint32_t x = 0; x < 256; ++x)
                QCOMPARE(bitOf(api.image, 256, x, 1) == (info.white_first != 0),
                         int(x) < threshold);
        }
        // A colour image goes through its grey.
        QImage colour(8, 1, QImage::Format_RGB32);
        colour.fill(qRgb(255, 255, 0));
        colour.setPixel(3, 0, qRgb(0, 0, 128));
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QVERIFY(QImageWriter(&buffer, "quib").write(colour));
        buffer.seek(0);
        const QImage read = QImageReader(&buffer).read();
        QCOMPARE(read.size(), QSize(8, 1));
        for (int x = 0; x < 8; ++x) QCOMPARE(qGray(read.pixel(x, 0)) == 0, x == 3);
        // Too wide for the format: the encoder's message, nothing written.
        Warnings seen;
        QImage wide(70000, 1, QImage::Format_Mono);
        wide.fill(0);
        const QString path = dir.filePath("wide.quib");
        QImageWriter writer(path);
        QVERIFY(!writer.write(wide));
        QVERIFY2(seen.quib().startsWith("quib: " + path + ": "), qPrintable(seen.quib()));
        QVERIFY2(seen.quib().contains("65535"), qPrintable(seen.quib()));
        QCOMPARE(QFile(path).size(), 0);
    }

    // Scaled reads: each pixel the page's share of white under it, cells
    // bounded at whole page pixels, computed here from the PBM.
    void scaledReadsAverageThePage() {
        struct Case {
            const char* vector;
            QSize size;
        };
        const Case table[] = {
            {"img-text-page", {100, 75}},  {"img-text-page", {57, 43}},
            {"img-text-page", {400, 1}},   {"img-text-page", {1, 1}},
            {"img-text-page", {800, 600}}, {"img-text-page-black-first-order0", {33, 240}},
            {"img-dither-fs", {64, 64}},   {"img-a4-2480", {97, 13}},
            {"img-width-13", {5, 7}},
        };
        for (const Case& t : table) {
            const VectorCase& c = vectorCase(t.vector);
            QImageReader reader(c.path);
            reader.setScaledSize(t.size);
            const QImage image = reader.read();
            QCOMPARE(image.size(), t.size);
            QCOMPARE(image.format(), QImage::Format_Grayscale8);
            const auto w = std::uint32_t(t.size.width()), h = std::uint32_t(t.size.height());
            for (std::uint32_t j = 0; j < h; ++j) {
                const std::uint32_t top = std::uint32_t(std::uint64_t(j) * c.height / h);
                const std::uint32_t bottom =
                    std::max(top + 1, std::uint32_t(std::uint64_t(j + 1) * c.height / h));
                for (std::uint32_t i = 0; i < w; ++i) {
                    const std::uint32_t left = std::uint32_t(std::uint64_t(i) * c.width / w);
                    const std::uint32_t right =
                        std::max(left + 1, std::uint32_t(std::uint64_t(i + 1) * c.width / w));
                    double white = 0;
                    for (std::uint32_t y = top; y < bottom; ++y)
                        for (std::uint32_t x = left; x < right; ++x)
                            white += bitOf(c.image, c.width, x, y) != c.whiteFirst;
                    const int want =
                        int(255 * white / (double(right - left) * (bottom - top)) + 0.5);
                    const int got = image.constScanLine(int(j))[i];
                    QVERIFY2(std::abs(got - want) <= 1,
                             qPrintable(QString("%1 at %2 x %3: pixel (%4, %5) is %6, not %7")
                                            .arg(t.vector)
                                            .arg(w)
                                            .arg(h)
                                            .arg(i)
                                            .arg(j)
                                            .arg(got)
                                            .arg(want)));
                }
            }
        }
        // The page's own size is a Mono read.
        QImageReader reader(vectorCase("img-text-page").path);
        reader.setScaledSize(QSize(400, 300));
        QCOMPARE(reader.read().format(), QImage::Format_Mono);
    }

    // A 256-pixel thumbnail of a 16000 x 16000 page (a black band over a
    // white page, from our encoder) in a child process: its peak resident
    // memory stays under 64 MB, and grows by less than half of one Mono
    // page (16 MB) over the process before the read.
    void aScaledReadOfALargePageHoldsAFewRows() {
        QTemporaryDir dir;
        const Bytes page = encodedPage(16000, 16000, [](std::uint32_t x, std::uint32_t y) {
            return y >= 4000 && y < 8000 && x < 8000;
        });
        QVERIFY(!page.empty());
        const QString path = writeFile(dir, "large.quib", page);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUIB_QT_SCALED_READ", path);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        const QList<QByteArray> said = child.readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(said.size(), 4);
        const long before = said[0].toLong(), peak = said[1].toLong();
        qInfo("a 256 x 256 read of a 16000 x 16000 page: peak %ld kB, %ld kB before the read", peak,
              before);
        QVERIFY2(peak < 64 * 1024, qPrintable(QString::number(peak) + " kB at the peak"));
        QVERIFY2(peak - before < 16 * 1024, qPrintable(QString::number(peak - before) + " kB"));
        // The band is black, the rest white.
        QCOMPARE(said[2].toInt(), 0);
        QCOMPARE(said[3].toInt(), 255);
    }

    // A whole read is refused by the decoder's limits, set from Qt's
    // allocation limit, with the C API's message; a scaled read of the same
    // page holds a few rows and is not limited by the page.
    void limitsComeFromTheAllocationLimit() {
        QTemporaryDir dir;
        const QString claim = writeFile(dir, "claim.quib", headerClaiming(65535, 65535));
        {
            Warnings seen;
            QVERIFY(QImageReader(claim).read().isNull());
            QVERIFY2(seen.quib().contains("65535 x 65535 pixels is over the decoder's limits"),
                     qPrintable(seen.quib()));
        }
        {
            Warnings seen;
            QImageReader reader(claim);
            reader.setScaledSize(QSize(256, 256));
            QVERIFY(reader.read().isNull());
            QVERIFY2(seen.quib().contains("truncated after row 0 of 65535"),
                     qPrintable(seen.quib()));
        }
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        const int before = QImageReader::allocationLimit();
        qInfo("Qt's allocation limit: %d MB", before);
        QImageReader::setAllocationLimit(1);
        const QString page =
            writeFile(dir, "page.quib",
                      encodedPage(3000, 3000, [](auto x, auto y) { return (x + y) % 7 == 0; }));
        {
            Warnings seen;
            QVERIFY(QImageReader(page).read().isNull());
            QVERIFY2(seen.quib().endsWith(
                         "3000 x 3000 pixels is over the decoder's limits (the allocation limit "
                         "is 1 MB)"),
                     qPrintable(seen.quib()));
        }
        QImageReader scaled(page);
        scaled.setScaledSize(QSize(256, 256));
        QCOMPARE(scaled.read().size(), QSize(256, 256));
        QImageReader::setAllocationLimit(0);
        QCOMPARE(QImageReader(page).read().size(), QSize(3000, 3000));
        QImageReader::setAllocationLimit(before);
#endif
    }
};

int main(int argc, char** argv) {
    if (const char* path = std::getenv("QUIB_QT_SCALED_READ")) {
        QGuiApplication app(argc, argv);
        return scaledReadChild(path);
    }
    QGuiApplication app(argc, argv);
    QtPlugin tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_qt_plugin.moc"
