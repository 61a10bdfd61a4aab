#include <QObject>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QtQuickTest>

#include <memory>

#include "App/QtMainQueue.h"
#include "Features/Support/QuickTestSupport.h"
#include "SettingsQuickFixture.h"
#include "Shared/Theme/AppearanceSink.h"

Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_Settings_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_SettingsPlugin)

namespace {

// Applying a theme reaches no window in these tests.
class NoAppearance final : public ulvano::AppearanceSink {
public:
    void applyAppearance(std::optional<ulvano::ColorScheme>) override {}
};

}  // namespace

class SettingsTestSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        ulvano::testing::QuickTestSupport::prepareApplication(ULVANO_SCREENSHOT_DIR);
        mainQueue_ = std::make_shared<ulvano::QtMainQueue>();
        ulvano::MainQueue::install(mainQueue_);
        appearance_ = std::make_shared<NoAppearance>();
        ulvano::AppearanceSink::install(appearance_);
        qmlRegisterSingletonType<ulvano::testing::SettingsQuickFixture>(
            "Ulvano.Testing", 1, 0, "Fixture",
            [](QQmlEngine*, QJSEngine*) -> QObject* { return new ulvano::testing::SettingsQuickFixture(); });
    }
    void qmlEngineAvailable(QQmlEngine* engine) { ulvano::testing::QuickTestSupport::prepareEngine(engine); }
    void cleanupTestCase() {
        ulvano::AppearanceSink::install(nullptr);
        ulvano::MainQueue::install(nullptr);
    }

private:
    std::shared_ptr<ulvano::QtMainQueue> mainQueue_;
    std::shared_ptr<NoAppearance> appearance_;
};

QUICK_TEST_MAIN_WITH_SETUP(settings_quick_tests, SettingsTestSetup)

#include "SettingsQuickTestMain.moc"
