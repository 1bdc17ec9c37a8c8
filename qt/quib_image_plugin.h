// The plug-in object Qt's image readers and writers find in imageformats/:
// it names the format "quib" (quib.json) and makes a QuibImageHandler for a
// device that holds a QUIB file or is to receive one.
#pragma once

#include <QImageIOPlugin>

class QuibImagePlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "quib.json")

  public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override;
};
