#include <QObject>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QtQuickTest>

#include <memory>

#include "App/QtMainQueue.h"
#include "Features/Support/QuickTestSupport.h"
#include "PreviewQuickFixture.h"

Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_Preview_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControl_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControlPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_PreviewPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_VerdoPlugin)

class PreviewTestSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        ulvano::testing::QuickTestSupport::prepareApplication(ULVANO_SCREENSHOT_DIR);
        mainQueue_ = std::make_shared<ulvano::QtMainQueue>();
        ulvano::MainQueue::install(mainQueue_);
        qmlRegisterSingletonType<ulvano::testing::PreviewQuickFixture>(
            "Ulvano.Testing", 1, 0, "Fixture",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new ulvano::testing::PreviewQuickFixture(); });
    }
    void qmlEngineAvailable(QQmlEngine* engine) { ulvano::testing::QuickTestSupport::prepareEngine(engine); }
    void cleanupTestCase() { ulvano::MainQueue::install(nullptr); }

private:
    std::shared_ptr<ulvano::QtMainQueue> mainQueue_;
};

QUICK_TEST_MAIN_WITH_SETUP(preview_quick_tests, PreviewTestSetup)

#include "PreviewQuickTestMain.moc"
