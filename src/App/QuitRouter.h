#pragma once

#include <functional>

#include <QObject>

namespace ulvano {

// Sends every request to end the application (the desktop session ending, anything calling
// quit()) the one way out: `quit` (by default the event loop ends with status 0), after which
// main() stops everything in order. Left alone, Qt would first ask each window to close, which
// the close policy answers by hiding it, and the request would be lost. Install on the
// application object.
class QuitRouter final : public QObject {
public:
    explicit QuitRouter(std::function<void()> quit = {}) : quit_(std::move(quit)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> quit_;
};

}  // namespace ulvano
