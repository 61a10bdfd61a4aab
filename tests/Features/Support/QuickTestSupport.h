#pragma once

#include <QObject>
#include <QString>

class QQmlEngine;
class QQuickItem;

namespace ulvano::testing {

// What every Qt Quick Test of the screens needs from C++: the Material style, the statically
// linked QML modules, and screenshots saved under the build directory. Reached from QML as the
// singleton `TestSupport` of the module `Ulvano.Testing`.
class QuickTestSupport final : public QObject {
    Q_OBJECT

public:
    explicit QuickTestSupport(QString screenshotDir, QObject* parent = nullptr);

    // Saves what `item` shows, as it is on screen, to <screenshot dir>/<name>.png and returns
    // the file's path; an empty text when the picture could not be taken or written.
    Q_INVOKABLE QString saveScreenshot(QQuickItem* item, const QString& name) const;

    // QuickTestSetup calls these from applicationAvailable() (once) and qmlEngineAvailable()
    // (once per test file: each runs in an engine of its own, with a TestSupport of its own).
    static void prepareApplication(const QString& screenshotDir);
    static void prepareEngine(QQmlEngine* engine);

private:
    QString screenshotDir_;
};

}  // namespace ulvano::testing
