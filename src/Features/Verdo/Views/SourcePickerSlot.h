#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace ulvano {

// Where the streaming page finds the source picker: the stream control module's view when the
// application carries it, else nothing (the page leaves the place empty).
class SourcePickerSlot final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool available READ available CONSTANT)
    Q_PROPERTY(QUrl url READ url CONSTANT)

public:
    explicit SourcePickerSlot(QObject* parent = nullptr) : QObject(parent) {}
    static bool available();
    static QUrl url();
};

}  // namespace ulvano
