#pragma once

#include <QObject>

namespace ulvano {

// Sends every request to end the application (the desktop session ending, anything calling
// quit()) the one way out: the event loop ends with status 0 and main() stops everything in
// order. Left alone, Qt would first ask each window to close, which the close policy answers by
// hiding it, and the request would be lost. Install on the application object.
class QuitRouter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace ulvano
