/*
 * Checks that the theme manager reads its start value from the store, writes each assignment back,
 * and passes the appearance on through jobs on the main queue. The queue is run by hand, so a test
 * can look at the state between an assignment and its effect on the recording sink.
 */
#include <gtest/gtest.h>

#include "Shared/PreferencesFixture.h"
#include "Shared/Theme/ThemeManager.h"

using namespace ulvano;
using ThemeManagerTest = ulvano::testing::PreferencesFixture;

namespace {

// Written out as text, so changing the key in the manager fails here instead of silently orphaning
// stored themes.
constexpr const char* kKey = "com.ulvano.theme_mode";

// The order of the cases is part of the check. The system theme has no scheme of its own, so it
// maps to nullopt.
TEST(AppTheme, Cases) {
    EXPECT_EQ(allCases<AppTheme>(), (std::array{AppTheme::dark, AppTheme::light, AppTheme::system}));
    EXPECT_EQ(displayName(AppTheme::system), "System (Follow OS)");
    EXPECT_EQ(iconName(AppTheme::light), "sun.max.fill");
    EXPECT_EQ(colorScheme(AppTheme::dark), ColorScheme::dark);
    EXPECT_EQ(colorScheme(AppTheme::system), std::nullopt);
    EXPECT_EQ(fromRawValue<AppTheme>("Light"), AppTheme::light);
    EXPECT_EQ(fromRawValue<AppTheme>("light"), std::nullopt);
}

TEST_F(ThemeManagerTest, InitialThemeFromTheStore) {
    struct Row {
        // nullopt means that no file exists, which onDisk() reports as a JSON null.
        std::optional<nlohmann::json> stored;
        AppTheme expected;
    };
    for (const Row& row : {Row{std::nullopt, AppTheme::dark}, Row{"Light", AppTheme::light},
                           Row{"System", AppTheme::system}, Row{"light", AppTheme::dark},
                           Row{"Sepia", AppTheme::dark}, Row{nlohmann::json(1), AppTheme::dark}}) {
        // Removes the previous row's file, so the row without a stored value really starts from
        // nothing.
        std::filesystem::remove_all(file_.parent_path());
        if (row.stored) writeFile({{kKey, *row.stored}});
        sink_->applied.clear();
        auto manager = ThemeManager::create(std::make_shared<DefaultsStore>(file_));
        EXPECT_EQ(manager->currentTheme(), row.expected);
        // Creating writes nothing; the appearance follows on the next turn of the main queue.
        const nlohmann::json expectedDisk = row.stored ? nlohmann::json{{kKey, *row.stored}} : nlohmann::json(nullptr);
        EXPECT_EQ(onDisk(), expectedDisk);
        EXPECT_TRUE(sink_->applied.empty());
        // Creating the manager queues exactly one job, even when the theme is the default.
        EXPECT_EQ(mainQueue_->runUntilIdle(), 1u);
        EXPECT_EQ(sink_->applied, (std::vector{colorScheme(row.expected)}));
    }
}

TEST_F(ThemeManagerTest, EveryAssignmentWritesAndSchedulesOneJob) {
    auto defaults = store();
    auto manager = ThemeManager::create(defaults);
    // Runs and forgets the job queued by creation, so the counts below belong to the assignments
    // alone.
    mainQueue_->runUntilIdle();
    sink_->applied.clear();

    std::vector<AppTheme> published;
    auto subscription = manager->currentThemePublisher().subscribe([&](AppTheme t) { published.push_back(t); });

    manager->setCurrentTheme(AppTheme::system);
    EXPECT_EQ(onDisk()[kKey], "System");
    EXPECT_EQ(mainQueue_->pendingCount(), 1u);
    mainQueue_->runUntilIdle();
    // One recorded entry that holds nullopt: the sink was called for the system theme, which
    // differs from not being called.
    EXPECT_EQ(sink_->applied, (std::vector<std::optional<ColorScheme>>{std::nullopt}));

    // The same theme again still writes the key and schedules one job.
    defaults->setString(kKey, "overwritten");
    manager->setTheme(AppTheme::system);
    EXPECT_EQ(onDisk()[kKey], "System");
    EXPECT_EQ(mainQueue_->pendingCount(), 1u);
    EXPECT_EQ(published, (std::vector{AppTheme::system, AppTheme::system}));
}

// Creation and three assignments give four jobs. None remembers the theme it was queued for: by
// the time they run the theme is light, so all four apply light, even the one queued for dark.
TEST_F(ThemeManagerTest, EachJobAppliesTheThemeCurrentWhenItRuns) {
    auto manager = ThemeManager::create(store());
    manager->setTheme(AppTheme::light);
    manager->setTheme(AppTheme::dark);
    manager->setTheme(AppTheme::light);
    EXPECT_EQ(mainQueue_->runUntilIdle(), 4u);
    EXPECT_EQ(sink_->applied, std::vector<std::optional<ColorScheme>>(4, ColorScheme::light));
}

// Without a sink the two jobs, one from creation and one from the assignment, still run and leave
// the queue. The fixture's sink_ object still exists but is no longer installed, so its record
// stays empty.
TEST_F(ThemeManagerTest, NothingIsAppliedBeforeTheShellInstallsItsSink) {
    AppearanceSink::install(nullptr);
    auto manager = ThemeManager::create(store());
    manager->setTheme(AppTheme::light);
    EXPECT_EQ(mainQueue_->runUntilIdle(), 2u);
    EXPECT_TRUE(sink_->applied.empty());
}

}  // namespace
