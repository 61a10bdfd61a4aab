/*
 * Runs the settings page's Qt Quick tests with SettingsQuickFixture as their fixture. The setup
 * class adds an appearance sink that does nothing, installed for the length of the run.
 */
#include <QQmlExtensionPlugin>
#include <QtQuickTest>

#include <memory>

#include "Features/Support/QuickTestMain.h"
#include "SettingsQuickFixture.h"
#include "Shared/Theme/AppearanceSink.h"

// Statically linked QML modules need these imports, or the linker may drop their plugins and the
// QML import fails.
Q_IMPORT_QML_PLUGIN(Ulvano_StylePlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_InputPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_Settings_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Ulvano_SettingsPlugin)

namespace {

// Applying a theme reaches no window in these tests.
class NoAppearance final : public ulvano::AppearanceSink {
public:
    void applyAppearance(std::optional<ulvano::ColorScheme>) override {}
};

class SettingsTestSetup final : public ulvano::testing::QuickTestMainSetup<ulvano::testing::SettingsQuickFixture> {
protected:
    void prepare() override {
        QuickTestMainSetup::prepare();
        ulvano::AppearanceSink::install(appearance_);
    }
    // Undoes prepare() in reverse order.
    void finish() override {
        ulvano::AppearanceSink::install(nullptr);
        QuickTestMainSetup::finish();
    }

private:
    std::shared_ptr<NoAppearance> appearance_ = std::make_shared<NoAppearance>();
};

}  // namespace

QUICK_TEST_MAIN_WITH_SETUP(settings_quick_tests, SettingsTestSetup)
