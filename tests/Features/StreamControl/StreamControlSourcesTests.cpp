#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "Features/StreamControl/StreamControlRig.h"
#include "Platform/Log/Log.h"
#include "Platform/Media/MediaFixtures.h"

namespace ulvano {
namespace {

using testing::MediaFixtures;
using testing::StreamControlRig;

TEST(StreamControlSourcesTest, FirstScanListsAndSelectsTheFirstDisplay) {
    StreamControlRig f;
    f.createAndScan();
    EXPECT_EQ(f.ids(f.model->availableDisplays().get()), (std::vector<std::string>{"display_1", "display_2"}));
    EXPECT_EQ(f.ids(f.model->availableWindows().get()), (std::vector<std::string>{"window_10", "window_11"}));
    EXPECT_EQ(f.selectedID(), "display_1");
    EXPECT_EQ(f.prefs->lastSelectedSourceID(), "display_1");
    EXPECT_EQ(f.capture->currentSource(), StreamSourceDescriptor::display(1, "Built-in Display", true));
    EXPECT_TRUE(f.capture->isRunning());
    // The listing (X round trips in the product) runs on a worker.
    EXPECT_FALSE(f.scannedOnMainThread.load());
}

TEST(StreamControlSourcesTest, RefreshKeepsAListedSelectionWithoutTouchingThePipeline) {
    StreamControlRig f;
    f.prefs->setLastSelectedCategory(SourceCategory::window);
    f.prefs->setLastSelectedSourceID("window_11");
    f.createAndScan();
    EXPECT_EQ(f.selectedID(), "window_11");
    const int switches = f.sourceSwitches();

    // The user looks at the Displays tab and refreshes: the live stream stays on the window.
    f.model->setSelectedCategory(SourceCategory::display);
    f.model->refreshSources();
    ASSERT_TRUE(f.until([&] { return f.scans.load() == 2 && !f.model->isScanningSources().get(); }));
    f.settle();
    EXPECT_EQ(f.selectedID(), "window_11");
    EXPECT_EQ(f.sourceSwitches(), switches);

    // Selecting what is already being captured does nothing either.
    f.model->selectSource(*f.model->selectedSource().get());
    f.settle();
    EXPECT_EQ(f.sourceSwitches(), switches);

    // The window closes: the next scan falls back to the saved id's list, then the tab's.
    f.scanResult.pop_back();
    f.model->refreshSources();
    ASSERT_TRUE(f.until([&] { return f.selectedID() == "display_1"; }));
}

TEST(StreamControlSourcesTest, ScansAreLatestWins) {
    StreamControlRig f;
    f.heldScans.emplace();
    f.create();
    ASSERT_TRUE(f.until([&] { return f.heldScans->waiting() == 1; }));
    f.model->refreshSources();
    ASSERT_TRUE(f.until([&] { return f.heldScans->waiting() == 2; }));

    // The newer scan ends first and is shown; the older one ends later and changes nothing.
    f.heldScans->answer(1, {StreamSourceDescriptor::display(7, "New", true)});
    ASSERT_TRUE(f.until([&] { return !f.model->availableDisplays().get().empty(); }));
    EXPECT_TRUE(f.model->isScanningSources().get());
    f.heldScans->answer(0, {StreamSourceDescriptor::display(3, "Old", true)});
    ASSERT_TRUE(f.until([&] { return !f.model->isScanningSources().get(); }));
    f.settle();
    EXPECT_EQ(f.ids(f.model->availableDisplays().get()), std::vector<std::string>{"display_7"});
    EXPECT_EQ(f.selectedID(), "display_7");
}

TEST(StreamControlSourcesTest, ASelectionThatCannotStartIsNotShownAsRunning) {
    StreamControlRig f;
    f.capture->failStart = true;
    f.create();
    ASSERT_TRUE(f.until([&] { return f.model->errorMessage().get().has_value(); }));
    EXPECT_EQ(f.model->errorMessage().get(), "无法捕获 Built-in Display: cannot start");
    EXPECT_EQ(f.model->selectedSource().get(), std::nullopt);
    // The lists are scanned again, and the failed source is not retried by that scan.
    ASSERT_TRUE(f.until([&] { return f.scans.load() >= 2 && !f.model->isScanningSources().get(); }));
    f.settle();
    EXPECT_EQ(f.model->selectedSource().get(), std::nullopt);

    // The user picks it again once it works.
    f.capture->failStart = false;
    f.model->selectSource(f.model->availableDisplays().get().front());
    ASSERT_TRUE(f.until([&] { return f.capture->isRunning(); }));
    EXPECT_EQ(f.selectedID(), "display_1");
}

TEST(StreamControlSourcesTest, ASourceThatCannotBeSwitchedToLeavesTheRunningOneShown) {
    MediaFixtures media;
    StreamControlRig f;
    f.createAndScan();
    const int scansBefore = f.scans.load();
    // Named like a video, but not one: the media engine cannot play it.
    f.model->importMediaURL(media.text("broken.mp4").string());
    ASSERT_TRUE(f.until([&] { return f.model->errorMessage().get().has_value(); }));
    EXPECT_EQ(f.model->errorMessage().get()->rfind("无法捕获 broken.mp4: ", 0), 0u) << *f.model->errorMessage().get();
    EXPECT_EQ(f.selectedID(), "display_1");
    EXPECT_EQ(f.prefs->lastSelectedSourceID(), "display_1");
    EXPECT_TRUE(f.until([&] { return f.scans.load() > scansBefore && !f.model->isScanningSources().get(); }));
    // The switch had stopped the screen capture: it runs again.
    EXPECT_TRUE(f.until([&] { return f.capture->isRunning(); }));
    f.settle();
    EXPECT_EQ(f.selectedID(), "display_1");
    EXPECT_EQ(f.capture->currentSource(), StreamSourceDescriptor::display(1, "Built-in Display", true));
}

// A library file swapped for a FIFO while the application runs: clicking its card fails as a
// broken file does, the screen comes back, and a display picked next is captured.
TEST(StreamControlSourcesTest, ALibraryFileSwappedForAFifoFailsAsABrokenFileAndTheNextPickWorks) {
    MediaFixtures media;
    const auto clip = media.clip(30);
    StreamControlRig f;
    f.createAndScan();
    f.model->importMediaURL(clip.string());
    ASSERT_TRUE(f.until([&] { return f.model->pipeline()->mediaEngine().isRunning(); }));
    f.model->selectSource(f.model->availableDisplays().get().front());
    ASSERT_TRUE(f.until([&] { return f.capture->isRunning() && f.selectedID() == "display_1"; }));
    f.settle();
    ASSERT_FALSE(f.model->errorMessage().get());

    MediaFixtures::swapForFifo(clip);
    // Gone before the rig: a playback thread still waiting on the FIFO is let go.
    testing::FifoReaderRelease release(clip);
    f.model->selectSource(f.model->availableMediaSources().get().front());
    ASSERT_TRUE(f.until([&] { return f.model->errorMessage().get().has_value(); }));
    EXPECT_EQ(f.model->errorMessage().get(), "无法捕获 clip30.mp4: Failed to load video at clip30.mp4");
    EXPECT_TRUE(f.until([&] { return f.capture->isRunning(); }));

    f.model->selectSource(f.model->availableDisplays().get().at(1));
    EXPECT_TRUE(f.until([&] {
        return f.capture->isRunning() && f.capture->currentSource() &&
               f.capture->currentSource()->id() == "display_2";
    }));
    f.settle();
    EXPECT_EQ(f.selectedID(), "display_2");
    EXPECT_FALSE(f.model->pipeline()->mediaEngine().isRunning());

    // Starting a phone gets past "connecting": the pipeline transmits the display.
    f.holdLinks();
    f.hubs.list({testing::deviceEntry("adb_A", DevicePlatform::android, "A")});
    f.model->startTransmission(*f.hubs.entry("adb_A"));
    ASSERT_TRUE(f.until([&] { return f.heldLinks.size() == 1 && f.heldLinks[0]->isStarting(); }));
    f.heldLinks[0]->answer();
    ASSERT_TRUE(f.until([&] { return f.model->connectingDeviceIDs().get().empty() && f.model->isSending().get(); }));
    EXPECT_TRUE(f.model->pipeline()->isTransmitting());
    EXPECT_EQ(f.hubs.stateOf("adb_A"), DeviceConnectionState::streaming);
}

// A library whose first item cannot be played, on the Media tab: whatever was stored as the
// last source, the start ends on the main display, never stores the broken item as the last
// source, and the next start comes up on the main display without an error.
TEST(StreamControlSourcesTest, ARestoredSelectionThatFailsFallsBackToTheMainDisplay) {
    MediaFixtures media;
    const auto broken = media.text("broken.mp4");  // named like a video, but not one
    const auto still = media.image("fine.png");
    const std::optional<std::string> savedIDs[] = {std::nullopt, "media_BROKEN", "display_1"};
    for (const auto& saved : savedIDs) {
        SCOPED_TRACE(saved.value_or("nothing saved"));
        StreamControlRig f;
        f.prefs->setSavedMediaLibrary({{"media_BROKEN", "broken.mp4", broken.string(), true, 0},
                                       {"media_FINE", "fine.png", still.string(), false, 0}});
        f.prefs->setLastSelectedCategory(SourceCategory::media);
        f.prefs->setLastSelectedSourceID(saved);
        f.create();
        ASSERT_TRUE(f.until([&] { return f.selectedID() == "display_1" && f.capture->isRunning(); }))
            << f.selectedID().value_or("nothing selected");
        ASSERT_TRUE(f.until([&] { return !f.model->isScanningSources().get(); }));
        f.settle();
        EXPECT_EQ(f.selectedID(), "display_1");
        EXPECT_EQ(f.prefs->lastSelectedSourceID(), "display_1");

        f.release();
        StreamControlRig next;
        next.prefs = f.prefs;
        next.createAndScan();
        EXPECT_EQ(next.selectedID(), "display_1");
        EXPECT_EQ(next.model->errorMessage().get(), std::nullopt);
    }
}

// A stored angle comes from a file anyone can edit: only a quarter turn is taken.
TEST(StreamControlSourcesTest, StoredRotationsAreQuarterTurnsOrUpright) {
    MediaFixtures media;
    const auto still = media.image("turned.png");
    struct Case {
        std::int64_t stored, restored, rotated;
    };
    const Case cases[] = {
        {0, 0, 90},     {90, 90, 180}, {270, 270, 0},
        {std::numeric_limits<std::int64_t>::max(), 0, 90}, {std::numeric_limits<std::int64_t>::min(), 0, 90},
        {-90, 0, 90},   {45, 0, 90},   {360, 0, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Log::Capture log;
        StreamControlRig f;
        f.prefs->setSavedMediaLibrary({{"media_T", "turned.png", still.string(), false, c.stored}});
        f.create();
        const auto library = f.model->availableMediaSources().get();
        ASSERT_EQ(library.size(), 1u);
        EXPECT_EQ(library[0].rotationAngle(), c.restored);
        EXPECT_EQ(log.contains("is not a quarter turn"), c.stored != c.restored);
        f.model->rotateMediaSource(library[0]);
        EXPECT_EQ(f.model->availableMediaSources().get()[0].rotationAngle(), c.rotated);
        EXPECT_EQ(f.prefs->savedMediaLibrary()[0].rotationAngle(), c.rotated);
    }
}

TEST(StreamControlSourcesTest, ImportTable) {
    MediaFixtures media;
    const auto still = media.image("photo.png", 64, 48);
    const auto clip = media.clip(30);
    const auto upper = media.dir() / "HOLIDAY.MOV";
    std::filesystem::copy_file(clip, upper);
    const auto fifo = media.dir() / "pipe.mp4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(media.dir() / "folder.jpg");
    const auto notes = media.text("notes.txt");

    struct Case {
        std::string label, location;
        bool imported, isVideo, error;
    };
    const Case cases[] = {
        {"image", still.string(), true, false, false},
        {"video", "file://" + clip.string(), true, true, false},
        {"upper-case video", upper.string(), true, true, false},
        {"text file", notes.string(), false, false, false},
        {"named pipe", fifo.string(), false, false, true},
        {"directory", (media.dir() / "folder.jpg").string(), false, false, true},
        {"http URL", "http://example.org/a.mp4", false, false, true},
        {"missing file", (media.dir() / "gone.png").string(), false, false, true},
    };
    StreamControlRig f;
    f.createAndScan();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        f.model->setErrorMessage(std::nullopt);
        f.model->setSelectedCategory(SourceCategory::display);
        const auto before = f.model->availableMediaSources().get().size();
        f.model->importMediaURL(c.location);
        const auto library = f.model->availableMediaSources().get();
        EXPECT_EQ(library.size(), before + (c.imported ? 1 : 0));
        EXPECT_EQ(f.model->errorMessage().get().has_value(), c.error);
        if (!c.imported) {
            EXPECT_EQ(f.model->selectedCategory().get(), SourceCategory::display);
            continue;
        }
        const auto& item = library.front();
        EXPECT_EQ(item.isVideo(), c.isVideo);
        EXPECT_EQ(item.resolution(), c.isVideo ? "Local Video" : "Local Image");
        EXPECT_EQ(f.selectedID(), item.id());
        EXPECT_EQ(f.model->selectedCategory().get(), SourceCategory::media);
        EXPECT_EQ(f.prefs->savedMediaLibrary().front().id(), item.id());
        EXPECT_EQ(f.prefs->lastSelectedCategory(), SourceCategory::media);
    }
    // Thumbnails arrive from the worker, at card size, for every import.
    ASSERT_TRUE(f.until([&] {
        const auto library = f.model->availableMediaSources().get();
        return std::all_of(library.begin(), library.end(), [](const DisplaySourceItem& i) { return bool(i.thumbnail()); });
    }));
    EXPECT_EQ(f.model->availableMediaSources().get().back().thumbnail().width(), 64);
}

TEST(StreamControlSourcesTest, LibraryRoundTripKeepsMissingFilesStored) {
    MediaFixtures media;
    const auto a = media.image("a.png"), b = media.image("b.jpg"), c = media.clip(30);
    StreamControlRig f;
    f.prefs->setSavedMediaLibrary({{"media_A", "a.png", a.string(), false, 90},
                                   {"media_B", "b.jpg", b.string(), false, 0},
                                   {"media_C", "clip30.mp4", c.string(), true, 270}});
    f.prefs->setLastSelectedCategory(SourceCategory::media);
    f.prefs->setLastSelectedSourceID("media_C");
    std::filesystem::remove(b);
    f.create();
    const auto library = f.model->availableMediaSources().get();
    ASSERT_EQ(f.ids(library), (std::vector<std::string>{"media_A", "media_C"}));
    EXPECT_EQ(library[0].rotationAngle(), 90);
    EXPECT_EQ(library[1].rotationAngle(), 270);
    EXPECT_TRUE(library[1].isVideo());
    EXPECT_EQ(f.selectedID(), "media_C");
    ASSERT_TRUE(f.until([&] { return !f.model->isScanningSources().get(); }));
    f.settle();
    EXPECT_EQ(f.selectedID(), "media_C");  // the scan keeps the restored selection

    // Changing the library keeps the entry whose file is missing now (an unmounted disk, say).
    f.model->rotateMediaSource(library[0]);
    auto stored = f.prefs->savedMediaLibrary();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].rotationAngle(), 180);
    EXPECT_EQ(stored[2].id(), "media_B");

    // The file comes back: the next start lists it again.
    media.image("b.jpg");
    f.release();
    StreamControlRig second;
    second.prefs = f.prefs;
    second.create();
    EXPECT_EQ(second.ids(second.model->availableMediaSources().get()),
              (std::vector<std::string>{"media_A", "media_C", "media_B"}));
}

TEST(StreamControlSourcesTest, RotatingTheSelectedItemFourTimes) {
    MediaFixtures media;
    StreamControlRig f;
    f.createAndScan();
    f.model->importMediaURL(media.image("r.png").string());
    ASSERT_TRUE(f.until([&] { return f.model->selectedSource().get()->mediaURL().has_value(); }));
    const int expected[] = {90, 180, 270, 0};
    for (int angle : expected) {
        f.model->rotateMediaSource(*f.model->selectedSource().get());
        EXPECT_EQ(f.model->selectedSource().get()->rotationAngle(), angle);
        EXPECT_EQ(f.model->availableMediaSources().get().front().rotationAngle(), angle);
        EXPECT_EQ(f.prefs->savedMediaLibrary().front().rotationAngle(), angle);
        EXPECT_EQ(f.model->pipeline()->jpegEncoder().rotationAngle(), angle);
    }
}

TEST(StreamControlSourcesTest, RemovingTheSelectedItem) {
    MediaFixtures media;
    StreamControlRig f;
    f.createAndScan();
    for (const char* name : {"1.png", "2.png", "3.png"}) f.model->importMediaURL(media.image(name).string());
    auto library = f.model->availableMediaSources().get();
    ASSERT_EQ(library.size(), 3u);

    // An unselected item goes alone.
    f.model->removeMediaSource(library[2]);
    EXPECT_EQ(f.selectedID(), library[0].id());
    // The selected one (first) hands over to the first remaining item.
    f.model->removeMediaSource(library[0]);
    EXPECT_EQ(f.selectedID(), library[1].id());
    // The last one hands over to the first display; the tab stays on Media.
    f.model->removeMediaSource(library[1]);
    EXPECT_EQ(f.selectedID(), "display_1");
    EXPECT_EQ(f.model->selectedCategory().get(), SourceCategory::media);
    EXPECT_TRUE(f.prefs->savedMediaLibrary().empty());
    EXPECT_TRUE(f.until([&] { return f.capture->isRunning(); }));
}

}  // namespace
}  // namespace ulvano
