#include "quib_image_handler.h"

#include <QFile>
#include <QFileDevice>
#include <QImage>
#include <QImageReader>
#include <QVariant>
#include <QtGlobal>

#include <quib/quib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The header's bytes: the magic at 0 and the byte 1 at 20.
constexpr int kHeaderBytes = 24;
constexpr char kMagic[] = "QUIB";
constexpr int kKindOffset = 20;

using Decoder = std::unique_ptr<quib_decoder, decltype(&quib_decoder_free)>;
using Encoder = std::unique_ptr<quib_encoder, decltype(&quib_encoder_free)>;

// What names the device in messages: its file's name, else "(stream)".
QByteArray deviceName(QIODevice* device) {
    if (const auto* file = qobject_cast<const QFileDevice*>(device))
        if (!file->fileName().isEmpty()) return QFile::encodeName(file->fileName());
    return QByteArrayLiteral("(stream)");
}

void warn(QIODevice* device, const char* message) {
    qWarning("quib: %s: %s", deviceName(device).constData(), message);
}

int readDevice(void* user, void* dst, size_t n, size_t* got) {
    auto* device = static_cast<QIODevice*>(user);
    const qint64 read =
        device->read(static_cast<char*>(dst), static_cast<qint64>(std::min<size_t>(n, INT32_MAX)));
    *got = read > 0 ? static_cast<size_t>(read) : 0;
    return read < 0 ? -1 : 0;
}

// The header at the device's position, peeked: QUIB_OK with *info filled,
// or the decoder's code.
int peekInfo(QIODevice* device, quib_info* info) {
    if (device == nullptr) return QUIB_EINVAL;
    const QByteArray header = device->peek(kHeaderBytes);
    Decoder d(quib_decoder_new(), quib_decoder_free);
    if (!d) return QUIB_ENOMEM;
    int code = quib_decoder_set_memory(d.get(), header.constData(), size_t(header.size()));
    if (code == QUIB_OK) code = quib_decoder_info(d.get(), info);
    return code;
}

// The largest image a read may make, in bytes; 0 for no limit.
std::uint64_t allocationLimitBytes() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    const int megabytes = QImageReader::allocationLimit();
#else
    const int megabytes = QuibImageHandler::kQt5AllocationLimitMB;
#endif
    return megabytes > 0 ? std::uint64_t(megabytes) << 20 : 0;
}

// An image of size and format in *image, within the allocation limit: false,
// with a warning, when it is over the limit or memory is short.
bool allocate(QIODevice* device, QSize size, QImage::Format format, QImage* image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Checks QImageReader::allocationLimit() and warns when over it.
    if (!QImageIOHandler::allocateImage(size, format, image)) {
#else
    const std::uint64_t limit = allocationLimitBytes();
    const int depth = format == QImage::Format_Mono ? 1 : 8;
    const std::uint64_t bytes =
        (std::uint64_t(size.width()) * depth + 31) / 32 * 4 * std::uint64_t(size.height());
    if (limit == 0 || bytes <= limit) *image = QImage(size, format);
    if (image->isNull()) {
#endif
        char text[160];
        std::snprintf(text, sizeof text,
                      "no image of %d x %d pixels could be made (over the allocation limit of "
                      "%llu MB, or out of memory)",
                      size.width(), size.height(),
                      static_cast<unsigned long long>(allocationLimitBytes() >> 20));
        warn(device, text);
        return false;
    }
    return true;
}

// The page's rows straight into a Mono image with the file's palette.
bool readWhole(QIODevice* device, quib_decoder* d, const quib_info& info, QImage* out) {
    const size_t rowBytes = quib_row_bytes(info.width);
    std::vector<uchar> first(rowBytes);
    int code = quib_decoder_row(d, first.data(), rowBytes);
    QImage image;
    if (code == QUIB_OK) {
        if (!allocate(device, QSize(int(info.width), int(info.height)), QImage::Format_Mono,
                      &image))
            return false;
        // Pixel value 0 is white in a white-first file, black otherwise.
        const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
        image.setColorTable(info.white_first ? QVector<QRgb>{white, black}
                                             : QVector<QRgb>{black, white});
        std::memcpy(image.scanLine(0), first.data(), rowBytes);
        const auto stride = size_t(image.bytesPerLine());
        for (uint32_t y = 1; y < info.height && code == QUIB_OK; ++y)
            code = quib_decoder_row(d, image.scanLine(int(y)), stride);
        // Past the last row the decoder says whether the data ended well.
        if (code == QUIB_OK) code = quib_decoder_row(d, first.data(), rowBytes);
    }
    if (code != QUIB_DONE) {
        warn(device, quib_decoder_message(d));
        return false;
    }
    *out = std::move(image);
    return true;
}

// The page averaged into a Grayscale8 image of size as its rows are decoded:
// each pixel 255 times the share of white among the page pixels of its cell,
// cells bounded at whole page pixels (at least one each way, when the image
// is larger than the page).
bool readScaled(QIODevice* device, quib_decoder* d, const quib_info& info, QSize size,
                QImage* out) {
    const size_t rowBytes = quib_row_bytes(info.width);
    const auto width = uint32_t(size.width()), height = uint32_t(size.height());
    std::vector<uchar> row(rowBytes);
    std::vector<uint32_t> ones(rowBytes + 1);  // ones[k]: set bits in bytes before k
    std::vector<uint32_t> left(width), right(width);
    std::vector<uint64_t> ink(width);  // black pixels in each cell of the image row
    for (uint32_t i = 0; i < width; ++i) {
        left[i] = uint32_t(uint64_t(i) * info.width / width);
        right[i] = std::max(left[i] + 1, uint32_t(uint64_t(i + 1) * info.width / width));
    }
    const auto onesBefore = [&](uint32_t x) {
        uint32_t n = ones[x / 8];
        if (x % 8 != 0) n += uint32_t(std::popcount(unsigned(row[x / 8] >> (8 - x % 8))));
        return n;
    };
    QImage image;
    int code = QUIB_OK;
    int64_t decoded = -1;  // the page row in `row`
    bool blank = true;     // the row in `row` has no black pixel
    for (uint32_t j = 0; j < height && code == QUIB_OK; ++j) {
        const auto top = uint32_t(uint64_t(j) * info.height / height);
        const uint32_t bottom = std::max(top + 1, uint32_t(uint64_t(j + 1) * info.height / height));
        std::fill(ink.begin(), ink.end(), 0);
        for (uint32_t y = top; y < bottom && code == QUIB_OK; ++y) {
            while (decoded < int64_t(y) && code == QUIB_OK) {
                code = quib_decoder_row(d, row.data(), rowBytes);
                ++decoded;
                uint32_t count = 0;
                for (size_t k = 0; k < rowBytes; ++k) {
                    ones[k] = count;
                    count += uint32_t(std::popcount(unsigned(row[k])));
                }
                ones[rowBytes] = count;
                blank = (info.white_first ? count : info.width - count) == 0;
            }
            if (code != QUIB_OK || blank) continue;
            for (uint32_t i = 0; i < width; ++i) {
                const uint32_t set = onesBefore(right[i]) - onesBefore(left[i]);
                ink[i] += info.white_first ? set : right[i] - left[i] - set;
            }
        }
        if (code != QUIB_OK) break;
        if (image.isNull() && !allocate(device, size, QImage::Format_Grayscale8, &image))
            return false;
        uchar* line = image.scanLine(int(j));
        const uint64_t rows = bottom - top;
        for (uint32_t i = 0; i < width; ++i) {
            const uint64_t cell = uint64_t(right[i] - left[i]) * rows;
            line[i] = uchar(255 - (510 * ink[i] + cell) / (2 * cell));
        }
    }
    // Page rows below the last cell (none but for rounding), then the end.
    while (code == QUIB_OK) code = quib_decoder_row(d, row.data(), rowBytes);
    if (code != QUIB_DONE) {
        warn(device, quib_decoder_message(d));
        return false;
    }
    *out = std::move(image);
    return true;
}

}  // namespace

bool QuibImageHandler::canRead(QIODevice* device) {
    if (device == nullptr) return false;
    const QByteArray header = device->peek(kHeaderBytes);
    return header.size() == kHeaderBytes && std::memcmp(header.constData(), kMagic, 4) == 0 &&
           header[kKindOffset] == 1;
}

bool QuibImageHandler::canRead() const {
    if (!canRead(device())) return false;
    setFormat("quib");
    return true;
}

bool QuibImageHandler::read(QImage* image) {
    QIODevice* dev = device();
    quib_info info{};
    int code = peekInfo(dev, &info);
    const QSize page(int(info.width), int(info.height));
    const bool whole = code != QUIB_OK || scaledSize_.isEmpty() || scaledSize_ == page;
    // A page read whole is an image of its own size: the decoder refuses
    // one over the allocation limit before anything is made. A scaled read
    // holds a few page rows, whatever the page's size.
    Decoder d(quib_decoder_new(), quib_decoder_free);
    if (!d) {
        warn(dev, "out of memory");
        return false;
    }
    const std::uint64_t maxPixels = whole ? allocationLimitBytes() * 8 : 0;
    code = quib_decoder_set_limits(d.get(), 0, 0, maxPixels);
    if (code == QUIB_OK) code = quib_decoder_set_reader(d.get(), readDevice, dev);
    if (code == QUIB_OK) code = quib_decoder_info(d.get(), &info);
    if (code != QUIB_OK) {
        if (code == QUIB_ELIMITS) {
            char text[256];
            std::snprintf(text, sizeof text, "%s (the allocation limit is %llu MB)",
                          quib_decoder_message(d.get()),
                          static_cast<unsigned long long>(allocationLimitBytes() >> 20));
            warn(dev, text);
        } else {
            warn(dev, quib_decoder_message(d.get()));
        }
        return false;
    }
    if (info.width == 0 || info.height == 0) {
        char text[128];
        std::snprintf(text, sizeof text, "the image is %u x %u pixels, which no QImage holds",
                      info.width, info.height);
        warn(dev, text);
        return false;
    }
    if (whole) return readWhole(dev, d.get(), info, image);
    return readScaled(dev, d.get(), info, scaledSize_, image);
}

bool QuibImageHandler::write(const QImage& source) {
    QIODevice* dev = device();
    if (source.isNull()) {
        warn(dev, "no image to write");
        return false;
    }
    // Rows of pixel values: as the Mono image's palette has them, entry 0
    // stored white when it is the lighter one; otherwise 1 for black.
    QImage rows;
    bool whiteFirst = true;
    if (source.format() == QImage::Format_Mono || source.format() == QImage::Format_MonoLSB) {
        rows = source.convertToFormat(QImage::Format_Mono);
        const QRgb zero = rows.colorCount() > 0 ? rows.color(0) : qRgb(0, 0, 0);
        const QRgb one = rows.colorCount() > 1 ? rows.color(1) : qRgb(255, 255, 255);
        whiteFirst = qGray(zero) > qGray(one);
    } else {
        const QImage grey = source.convertToFormat(QImage::Format_Grayscale8);
        const int quality = quality_ < 0 ? 50 : std::min(quality_, 100);
        const int threshold = quality * 256 / 100;
        if (!allocate(dev, grey.size(), QImage::Format_Mono, &rows)) return false;
        for (int y = 0; y < grey.height(); ++y) {
            const uchar* in = grey.constScanLine(y);
            uchar* out = rows.scanLine(y);
            std::memset(out, 0, size_t(rows.bytesPerLine()));
            for (int x = 0; x < grey.width(); ++x)
                if (in[x] < threshold) out[x / 8] = uchar(out[x / 8] | 0x80 >> (x % 8));
        }
    }
    Encoder e(quib_encoder_new(), quib_encoder_free);
    if (!e) {
        warn(dev, "out of memory");
        return false;
    }
    const size_t rowBytes = size_t(rows.bytesPerLine());
    int code = quib_encoder_set_option(e.get(), QUIB_OPT_WHITE_FIRST, whiteFirst ? 1 : 0);
    if (code == QUIB_OK) code = quib_encoder_set_memory(e.get());
    if (code == QUIB_OK)
        code = quib_encoder_begin(e.get(), uint32_t(rows.width()), uint32_t(rows.height()));
    for (int y = 0; y < rows.height() && code == QUIB_OK; ++y)
        code = quib_encoder_row(e.get(), rows.constScanLine(y), rowBytes);
    if (code == QUIB_OK) code = quib_encoder_finish(e.get());
    const void* data = nullptr;
    size_t size = 0;
    if (code == QUIB_OK) code = quib_encoder_memory(e.get(), &data, &size);
    if (code != QUIB_OK) {
        warn(dev, quib_encoder_message(e.get()));
        return false;
    }
    if (dev == nullptr ||
        dev->write(static_cast<const char*>(data), qint64(size)) != qint64(size)) {
        const QByteArray why =
            dev != nullptr ? dev->errorString().toLocal8Bit() : QByteArray("no device");
        warn(dev, ("cannot write: " + why).constData());
        return false;
    }
    return true;
}

QVariant QuibImageHandler::option(ImageOption option) const {
    switch (option) {
        case Size: {
            quib_info info{};
            if (peekInfo(device(), &info) != QUIB_OK) return {};
            return QSize(int(info.width), int(info.height));
        }
        case ScaledSize:
            return scaledSize_;
        case Quality:
            return quality_;
        case ImageFormat: {
            quib_info info{};
            const bool scaled = !scaledSize_.isEmpty() && peekInfo(device(), &info) == QUIB_OK &&
                                scaledSize_ != QSize(int(info.width), int(info.height));
            return int(scaled ? QImage::Format_Grayscale8 : QImage::Format_Mono);
        }
        default:
            return {};
    }
}

void QuibImageHandler::setOption(ImageOption option, const QVariant& value) {
    if (option == ScaledSize) {
        scaledSize_ = value.toSize();
    } else if (option == Quality) {
        bool ok = false;
        const int quality = value.toInt(&ok);
        quality_ = ok ? quality : -1;
    }
}

bool QuibImageHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ScaledSize || option == Quality || option == ImageFormat;
}
