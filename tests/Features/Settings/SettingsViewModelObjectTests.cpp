/*
 * Checks the QObject face of the settings: it takes and gives plain texts where the preferences
 * hold enum values, and turns preference changes into Qt signals. The fixture builds one
 * preferences manager on a per-test file and puts the view model and its face on top of it. Each
 * test acts on one end of that chain and reads the result at the other, so both directions of the
 * path are covered.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <QSignalSpy>

#include "Features/Settings/ViewModels/SettingsViewModelObject.h"
#include "Shared/PreferencesFixture.h"

using namespace ulvano;

namespace {

class SettingsViewModelObjectTest : public ulvano::testing::PreferencesFixture {
protected:
    void SetUp() override {
        PreferencesFixture::SetUp();
        prefs_ = makePrefs();
        // The view model gets the same manager that the tests hold in prefs_, so a value set on
        // either side can be read on the other.
        face_ = std::make_unique<SettingsViewModelObject>(
            std::make_shared<SettingsViewModel>(prefs_, AppVersion{"0.1.0", "7"}));
    }

    void TearDown() override {
        // Everything writing to the settings file goes (and writes) before its folder does.
        face_.reset();
        prefs_.reset();
        PreferencesFixture::TearDown();
    }

    // QCoreApplication keeps referring to argc and argv for its whole life, so these members stand
    // before app_: they are built before it and destroyed after it.
    int argc_ = 1;
    char name_[16] = "settings_face";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    std::shared_ptr<AppPreferencesManager> prefs_;
    std::unique_ptr<SettingsViewModelObject> face_;
};

// The settings page learns of a close action stored elsewhere (the close dialog's "Remember my
// choice") through the property's change signal.
TEST_F(SettingsViewModelObjectTest, OutsideChangesReachTheScreen) {
    // The spies connect before the first change, since a signal emitted earlier would not be
    // counted.
    QSignalSpy closeAction(face_.get(), &SettingsViewModelObject::closeWindowActionChanged);
    QSignalSpy theme(face_.get(), &SettingsViewModelObject::themeModeChanged);
    prefs_->setCloseWindowAction(CloseWindowAction::exitProgram);
    prefs_->setThemeMode(AppTheme::light);
    EXPECT_EQ(closeAction.count(), 1);
    EXPECT_EQ(face_->closeWindowAction(), "Exit Program");
    EXPECT_EQ(theme.count(), 1);
    EXPECT_EQ(face_->themeMode(), "Light");
}

TEST_F(SettingsViewModelObjectTest, WritesTakeRawTextsAndIgnoreOthers) {
    face_->setCloseWindowAction("Ask Every Time");
    EXPECT_EQ(prefs_->closeWindowAction(), CloseWindowAction::askEveryTime);
    face_->setCloseWindowAction("ask every time");  // not a raw text
    // "Purple" names no theme, so the setter drops it and the theme is still dark, the value it
    // had with nothing stored.
    face_->setThemeMode("Purple");
    EXPECT_EQ(prefs_->closeWindowAction(), CloseWindowAction::askEveryTime);
    EXPECT_EQ(prefs_->themeMode(), AppTheme::dark);

    face_->setActiveModal("Privacy Policy");
    EXPECT_EQ(face_->activeModal(), "Privacy Policy");
    face_->setActiveModal("");
    EXPECT_EQ(face_->activeModal(), "");
    EXPECT_EQ(face_->currentVersion(), "0.1.0");
    EXPECT_EQ(face_->buildNumber(), "7");
    EXPECT_EQ(SettingsViewModelObject::closeWindowActions(),
              (QStringList{"Ask Every Time", "Minimize to Tray", "Exit Program"}));
}

}  // namespace
