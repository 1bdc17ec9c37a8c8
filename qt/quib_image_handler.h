// Reads and writes QUIB pages for Qt's QImageReader and QImageWriter, over
// the C API of libquib.
//
// Read: at the page's own size into QImage::Format_Mono with the file's
// palette (pixel value 0 white in a white-first file, black otherwise), the
// rows decoded straight into the image; at another size (ScaledSize) into
// Format_Grayscale8, each page row averaged into the image as it is decoded,
// every pixel the share of the page under it that is white, so a thumbnail
// costs a few rows of the page, never the page. Size and ImageFormat come
// from the header alone, which is peeked, not consumed. Nothing is allocated
// before the first row is decoded, and an image over the allocation limit
// (QImageReader::allocationLimit() in Qt 6; kQt5AllocationLimitMB in Qt 5,
// which has none) is refused by the decoder's limits before that.
//
// A damaged file is refused: read() gives false and the decoder's message,
// with the file's name, goes to qWarning() ("quib: scan.quib: truncated after
// row 14 of 40"), since a handler has no error string of its own:
// QImageReader::error() is InvalidDataError.
//
// Write: from Mono or MonoLSB with its palette; from any other format through
// Format_Grayscale8, a pixel black when its grey is below the threshold that
// the Quality option carries (0 to 100: grey below quality * 256 / 100 is
// black; the default, -1, is 50). The file is encoded in memory and written
// to the device in one piece: a failed encode writes nothing.
#pragma once

#include <QImageIOHandler>
#include <QSize>

class QuibImageHandler : public QImageIOHandler {
  public:
    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;

    // Whether the device's next bytes are a QUIB header: the magic "QUIB"
    // and the byte 1 at offset 20. Peeks, consumes nothing.
    static bool canRead(QIODevice* device);

    // Qt 5 has no allocation limit: the largest image, in megabytes, that
    // the plug-in makes there: Qt 6's default limit.
    static constexpr int kQt5AllocationLimitMB = 128;

  private:
    QSize scaledSize_;
    int quality_ = -1;
};
