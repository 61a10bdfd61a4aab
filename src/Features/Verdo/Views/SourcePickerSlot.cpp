/*
 * Checks the application's Qt resources for the picker's QML on each call.
 */
#include "Features/Verdo/Views/SourcePickerSlot.h"

#include <QFile>

namespace ulvano {

namespace {
const QString& pickerPath() {
    static const QString path = QStringLiteral(":/Ulvano/StreamControl/SourcePickerView.qml");
    return path;
}
}  // namespace

bool SourcePickerSlot::available() { return QFile::exists(pickerPath()); }

// QFile takes ":/...", QML a URL: "qrc" in front makes it "qrc:/...".
QUrl SourcePickerSlot::url() { return available() ? QUrl(QStringLiteral("qrc") + pickerPath()) : QUrl(); }

}  // namespace ulvano
