#include <QObject>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QtQuickTest>

#include <memory>

#include "App/QtMainQueue.h"
#include "Features/Support/QuickTestSupport.h"
#include "Features/StreamControl/ViewModels/SourceThumbnailProvider.h"
#include "StreamControlQuickFixture.h"

Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControl_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_StreamControlPlugin)

class StreamControlTestSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        ulvano::testing::QuickTestSupport::prepareApplication(ULVANO_SCREENSHOT_DIR);
        // The view model's work continues on the GUI thread, as in the application.
        mainQueue_ = std::make_shared<ulvano::QtMainQueue>();
        ulvano::MainQueue::install(mainQueue_);
        qmlRegisterSingletonType<ulvano::testing::StreamControlQuickFixture>(
            "Ulvano.Testing", 1, 0, "Fixture",
            [](QQmlEngine* engine, QJSEngine*) -> QObject* {
                auto* fixture = new ulvano::testing::StreamControlQuickFixture();
                // The source cards' thumbnails, as the application serves them.
                engine->addImageProvider(QString::fromLatin1(ulvano::SourceThumbnailProvider::providerName),
                                         new ulvano::SourceThumbnailProvider(fixture->model()));
                return fixture;
            });
    }
    void qmlEngineAvailable(QQmlEngine* engine) { ulvano::testing::QuickTestSupport::prepareEngine(engine); }
    void cleanupTestCase() { ulvano::MainQueue::install(nullptr); }

private:
    std::shared_ptr<ulvano::QtMainQueue> mainQueue_;
};

QUICK_TEST_MAIN_WITH_SETUP(streamcontrol_quick_tests, StreamControlTestSetup)

#include "StreamControlQuickTestMain.moc"
