#include "quib_image_plugin.h"

#include "quib_image_handler.h"

QImageIOPlugin::Capabilities QuibImagePlugin::capabilities(QIODevice* device,
                                                           const QByteArray& format) const {
    // Asked by name (a suffix or an explicit format), the format is ours
    // both ways; asked about a device alone, only its content counts.
    if (format == "quib") return CanRead | CanWrite;
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) return {};
    Capabilities capabilities;
    if (device->isReadable() && QuibImageHandler::canRead(device)) capabilities |= CanRead;
    return capabilities;
}

QImageIOHandler* QuibImagePlugin::create(QIODevice* device, const QByteArray& format) const {
    QImageIOHandler* handler = new QuibImageHandler;
    handler->setDevice(device);
    handler->setFormat(format);
    return handler;
}
