/*
 * Drives the preferences object against a real settings file and compares three views of it: what
 * the getters return, what subscribers hear, and what JSON lands on disk. makePrefs() gives
 * preferences on the fixture's store, while tests that load a fresh document per row or play a
 * second running copy build a DefaultsStore directly on the same file. onDisk() flushes the stores
 * before it reads, so earlier assignments are already in what it returns. Changes made from
 * outside are awaited with mainQueue_->runUntil, and the preferences can be checked only after
 * that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Platform/Log/Log.h"
#include "Shared/Configuration/AppPreferencesManager.h"
#include "Shared/PreferencesFixture.h"
#include "Shared/Theme/ThemeManager.h"

using namespace ulvano;
using P = AppPreferencesManager;

namespace {

using AppPreferencesManagerTest = ulvano::testing::PreferencesFixture;

// The stored form of SavedMediaItem(id, id, "/m/" + id, true, 90). Tests that assign such an
// object compare the disk with this JSON, so the fields and values here must stay in step with the
// constructor calls below.
nlohmann::json item(const char* id) {
    return {{"id", id}, {"name", id}, {"path", std::string("/m/") + id}, {"isVideo", true}, {"rotationAngle", 90}};
}

// The resolution has two texts here: name() carries the aspect ratio, id() is the bare
// "1920x1080". The last two checks show that loading is passive: no file is created for the
// defaults and no job is left on the main queue.
TEST_F(AppPreferencesManagerTest, EmptyStoreLoadsDefaultsAndWritesNothing) {
    const auto prefs = makePrefs();
    EXPECT_EQ(prefs->targetResolution().name(), "1920 × 1080 (16:9)");
    EXPECT_EQ(prefs->targetResolution().id(), "1920x1080");
    EXPECT_EQ(prefs->selectedVideoCodec(), VideoCodecFormat::h265);
    EXPECT_EQ(prefs->targetBitrateMbps(), 15);
    EXPECT_EQ(prefs->targetFrameRate(), FrameRateOption::fps60);
    EXPECT_EQ(prefs->jpegQuality(), 80);
    EXPECT_EQ(prefs->selectedEncoderID(), "");
    EXPECT_EQ(prefs->lastSelectedCategory(), SourceCategory::display);
    EXPECT_EQ(prefs->lastSelectedSourceID(), std::nullopt);
    EXPECT_TRUE(prefs->savedMediaLibrary().empty());
    EXPECT_EQ(prefs->themeMode(), AppTheme::dark);
    EXPECT_EQ(prefs->closeWindowAction(), CloseWindowAction::minimizeToTray);
    EXPECT_FALSE(prefs->jpegCompressionPreviewEnabled());
    EXPECT_FALSE(std::filesystem::exists(file_));
    EXPECT_EQ(mainQueue_->pendingCount(), 0u);
}

// Two rules meet in this table. A number outside the range moves to the nearest end, so a bitrate
// of 250 loads as 100 and -3 as 1. A value of the wrong type, an unknown text or an unusable size
// loads as the default, so the string "40" gives a bitrate of 15 and not 40. Texts are matched by
// case: "Light" is taken, "light" is not.
TEST_F(AppPreferencesManagerTest, LoadingValidatesAndClamps) {
    // One document with a single key, and the condition the preferences loaded from it must meet.
    // The other settings are missing from that document, so they play no part in the row.
    struct Row {
        const char* key;
        nlohmann::json stored;
        std::function<bool(const AppPreferencesManager&)> holds;
    };
    // Each helper returns a predicate that runs long after the helper has returned, so the
    // expected number is captured by value; a reference to v would dangle.
    const auto bitrate = [](double v) { return [v](const P& p) { return p.targetBitrateMbps() == v; }; };
    const auto quality = [](double v) { return [v](const P& p) { return p.jpegQuality() == v; }; };
    const auto size = [](std::int64_t w, std::int64_t h) {
        return [w, h](const P& p) { return p.targetResolution().dimensions() == std::pair{w, h}; };
    };
    // Frame rates are a choice out of a few and not a free range: 45 lies between 30 and 60 but is
    // no option, so it loads as the default fps60. For sizes the limits themselves are allowed, as
    // "16 × 8192" shows, while 15 and 8193 are each one step outside and give 1920 by 1080. Both
    // "x" and " × " are read as separators.
    const std::vector<Row> table{
        {P::targetBitrateMbpsKey, 0.5, bitrate(1)},       {P::targetBitrateMbpsKey, 250, bitrate(100)},
        {P::targetBitrateMbpsKey, 0, bitrate(1)},         {P::targetBitrateMbpsKey, -3, bitrate(1)},
        {P::targetBitrateMbpsKey, "40", bitrate(15)},     {P::targetBitrateMbpsKey, 42.5, bitrate(42.5)},
        {P::jpegQualityKey, 0.5, quality(1)},             {P::jpegQualityKey, 250, quality(100)},
        {P::jpegQualityKey, -3, quality(1)},              {P::jpegQualityKey, "40", quality(80)},
        {P::targetFrameRateKey, 45, [](const P& p) { return p.targetFrameRate() == FrameRateOption::fps60; }},
        {P::targetFrameRateKey, 59.94, [](const P& p) { return p.targetFrameRate() == FrameRateOption::fps60; }},
        {P::targetFrameRateKey, 120, [](const P& p) { return p.targetFrameRate() == FrameRateOption::fps120; }},
        {P::targetFrameRateKey, 30, [](const P& p) { return p.targetFrameRate() == FrameRateOption::fps30; }},
        {P::targetFrameRateKey, "120", [](const P& p) { return p.targetFrameRate() == FrameRateOption::fps60; }},
        {P::selectedVideoCodecKey, "H.264 (AVC)", [](const P& p) { return p.selectedVideoCodec() == VideoCodecFormat::h264; }},
        {P::selectedVideoCodecKey, "Motion-JPEG", [](const P& p) { return p.selectedVideoCodec() == VideoCodecFormat::jpeg; }},
        {P::selectedVideoCodecKey, "VP9", [](const P& p) { return p.selectedVideoCodec() == VideoCodecFormat::h265; }},
        {P::themeModeKey, "light", [](const P& p) { return p.themeMode() == AppTheme::dark; }},
        {P::themeModeKey, "Light", [](const P& p) { return p.themeMode() == AppTheme::light; }},
        {P::lastSelectedCategoryKey, "media", [](const P& p) { return p.lastSelectedCategory() == SourceCategory::display; }},
        {P::lastSelectedCategoryKey, "Windows", [](const P& p) { return p.lastSelectedCategory() == SourceCategory::window; }},
        {P::closeWindowActionKey, "exit program", [](const P& p) { return p.closeWindowAction() == CloseWindowAction::minimizeToTray; }},
        {P::closeWindowActionKey, "Ask Every Time", [](const P& p) { return p.closeWindowAction() == CloseWindowAction::askEveryTime; }},
        {P::selectedEncoderIDKey, "gpu_16", [](const P& p) { return p.selectedEncoderID() == "gpu_16"; }},
        {P::lastSelectedSourceIDKey, "display_1", [](const P& p) { return p.lastSelectedSourceID() == "display_1"; }},
        {P::jpegCompressionPreviewEnabledKey, true, [](const P& p) { return p.jpegCompressionPreviewEnabled(); }},
        {P::jpegCompressionPreviewEnabledKey, 1, [](const P& p) { return !p.jpegCompressionPreviewEnabled(); }},
        {P::targetResolutionKey, "1280x720", size(1280, 720)},
        {P::targetResolutionKey, "16 × 8192", size(16, 8192)},
        // A size no capture or encoder can use falls back to the default.
        {P::targetResolutionKey, "0x0", size(1920, 1080)},
        {P::targetResolutionKey, "-1280x720", size(1920, 1080)},
        {P::targetResolutionKey, "15x720", size(1920, 1080)},
        {P::targetResolutionKey, "1280x8193", size(1920, 1080)},
        {P::targetResolutionKey, "99999999 × 99999999", size(1920, 1080)},
        {P::targetResolutionKey, "1280", size(1920, 1080)},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(std::string(row.key) + " = " + row.stored.dump());
        // The double braces make an object with one member, because nlohmann reads a list of pairs
        // that start with a string as an object.
        const nlohmann::json document{{row.key, row.stored}};
        writeFile(document);
        // The store is built directly on the file instead of taken from store(), so each row
        // starts from the document just written and not from what an earlier row loaded.
        const auto prefs = std::make_unique<AppPreferencesManager>(std::make_shared<DefaultsStore>(file_));
        EXPECT_TRUE(row.holds(*prefs));
        // Refused and clamped values stay in the store until assigned.
        EXPECT_EQ(onDisk(), document);
    }
}

// Each setter is run twice around a foreign write to the same key. The second run assigns an
// unchanged value, so a setter that returned early on equality would leave "overwritten elsewhere"
// on disk and fail here.
TEST_F(AppPreferencesManagerTest, EveryAssignmentWritesItsKey) {
    // Not const, because the test later drops this object to play a restart. The lambdas in the
    // table hold a reference to this variable, so they may run only while it still points to the
    // preferences.
    auto prefs = makePrefs();
    const auto defaults = prefs->defaults();
    // The assigned value is hidden in the lambda and stored is what must reach the disk. The two
    // differ where the setter clamps: assigning a bitrate of 150 stores 100, and assigning a
    // quality of 0.2 stores 1.
    struct Row {
        const char* key;
        std::function<void()> assign;
        nlohmann::json stored;
    };
    const std::vector<Row> table{
        {P::targetResolutionKey, [&] { prefs->setTargetResolution(ResolutionOption::hd720p()); }, "1280 × 720"},
        {P::selectedVideoCodecKey, [&] { prefs->setSelectedVideoCodec(VideoCodecFormat::jpeg); }, "JPEG"},
        {P::targetBitrateMbpsKey, [&] { prefs->setTargetBitrateMbps(150); }, 100.0},
        {P::targetFrameRateKey, [&] { prefs->setTargetFrameRate(FrameRateOption::fps120); }, 120},
        {P::jpegQualityKey, [&] { prefs->setJpegQuality(0.2); }, 1.0},
        {P::selectedEncoderIDKey, [&] { prefs->setSelectedEncoderID(""); }, ""},
        {P::lastSelectedCategoryKey, [&] { prefs->setLastSelectedCategory(SourceCategory::media); }, "Media"},
        {P::lastSelectedSourceIDKey, [&] { prefs->setLastSelectedSourceID("window_7"); }, "window_7"},
        {P::savedMediaLibraryKey,
         [&] { prefs->setSavedMediaLibrary({SavedMediaItem("a", "a", "/m/a", true, 90)}); },
         nlohmann::json::array({item("a")})},
        {P::themeModeKey, [&] { prefs->setThemeMode(AppTheme::light); }, "Light"},
        {P::closeWindowActionKey, [&] { prefs->setCloseWindowAction(CloseWindowAction::exitProgram); }, "Exit Program"},
        {P::jpegCompressionPreviewEnabledKey, [&] { prefs->setJpegCompressionPreviewEnabled(true); }, true},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.key);
        row.assign();
        EXPECT_EQ(onDisk()[row.key], row.stored);
        // Assigning the value it already holds writes again.
        defaults->setString(row.key, "overwritten elsewhere");
        row.assign();
        EXPECT_EQ(onDisk()[row.key], row.stored);
    }
    // Clamping applies to the stored number only. The running object still reports the 150 and 0.2
    // it was given, and the clamped numbers show up after the next load.
    EXPECT_EQ(prefs->targetBitrateMbps(), 150);
    EXPECT_EQ(prefs->jpegQuality(), 0.2);
    // Each row has a key of its own, so equal sizes prove that no setter wrote a further key on
    // the side.
    EXPECT_EQ(onDisk().size(), table.size());

    // No source is expressed by a missing key, not by a stored null or empty text. The encoder ID
    // differs: its empty string is stored as a value, as the table shows.
    prefs->setLastSelectedSourceID(std::nullopt);
    EXPECT_FALSE(onDisk().contains(P::lastSelectedSourceIDKey));

    // A second object on the same settings plays the next start. It sees the clamped bitrate of
    // 100 instead of 150, which shows that the object before it kept the unclamped number only in
    // memory.
    prefs.reset();
    const auto next = makePrefs();
    EXPECT_EQ(next->targetBitrateMbps(), 100);
    EXPECT_EQ(next->lastSelectedSourceID(), std::nullopt);
    EXPECT_EQ(next->targetResolution(), ResolutionOption::hd720p());
    EXPECT_EQ(next->savedMediaLibrary().size(), 1u);
}

// The exact list fixes three things: nothing is delivered merely for subscribing, the general
// notice comes before the new value, and assigning the same codec again is announced again.
// "Compat" is the raw value of h264, the same text that is stored for it.
TEST_F(AppPreferencesManagerTest, SubscribersHearEveryAssignmentAfterTheWillChangeNotice) {
    const auto prefs = makePrefs();
    std::vector<std::string> events;
    auto willChange = prefs->objectWillChange().subscribe([&](const std::monostate&) { events.push_back("will"); });
    auto codec = prefs->selectedVideoCodecPublisher().subscribe(
        [&](VideoCodecFormat f) { events.push_back(std::string(rawValue(f))); });
    prefs->setSelectedVideoCodec(VideoCodecFormat::h264);
    prefs->setSelectedVideoCodec(VideoCodecFormat::h264);
    EXPECT_EQ(events, (std::vector<std::string>{"will", "Compat", "will", "Compat"}));
}

// Unusable input is handled in two ways. A number that is not finite has no nearest end, so it is
// logged under its key and the disk stays as it was. An unusable resolution is replaced by the
// default, and that default is stored.
TEST_F(AppPreferencesManagerTest, UnusableAssignmentsAreNotWritten) {
    const auto prefs = makePrefs();
    prefs->setTargetBitrateMbps(20);
    prefs->setTargetResolution(ResolutionOption::hd720p());
    {
        // The block ends this capture before the next one starts, so the resolution message is
        // looked for in a log of its own.
        Log::Capture log;
        prefs->setTargetBitrateMbps(std::nan(""));
        prefs->setJpegQuality(INFINITY);
        EXPECT_TRUE(log.contains(P::targetBitrateMbpsKey));
        EXPECT_TRUE(log.contains(P::jpegQualityKey));
    }
    // The earlier 20 survives the NaN. The quality was never assigned a usable value, so its key
    // is still absent; storing infinity as the upper end of 100 would fail here.
    EXPECT_EQ(onDisk()[P::targetBitrateMbpsKey], 20.0);
    EXPECT_FALSE(onDisk().contains(P::jpegQualityKey));

    Log::Capture log;
    // The text parses, so the optional holds a value and may be dereferenced; the size is refused
    // only by the setter. The 1280 by 720 chosen before is lost, both in memory and on disk.
    prefs->setTargetResolution(*ResolutionOption::fromRawValue("0x0"));
    EXPECT_TRUE(log.contains("outside 16...8192"));
    EXPECT_EQ(prefs->targetResolution(), ResolutionOption::fhd1080p());
    EXPECT_EQ(onDisk()[P::targetResolutionKey], "1920 × 1080");
}

// One bad entry must not cost the user the whole library. The entries that can be read keep their
// order, and the stored list is left untouched until the library is next assigned.
TEST_F(AppPreferencesManagerTest, BadMediaItemsAreSkippedAndTheGoodOnesKept) {
    auto broken = item("b");
    broken.erase("path");
    // Two kinds of bad entry: an object that lacks its path, and a number where an object is
    // expected. They sit between good ones, so a loader that stopped at the first failure would
    // lose "c".
    const nlohmann::json library = nlohmann::json::array({item("a"), broken, 7, item("c")});
    writeFile({{P::savedMediaLibraryKey, library}});
    Log::Capture log;
    const auto prefs = makePrefs();
    const auto items = prefs->savedMediaLibrary();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id(), "a");
    EXPECT_EQ(items[1].id(), "c");
    // The logged positions count from 0 in the stored array, so the object without a path is 1 and
    // the number 7 is 2.
    EXPECT_TRUE(log.contains("Skipped stored media item 1"));
    EXPECT_TRUE(log.contains("Skipped stored media item 2"));
    EXPECT_EQ(onDisk()[P::savedMediaLibraryKey], library);

    // The next import keeps what could be read.
    auto more = items;
    more.emplace_back("d", "d", "/m/d", true, 90);
    prefs->setSavedMediaLibrary(more);
    // Assigning writes the list exactly as given, so the two unreadable entries are gone from disk
    // from here on.
    EXPECT_EQ(onDisk()[P::savedMediaLibraryKey], nlohmann::json::array({item("a"), item("c"), item("d")}));
}

// The text breaks off after a comma, so it is not valid JSON although the quality in it looks
// complete. Nothing is salvaged from it: the quality is the default 80 and not 40. A file whose
// name starts with "defaults.json.corrupt-" must then lie in the same folder.
TEST_F(AppPreferencesManagerTest, UnreadableFileIsKeptAsideAndDefaultsLoad) {
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_) << "{\"com.ulvano.pref.jpeg_quality\": 40,";
    Log::Capture log;
    const auto prefs = makePrefs();
    EXPECT_EQ(prefs->jpegQuality(), 80);
    EXPECT_TRUE(log.contains("defaults are used"));
    // Each matching name adds true, which counts as 1. Exactly one is expected, so the load
    // neither drops the unreadable text nor sets it aside twice.
    size_t aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path()))
        aside += entry.path().filename().string().starts_with("defaults.json.corrupt-");
    EXPECT_EQ(aside, 1u);
}

// The fixture hands the preferences a factory and not a finished manager, so theme_ stays null
// until a theme is assigned. The manager's own theme changes at once, but the appearance reaches
// the sink only when the main queue runs.
TEST_F(AppPreferencesManagerTest, ThemeAssignmentCreatesTheThemeManagerAndApplies) {
    const auto prefs = makePrefs();
    EXPECT_EQ(theme_, nullptr);
    prefs->setThemeMode(AppTheme::light);
    ASSERT_NE(theme_, nullptr);
    EXPECT_EQ(theme_->currentTheme(), AppTheme::light);
    mainQueue_->runUntilIdle();
    ASSERT_FALSE(sink_->applied.empty());
    EXPECT_EQ(sink_->applied.back(), ColorScheme::light);
    EXPECT_EQ(onDisk()[P::themeModeKey], "Light");
}

// Another running copy on the same file: what it stores reaches this copy's subscribers and its
// theme, and is not written back from here.
TEST_F(AppPreferencesManagerTest, WhatAnotherCopyStoresReachesTheSubscribers) {
    // The theme manager is made by hand here, since the factory would run only when the
    // preferences asked for it, and this test assigns no theme. Without it there would be nobody
    // to take up the other copy's theme.
    const auto prefs = makePrefs();
    theme_ = ThemeManager::create(store());
    std::vector<CloseWindowAction> heard;
    const auto subscription =
        prefs->closeWindowActionPublisher().subscribe([&](CloseWindowAction action) { heard.push_back(action); });

    // A second store object on the same path stands in for the other process. Its changes reach
    // the file with flush(), and the write time is taken after that, so a later write by this copy
    // can be told apart.
    DefaultsStore otherCopy(file_);
    otherCopy.setString(P::closeWindowActionKey, "Ask Every Time");
    otherCopy.setString(P::themeModeKey, "Light");
    otherCopy.setValue(P::savedMediaLibraryKey, nlohmann::json::array({item("a")}));
    otherCopy.flush();
    const auto written = std::filesystem::last_write_time(file_);

    // The conditions are awaited together, because nothing here promises that the settings, the
    // theme and the appearance arrive in the same turn of the queue. The 20 seconds are only an
    // upper limit; the wait ends as soon as the conditions hold.
    EXPECT_TRUE(mainQueue_->runUntil(
        [&] {
            return prefs->closeWindowAction() == CloseWindowAction::askEveryTime &&
                   prefs->themeMode() == AppTheme::light && theme_->currentTheme() == AppTheme::light &&
                   prefs->savedMediaLibrary().size() == 1u && !sink_->applied.empty() &&
                   sink_->applied.back() == ColorScheme::light;
        },
        std::chrono::seconds(20)));
    // A single entry: the change is reported once, and the value held at the time of subscribing
    // is not reported at all.
    EXPECT_EQ(heard, std::vector<CloseWindowAction>{CloseWindowAction::askEveryTime});
    EXPECT_EQ(prefs->savedMediaLibrary()[0].id(), "a");
    // onDisk() flushes first, so a write back that was still pending would land now and move the
    // write time compared on the next line. The order of these two checks matters.
    EXPECT_EQ(onDisk()[P::themeModeKey], "Light");
    EXPECT_EQ(std::filesystem::last_write_time(file_), written);

    // This copy's own next change keeps the other's keys.
    prefs->setTargetFrameRate(FrameRateOption::fps30);
    // This copy wrote only its frame rate, yet the file still holds the other copy's close action.
    // A store that wrote out its own older view of the document would have wiped it.
    const auto disk = onDisk();
    EXPECT_EQ(disk[P::targetFrameRateKey], 30);
    EXPECT_EQ(disk[P::closeWindowActionKey], "Ask Every Time");
}

// A key removed from the file by hand is not a choice of the user's: this copy keeps its value,
// tells nobody of a default, and stores the value again.
TEST_F(AppPreferencesManagerTest, AKeyRemovedFromTheFileIsKeptAndStoredAgain) {
    const auto prefs = makePrefs();
    prefs->setSelectedVideoCodec(VideoCodecFormat::h264);
    prefs->setTargetBitrateMbps(40);
    // The values have to be in the file before the second store opens it, or there would be
    // nothing to remove.
    store()->flush();
    std::vector<VideoCodecFormat> heard;
    const auto subscription =
        prefs->selectedVideoCodecPublisher().subscribe([&](VideoCodecFormat codec) { heard.push_back(codec); });
    // Drops whatever was heard up to this point, so that the final check covers only the time
    // after the keys were removed.
    heard.clear();

    DefaultsStore hand(file_);
    hand.remove(P::selectedVideoCodecKey);
    hand.remove(P::targetBitrateMbpsKey);
    hand.flush();
    EXPECT_TRUE(mainQueue_->runUntil(
        [&] {
            // The value put back may still be waiting in this copy's store, so each round flushes
            // before reading. The fallbacks "" and 0.0 stand for a key that is still missing and
            // keep the wait going.
            store()->flush();
            const auto disk = onDisk();
            return disk.value(P::selectedVideoCodecKey, "") == "Compat" && disk.value(P::targetBitrateMbpsKey, 0.0) == 40;
        },
        std::chrono::seconds(20)))
        << onDisk().dump();
    EXPECT_EQ(prefs->selectedVideoCodec(), VideoCodecFormat::h264);
    EXPECT_EQ(prefs->targetBitrateMbps(), 40);
    EXPECT_TRUE(heard.empty());
}

// A stored number outside its setting's range is brought to the nearest end of it, the same
// for every number, whether it is there at start or written while this copy runs.
struct OutOfRangeRow {
    const char* key;
    double stored;
    std::function<bool(const AppPreferencesManager&)> holds;
};

// 1e308 is huge but still finite, so it is clamped and not refused as infinity is. For frame rates
// the ends are the lowest and highest option: 240 gives fps120 and 0 gives fps30, while an
// unlisted rate between them, such as 45, gives the default.
std::vector<OutOfRangeRow> outOfRangeNumbers() {
    const auto bitrate = [](double v) { return [v](const P& p) { return p.targetBitrateMbps() == v; }; };
    const auto quality = [](double v) { return [v](const P& p) { return p.jpegQuality() == v; }; };
    const auto rate = [](FrameRateOption v) { return [v](const P& p) { return p.targetFrameRate() == v; }; };
    return {
        {P::targetBitrateMbpsKey, 1e308, bitrate(100)},    {P::targetBitrateMbpsKey, -1e9, bitrate(1)},
        {P::jpegQualityKey, 1e308, quality(100)},          {P::jpegQualityKey, -1e9, quality(1)},
        {P::targetFrameRateKey, 1e308, rate(FrameRateOption::fps120)},
        {P::targetFrameRateKey, 240, rate(FrameRateOption::fps120)},
        {P::targetFrameRateKey, 0, rate(FrameRateOption::fps30)},
        {P::targetFrameRateKey, -1e9, rate(FrameRateOption::fps30)},
    };
}

TEST_F(AppPreferencesManagerTest, OutOfRangeNumbersAreClampedAtStart) {
    for (const auto& row : outOfRangeNumbers()) {
        SCOPED_TRACE(std::string(row.key) + " = " + std::to_string(row.stored));
        writeFile({{row.key, row.stored}});
        const auto prefs = std::make_unique<AppPreferencesManager>(std::make_shared<DefaultsStore>(file_));
        EXPECT_TRUE(row.holds(*prefs));
    }
}

// The starting values 40, 50 and fps60 satisfy none of the rows, so the first row for each key can
// pass only once the number written from outside has been taken in and clamped.
TEST_F(AppPreferencesManagerTest, OutOfRangeNumbersWrittenWhileRunningAreClamped) {
    const auto prefs = makePrefs();
    prefs->setTargetBitrateMbps(40);
    prefs->setJpegQuality(50);
    prefs->setTargetFrameRate(FrameRateOption::fps60);
    store()->flush();
    DefaultsStore hand(file_);
    for (const auto& row : outOfRangeNumbers()) {
        SCOPED_TRACE(std::string(row.key) + " = " + std::to_string(row.stored));
        hand.setNumber(row.key, row.stored);
        hand.flush();
        EXPECT_TRUE(mainQueue_->runUntil([&] { return row.holds(*prefs); }, std::chrono::seconds(20)));
    }
}

// A value of another type, or a text no setting knows, edited into the file while this copy
// runs is not a choice of the user's: as for a removed key, this copy keeps what it had, tells
// nobody, and stores its own again.
TEST_F(AppPreferencesManagerTest, AValueThatCannotBeUsedIsKeptAndStoredAgain) {
    const auto prefs = makePrefs();
    theme_ = ThemeManager::create(store());
    prefs->setTargetResolution(ResolutionOption::hd720p());
    prefs->setSelectedVideoCodec(VideoCodecFormat::jpeg);
    prefs->setTargetBitrateMbps(40);
    prefs->setTargetFrameRate(FrameRateOption::fps30);
    prefs->setJpegQuality(55);
    prefs->setSelectedEncoderID("gpu_1");
    prefs->setLastSelectedCategory(SourceCategory::media);
    prefs->setLastSelectedSourceID("media_1");
    prefs->setSavedMediaLibrary({SavedMediaItem("a", "a", "/m/a", true, 90)});
    prefs->setThemeMode(AppTheme::light);
    prefs->setCloseWindowAction(CloseWindowAction::exitProgram);
    prefs->setJpegCompressionPreviewEnabled(true);
    mainQueue_->runUntilIdle();
    // The whole document is kept as the reference. It is taken after the queue has run dry, so
    // that no late job of the setup can change the file or raise the count of notices below.
    const nlohmann::json chosen = onDisk();
    int heard = 0;
    const auto subscription = prefs->objectWillChange().subscribe([&](const std::monostate&) { ++heard; });

    struct Row {
        const char* key;
        nlohmann::json edited;
    };
    const std::vector<Row> table{
        {P::targetResolutionKey, 1280},
        {P::selectedVideoCodecKey, 42},
        {P::targetBitrateMbpsKey, "40"},
        {P::targetFrameRateKey, nlohmann::json::array({30})},
        {P::jpegQualityKey, "loud"},
        {P::selectedEncoderIDKey, 7},
        {P::lastSelectedCategoryKey, "media"},
        {P::lastSelectedSourceIDKey, false},
        {P::savedMediaLibraryKey, nlohmann::json::object()},
        {P::themeModeKey, nlohmann::json::array({1})},
        {P::closeWindowActionKey, nullptr},
        {P::jpegCompressionPreviewEnabledKey, "yes"},
    };
    // Unknown texts first, then a value of another type in every key.
    for (const auto& edits : {std::vector<Row>{{P::selectedVideoCodecKey, "VP9"}, {P::themeModeKey, "light"}}, table}) {
        DefaultsStore hand(file_);
        for (const auto& edit : edits) hand.setValue(edit.key, edit.edited);
        hand.flush();
        EXPECT_TRUE(mainQueue_->runUntil(
            [&] {
                // Comparing the whole document also catches a key that was dropped or added during
                // the repair, not only a wrong value.
                store()->flush();
                return onDisk() == chosen;
            },
            std::chrono::seconds(20)))
            << onDisk().dump();
    }
    // Runs what is still queued, so a late notice would be counted before the check for zero.
    mainQueue_->runUntilIdle();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(prefs->targetResolution(), ResolutionOption::hd720p());
    EXPECT_EQ(prefs->selectedVideoCodec(), VideoCodecFormat::jpeg);
    EXPECT_EQ(prefs->targetBitrateMbps(), 40);
    EXPECT_EQ(prefs->targetFrameRate(), FrameRateOption::fps30);
    EXPECT_EQ(prefs->jpegQuality(), 55);
    EXPECT_EQ(prefs->selectedEncoderID(), "gpu_1");
    EXPECT_EQ(prefs->lastSelectedCategory(), SourceCategory::media);
    EXPECT_EQ(prefs->lastSelectedSourceID(), "media_1");
    EXPECT_EQ(prefs->savedMediaLibrary().size(), 1u);
    EXPECT_EQ(prefs->themeMode(), AppTheme::light);
    EXPECT_EQ(theme_->currentTheme(), AppTheme::light);
    EXPECT_EQ(prefs->closeWindowAction(), CloseWindowAction::exitProgram);
    EXPECT_TRUE(prefs->jpegCompressionPreviewEnabled());
}

// Before the user picks a codec none is stored: a value edited in that cannot be used leaves
// the choice open (the next start decides again) instead of storing the default as a choice.
TEST_F(AppPreferencesManagerTest, AnUnusableCodecBeforeAnyChoiceStoresNoCodec) {
    const auto prefs = makePrefs();
    prefs->setJpegQuality(55);
    store()->flush();
    int heard = 0;
    const auto subscription = prefs->objectWillChange().subscribe([&](const std::monostate&) { ++heard; });
    DefaultsStore hand(file_);
    hand.setValue(P::selectedVideoCodecKey, 42);
    // The removed quality serves as a signal. Once 55 is back on disk, this copy has dealt with
    // the outside edit, so a codec that is still 42 was left alone and not merely reached too
    // early.
    hand.remove(P::jpegQualityKey);
    hand.flush();
    EXPECT_TRUE(mainQueue_->runUntil(
        [&] {
            store()->flush();
            return onDisk().value(P::jpegQualityKey, 0.0) == 55;
        },
        std::chrono::seconds(20)));
    mainQueue_->runUntilIdle();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(onDisk()[P::selectedVideoCodecKey], 42);
    // A key being present is not enough: 42 is no codec, so it does not count as a stored choice.
    EXPECT_FALSE(prefs->hasStoredVideoCodec());
}

// The codec and the bitrate of 40 survive a reset, while the frame rate goes from fps120 to fps60
// and the theme from system to dark. Defaults are written out instead of the keys being removed:
// the media library, never assigned here, is stored as an empty array. The last source is the
// exception, since having none means having no key.
TEST_F(AppPreferencesManagerTest, ResetKeepsCodecAndBitrate) {
    auto prefs = makePrefs();
    prefs->setSelectedVideoCodec(VideoCodecFormat::jpeg);
    prefs->setTargetBitrateMbps(40);
    prefs->setTargetFrameRate(FrameRateOption::fps120);
    prefs->setLastSelectedSourceID("display_2");
    prefs->setThemeMode(AppTheme::system);
    prefs->resetToDefaults();
    EXPECT_EQ(prefs->selectedVideoCodec(), VideoCodecFormat::jpeg);
    EXPECT_EQ(prefs->targetBitrateMbps(), 40);
    EXPECT_EQ(prefs->targetFrameRate(), FrameRateOption::fps60);
    EXPECT_EQ(prefs->themeMode(), AppTheme::dark);
    const auto disk = onDisk();
    EXPECT_EQ(disk[P::selectedVideoCodecKey], "JPEG");
    EXPECT_EQ(disk[P::targetBitrateMbpsKey], 40.0);
    EXPECT_EQ(disk[P::savedMediaLibraryKey], nlohmann::json::array());
    EXPECT_EQ(disk[P::themeModeKey], "Dark");
    EXPECT_FALSE(disk.contains(P::lastSelectedSourceIDKey));
}

}  // namespace
