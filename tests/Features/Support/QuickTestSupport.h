#pragma once

#include <QObject>
#include <QString>

class QQuickItem;

namespace ulvano::testing {

// Screenshots of a Qt Quick Test of the screens, saved under the build directory. Reached from
// QML as the singleton `TestSupport` of the module `Ulvano.Testing` (QuickTestSetup registers it;
// each test file's engine has one of its own).
class QuickTestSupport final : public QObject {
    Q_OBJECT

public:
    explicit QuickTestSupport(QString screenshotDir, QObject* parent = nullptr);

    // Saves what `item` shows, as it is on screen, to <screenshot dir>/<name>.png and returns
    // the file's path; an empty text when the picture could not be taken or written.
    Q_INVOKABLE QString saveScreenshot(QQuickItem* item, const QString& name) const;

private:
    QString screenshotDir_;
};

}  // namespace ulvano::testing
