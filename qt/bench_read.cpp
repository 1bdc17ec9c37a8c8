// Reading pages through QImageReader: the corpus's PBM pages by Qt's own PBM
// reader, the same pages as 1-bit PNG files by Qt's PNG reader (a compressed
// peer) and as QUIB files by the plug-in, from memory, in alternating
// rounds, each round timed whole; prints the median round of each and the
// ratios. The PNG and QUIB files are written first (QImageWriter) from what
// Qt's PBM reader read, and read back equal.
// Usage: bench_read PAGE.pbm... (with QT_PLUGIN_PATH naming the plug-in's
// folder; QUIB_BENCH_ROUNDS rounds, default 7). No allocation limit in Qt 6.
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double readAll(const std::vector<QByteArray>& files, const char* format, qint64& pixels) {
    const auto start = std::chrono::steady_clock::now();
    pixels = 0;
    for (const QByteArray& bytes : files) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        const QImage image = reader.read();
        if (image.isNull()) {
            std::fprintf(stderr, "bench_read: a %s page did not read: %s\n", format,
                         qPrintable(reader.errorString()));
            std::exit(1);
        }
        pixels += qint64(image.width()) * image.height();
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Corpus pages at 600 dpi are over Qt 6's default for its PBM reader.
    QImageReader::setAllocationLimit(0);
#endif
    std::vector<QByteArray> pbm, png, quib;
    for (int i = 1; i < argc; ++i) {
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (!file.open(QIODevice::ReadOnly))
            return std::fprintf(stderr, "cannot read %s\n", argv[i]), 1;
        pbm.push_back(file.readAll());
        QBuffer in(&pbm.back());
        in.open(QIODevice::ReadOnly);
        const QImage page = QImageReader(&in, "pbm").read();
        for (const char* format : {"png", "quib"}) {
            QByteArray encoded;
            QBuffer out(&encoded);
            out.open(QIODevice::WriteOnly);
            if (page.isNull() || !QImageWriter(&out, format).write(page))
                return std::fprintf(stderr, "bench_read: %s did not convert\n", argv[i]), 1;
            QBuffer back(&encoded);
            back.open(QIODevice::ReadOnly);
            if (QImageReader(&back, format).read().convertToFormat(QImage::Format_RGB32) !=
                page.convertToFormat(QImage::Format_RGB32))
                return std::fprintf(stderr, "bench_read: %s did not read back equal\n", argv[i]), 1;
            (format[1] == 'n' ? png : quib).push_back(encoded);
        }
    }
    const char* r = std::getenv("QUIB_BENCH_ROUNDS");
    const int rounds = r != nullptr ? std::max(1, std::atoi(r)) : 7;
    struct Reader {
        const char* name;
        const char* format;
        const std::vector<QByteArray>* files;
        std::vector<double> ms;
    };
    Reader readers[] = {{"Qt's PBM reader", "pbm", &pbm, {}},
                        {"Qt's PNG reader", "png", &png, {}},
                        {"the QUIB plug-in", "quib", &quib, {}}};
    qint64 pixels = 0;
    for (int round = 0; round < rounds; ++round)
        for (Reader& reader : readers)
            reader.ms.push_back(readAll(*reader.files, reader.format, pixels));
    std::printf("%zu pages, %.1f Mpixels; Qt %s; median of %d alternating rounds\n", pbm.size(),
                double(pixels) / 1e6, qVersion(), rounds);
    for (const Reader& reader : readers) {
        qint64 bytes = 0;
        for (const QByteArray& b : *reader.files) bytes += b.size();
        std::printf("%-17s %8.1f ms a round, %9lld bytes\n", reader.name, median(reader.ms),
                    static_cast<long long>(bytes));
    }
    std::printf("ratio QUIB / PBM: %.2f, QUIB / PNG: %.2f\n",
                median(readers[2].ms) / median(readers[0].ms),
                median(readers[2].ms) / median(readers[1].ms));
    return 0;
}
