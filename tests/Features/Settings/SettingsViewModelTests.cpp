/*
 * Tests the settings view model against a real preferences manager and the JSON file beneath it.
 * The view model copies the stored values when it is built, follows later changes from the same
 * manager or from another one on the same file, and passes its own assignments down to be stored.
 * The tests therefore look in three places: the model's getters, its publishers and the contents
 * or time stamp of the file. Work that arrives through the main queue shows only after a test has
 * run that queue.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Features/Settings/ViewModels/SettingsViewModel.h"
#include "Shared/PreferencesFixture.h"

using namespace ulvano;

namespace {

using SettingsViewModelTest = ulvano::testing::PreferencesFixture;

// The three stored values differ from what the test could take for untouched defaults, so a model
// that skipped reading the file would fail here.
TEST_F(SettingsViewModelTest, StartsFromTheStoredPreferencesAndTheBuildsVersionWritingNothing) {
    writeFile({{AppPreferencesManager::themeModeKey, "Light"},
               {AppPreferencesManager::closeWindowActionKey, "Ask Every Time"},
               {AppPreferencesManager::jpegCompressionPreviewEnabledKey, true}});
    // Taken before the model exists, so the comparison at the end covers both its construction and
    // the reads in between.
    const auto before = onDisk();
    SettingsViewModel model(makePrefs(), AppVersion{"0.1.0", "412"});

    EXPECT_EQ(model.themeMode(), AppTheme::light);
    EXPECT_EQ(model.closeWindowAction(), CloseWindowAction::askEveryTime);
    EXPECT_TRUE(model.jpegCompressionPreviewEnabled());
    EXPECT_EQ(model.currentVersion(), "0.1.0");
    EXPECT_EQ(model.buildNumber(), "412");
    EXPECT_FALSE(model.activeModal());
    EXPECT_EQ(onDisk(), before);
}

TEST_F(SettingsViewModelTest, FreshInstallMinimisesToTheTray) {
    SettingsViewModel model(makePrefs(), AppVersion{"0.1.0", "1"});
    // No file was written first, so this is the value used when the key is absent.
    EXPECT_EQ(model.closeWindowAction(), CloseWindowAction::minimizeToTray);
}

// What another part of the application stores (the close dialog's "Remember my choice", the
// theme menu) shows on the settings page at once, with one change notice each.
TEST_F(SettingsViewModelTest, MirrorsFollowChangesMadeElsewhere) {
    const auto prefs = makePrefs();
    SettingsViewModel model(prefs, AppVersion{"0.1.0", "1"});
    std::vector<CloseWindowAction> seen;
    // Subscribing does not deliver the current value: the list must end up with exitProgram alone,
    // without the value held at this point. The list is declared before the subscription, so it
    // outlives the callback that fills it.
    const auto watch = model.closeWindowActionPublisher().subscribe([&](CloseWindowAction a) { seen.push_back(a); });

    prefs->setCloseWindowAction(CloseWindowAction::exitProgram);
    prefs->setThemeMode(AppTheme::system);
    prefs->setJpegCompressionPreviewEnabled(true);

    EXPECT_EQ(model.closeWindowAction(), CloseWindowAction::exitProgram);
    EXPECT_EQ(seen, std::vector{CloseWindowAction::exitProgram});
    EXPECT_EQ(model.themeMode(), AppTheme::system);
    EXPECT_TRUE(model.jpegCompressionPreviewEnabled());
}

// Another running copy on the same settings file: what it stores shows here, and this copy writes
// nothing back.
TEST_F(SettingsViewModelTest, MirrorsFollowAnotherRunningCopy) {
    SettingsViewModel model(makePrefs(), AppVersion{"0.1.0", "1"});
    // A second manager with its own DefaultsStore on the same path stands in for the other
    // process; the two share nothing but the file. It can do without a theme manager because the
    // test sets no theme through it.
    AppPreferencesManager otherCopy(std::make_shared<DefaultsStore>(file_), [] { return nullptr; });
    otherCopy.setCloseWindowAction(CloseWindowAction::askEveryTime);
    otherCopy.setJpegCompressionPreviewEnabled(true);
    // The values must be on disk before the time stamp is read, or the other copy's own late write
    // would look like one made by this copy.
    otherCopy.defaults()->flush();
    const auto written = std::filesystem::last_write_time(file_);

    // The change comes in through the main queue, which moves only while the test runs it. The
    // wait ends as soon as both values have arrived, and fails after 20 seconds.
    EXPECT_TRUE(mainQueue_->runUntil(
        [&] {
            return model.closeWindowAction() == CloseWindowAction::askEveryTime &&
                   model.jpegCompressionPreviewEnabled();
        },
        std::chrono::seconds(20)));
    // Forces out whatever is still waiting to be saved, so a write back by this copy would move
    // the time stamp before it is compared.
    DefaultsStore::flushAll();
    EXPECT_EQ(std::filesystem::last_write_time(file_), written);
}

TEST_F(SettingsViewModelTest, AssignmentsAreStoredAndAnnouncedOnce) {
    const auto prefs = makePrefs();
    SettingsViewModel model(prefs, AppVersion{"0.1.0", "1"});
    int themeChanges = 0;
    const auto watch = model.themeModePublisher().subscribe([&](AppTheme) { ++themeChanges; });

    model.setCloseWindowAction(CloseWindowAction::askEveryTime);
    model.setJpegCompressionPreviewEnabled(true);
    model.setThemeMode(AppTheme::light);
    // Repeating a value is not filtered out, so two assignments of light give the two notices
    // counted below.
    model.setThemeMode(AppTheme::light);  // the same value is written and applied again

    EXPECT_EQ(prefs->closeWindowAction(), CloseWindowAction::askEveryTime);
    EXPECT_EQ(onDisk()[AppPreferencesManager::closeWindowActionKey], "Ask Every Time");
    EXPECT_EQ(onDisk()[AppPreferencesManager::jpegCompressionPreviewEnabledKey], true);
    EXPECT_EQ(onDisk()[AppPreferencesManager::themeModeKey], "Light");
    EXPECT_EQ(model.themeMode(), AppTheme::light);
    EXPECT_EQ(themeChanges, 2);
    // The colour scheme reaches the sink through the main queue, so the queue has to drain first.
    // Only the last applied entry matters, as earlier ones may be there too.
    mainQueue_->runUntilIdle();
    ASSERT_FALSE(sink_->applied.empty());
    EXPECT_EQ(sink_->applied.back(), ColorScheme::light);
}

TEST_F(SettingsViewModelTest, ActiveSheetOpensAndCloses) {
    SettingsViewModel model(makePrefs(), AppVersion{"0.1.0", "1"});
    model.setActiveModal(SettingsModal::privacyPolicy);
    EXPECT_EQ(model.activeModal(), SettingsModal::privacyPolicy);
    model.setActiveModal(std::nullopt);
    EXPECT_FALSE(model.activeModal());
}

// The preferences outlive a view model that is gone: their later changes reach nothing.
TEST_F(SettingsViewModelTest, PreferenceChangesAfterTheModelIsGoneAreHarmless) {
    // The inner braces end the model's life while the manager lives on, so the two setters below
    // run with the subscriber already destroyed.
    const auto prefs = makePrefs();
    { SettingsViewModel model(prefs, AppVersion{"0.1.0", "1"}); }
    prefs->setCloseWindowAction(CloseWindowAction::exitProgram);
    prefs->setThemeMode(AppTheme::dark);
    // Getting this far without a crash is the whole check.
    SUCCEED();
}

}  // namespace
