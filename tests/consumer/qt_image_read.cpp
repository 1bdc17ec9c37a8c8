// A Qt program of someone else's: reads an image through QImageReader, which
// finds the format by the file's content among the plug-ins Qt finds, and
// counts its black pixels, as readme_example.c does for a QUIB file.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    const QByteArray format = reader.format();
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], qPrintable(reader.errorString()));
        return 1;
    }
    unsigned long black = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) black += qGray(image.pixel(x, y)) < 128;
    std::printf("%d x %d, %lu black pixels\n", image.width(), image.height(), black);
    std::fprintf(stderr, "%s: format %s, QImage format %d\n", argv[1], format.constData(),
                 int(image.format()));
    return 0;
}
