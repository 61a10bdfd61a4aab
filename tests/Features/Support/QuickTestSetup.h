#pragma once

#include <QObject>
#include <QString>

class QQmlEngine;

namespace ulvano::testing {

// The setup object of a Qt Quick Test of the screens (QUICK_TEST_MAIN_WITH_SETUP calls its slots
// by name): the Material style, the statically linked QML modules and `TestSupport`. A test
// adds its own shared instances in prepare() and takes them down in finish().
class QuickTestSetup : public QObject {
    Q_OBJECT

public:
    explicit QuickTestSetup(QString screenshotDir);

public slots:
    // Once, when the application exists and before any test file is loaded.
    void applicationAvailable();
    // Once per test file: each runs in an engine of its own.
    void qmlEngineAvailable(QQmlEngine* engine);
    // Once, after the last test file.
    void cleanupTestCase();

protected:
    virtual void prepare() {}
    virtual void finish() {}

private:
    const QString screenshotDir_;
};

}  // namespace ulvano::testing
