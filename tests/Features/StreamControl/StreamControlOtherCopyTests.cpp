#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "Features/StreamControl/StreamControlRig.h"
#include "Platform/Media/MediaFixtures.h"

namespace ulvano {
namespace {

using testing::FakeProducer;
using testing::MediaFixtures;
using testing::StreamControlRig;

// A second running copy beside the rig's: its own settings store on the rig's settings file, its
// own preferences, pipeline and screen capture, on the rig's main queue and device hub.
struct OtherCopy {
    explicit OtherCopy(StreamControlRig& rig, std::vector<EncoderOption> encoders = {}) : rig_(rig) {
        StreamControlViewModel::Dependencies deps;
        deps.preferences = prefs;
        deps.deviceHub = rig.hubs.hub;
        deps.makePipeline = [this](const StreamControlViewModel::PipelineSettings& s) {
            return StreamPipelineCoordinator::create(s.codec, s.bitrateMbps, s.jpegQuality, s.targetDimensions, s.fps,
                                                     rig_.sandbox.environment(capture));
        };
        deps.fetchAvailableSources = [listed = rig.scanResult]() -> Task<std::vector<StreamSourceDescriptor>> {
            co_return listed;
        };
        deps.detectEncoders = [encoders] { return encoders; };
        model = StreamControlViewModel::create(std::move(deps), rig.preview);
        EXPECT_TRUE(rig.until([&] { return !model->isScanningSources().get() && capture->isRunning(); }));
        rig.settle();
    }
    ~OtherCopy() {
        rig_.until([&] { return model.use_count() == 1; });
        model.reset();
        rig_.queue().runFor(std::chrono::milliseconds(20));
        store->flush();
    }
    std::vector<std::string> mediaIDs() const { return rig_.ids(model->availableMediaSources().get()); }
    std::optional<std::string> selectedID() const {
        const auto selected = model->selectedSource().get();
        return selected ? std::optional(selected->id()) : std::nullopt;
    }

    StreamControlRig& rig_;
    std::shared_ptr<DefaultsStore> store = std::make_shared<DefaultsStore>(rig_.sandbox.root() / "defaults.json");
    std::shared_ptr<AppPreferencesManager> prefs = std::make_shared<AppPreferencesManager>(store);
    std::shared_ptr<FakeProducer> capture = std::make_shared<FakeProducer>();
    std::shared_ptr<StreamControlViewModel> model;
};

// Copy `a` imports two pictures and waits until copy `b` lists them too: the library both start
// from. Empty when `b` never lists them.
auto importTwoSeenByBoth(StreamControlRig& a, OtherCopy& b, MediaFixtures& media) {
    for (const char* name : {"1.png", "2.png"}) a.model->importMediaURL(media.image(name).string());
    auto library = a.model->availableMediaSources().get();
    if (!a.until([&] { return b.mediaIDs() == a.ids(library); })) library.clear();
    return library;
}

EncoderOption gpu(std::string id) {
    EncoderOption option;
    option.id = id;
    option.name = "GPU " + id;
    option.isHardware = true;
    return option;
}

std::vector<std::string> storedIDs(const std::vector<SavedMediaItem>& library) {
    std::vector<std::string> ids;
    for (const auto& item : library) ids.push_back(item.id());
    return ids;
}

std::vector<std::string> storedIDs(const AppPreferencesManager& prefs) { return storedIDs(prefs.savedMediaLibrary()); }

// A file imported in one copy is kept by the other copy's later import, whether the other has
// shown it by then or not yet (its store took the list on its own thread, the notice is still
// queued for the main queue); neither copy's selection moves for the other's import.
TEST(StreamControlOtherCopyTest, ImportsOfBothCopiesAreShownAndKept) {
    for (const bool noticeArrived : {true, false}) {
        SCOPED_TRACE(noticeArrived ? "notice arrived" : "notice still queued");
        MediaFixtures media;
        StreamControlRig a;
        a.createAndScan();
        OtherCopy b(a);

        a.model->importMediaURL(media.image("a.png").string());
        const std::string fromA = a.model->availableMediaSources().get().at(0).id();
        if (noticeArrived) {
            ASSERT_TRUE(a.until([&] { return b.mediaIDs() == std::vector<std::string>{fromA}; }));
            EXPECT_EQ(b.selectedID(), "display_1");
            // Its card gets a picture as an import's does.
            EXPECT_TRUE(a.until([&] {
                return static_cast<bool>(b.model->availableMediaSources().get().at(0).thumbnail());
            }));
        } else {
            a.prefs->defaults()->flush();
            // Waits without turning the main queue.
            for (int tries = 0; tries < 2000 && !b.store->value(AppPreferencesManager::savedMediaLibraryKey); ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(b.store->value(AppPreferencesManager::savedMediaLibraryKey));
            ASSERT_TRUE(b.mediaIDs().empty());
        }

        b.model->importMediaURL(media.image("b.png").string());
        const std::string fromB = b.model->availableMediaSources().get().at(0).id();
        const std::vector<std::string> both{fromB, fromA};
        EXPECT_EQ(b.mediaIDs(), both);
        EXPECT_EQ(storedIDs(*b.prefs), both);
        ASSERT_TRUE(a.until([&] { return a.ids(a.model->availableMediaSources().get()) == both; }));
        EXPECT_EQ(storedIDs(*a.prefs), both);
        EXPECT_EQ(b.mediaIDs(), both);
        EXPECT_EQ(a.selectedID(), fromA);
        EXPECT_EQ(b.selectedID(), fromB);
    }
}

// An item the other copy removes goes here too, as a removal here would: its selection hands
// over to the first remaining item; one it rotates turns here, also in the running stream.
TEST(StreamControlOtherCopyTest, RemovalAndRotationInTheOtherCopyReachThisOne) {
    MediaFixtures media;
    StreamControlRig a;
    a.createAndScan();
    OtherCopy b(a);
    const auto library = importTwoSeenByBoth(a, b, media);
    ASSERT_EQ(library.size(), 2u) << "the other copy never listed the imports";
    b.model->selectSource(library[1]);
    ASSERT_TRUE(a.until([&] { return b.selectedID() == library[1].id(); }));

    a.model->rotateMediaSource(library[1]);
    ASSERT_TRUE(a.until([&] { return b.model->selectedSource().get()->rotationAngle() == 90; }));
    EXPECT_EQ(b.model->availableMediaSources().get().at(1).rotationAngle(), 90);
    EXPECT_EQ(b.model->pipeline()->jpegEncoder().rotationAngle(), 90);

    a.model->removeMediaSource(library[1]);
    ASSERT_TRUE(a.until([&] { return b.mediaIDs() == std::vector<std::string>{library[0].id()}; }));
    EXPECT_EQ(b.selectedID(), library[0].id());
}

// The encoding settings one copy stores show in the other and reach its pipeline; the other
// writes nothing back.
TEST(StreamControlOtherCopyTest, EncodingSettingsOfTheOtherCopyAreShownHere) {
    StreamControlRig a;
    a.createAndScan();
    const std::vector<EncoderOption> gpus{gpu("card0"), gpu("card1")};
    OtherCopy b(a, gpus);
    ASSERT_EQ(b.model->selectedEncoder().get()->id, "card0");

    a.model->setSelectedVideoCodec(VideoCodecFormat::jpeg);
    a.model->setSelectedFPS(FrameRateOption::fps30);
    a.model->setTargetBitrateMbps(42);
    a.model->setJpegQuality(55);
    a.model->setSelectedResolution(ResolutionOption::hd720p());
    a.prefs->setSelectedEncoderID("card1");
    a.prefs->defaults()->flush();
    const auto file = a.sandbox.root() / "defaults.json";
    const auto written = std::filesystem::last_write_time(file);

    ASSERT_TRUE(a.until([&] {
        return b.model->selectedVideoCodec().get() == VideoCodecFormat::jpeg &&
               b.model->selectedFPS().get() == FrameRateOption::fps30 && b.model->targetBitrateMbps().get() == 42 &&
               b.model->jpegQuality().get() == 55 && b.model->selectedResolution().get().width() == 1280 &&
               b.model->selectedEncoder().get()->id == "card1";
    }));
    EXPECT_EQ(b.model->pipeline()->currentCodecFormat(), VideoCodecFormat::jpeg);
    EXPECT_TRUE(a.until([&] { return b.model->pipeline()->targetFPS() == 30; }));
    b.store->flush();
    EXPECT_EQ(std::filesystem::last_write_time(file), written);
}

// A frame rate this copy's screens cannot show stays the other copy's own.
TEST(StreamControlOtherCopyTest, AFrameRateNotOfferedHereIsLeftToTheOtherCopy) {
    StreamControlRig a;
    a.createAndScan();
    OtherCopy b(a);
    a.model->setSelectedFPS(FrameRateOption::fps120);
    a.model->setTargetBitrateMbps(33);
    ASSERT_TRUE(a.until([&] { return b.model->targetBitrateMbps().get() == 33; }));
    EXPECT_EQ(b.model->selectedFPS().get(), FrameRateOption::fps60);
    EXPECT_EQ(b.prefs->targetFrameRate(), FrameRateOption::fps120);
}

// A copy starting on screens that do not offer the rate another copy streams at shows its own
// fallback and stores nothing: the other copy keeps its rate.
TEST(StreamControlOtherCopyTest, AStartingCopyDoesNotStoreItsFrameRateFallback) {
    StreamControlRig a;
    a.createAndScan();
    a.model->setSelectedFPS(FrameRateOption::fps120);
    a.prefs->defaults()->flush();
    OtherCopy b(a);
    b.store->flush();
    a.prefs->defaults()->flush();
    a.queue().runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(b.model->selectedFPS().get(), FrameRateOption::fps60);
    EXPECT_EQ(b.store->integer(AppPreferencesManager::targetFrameRateKey), 120);
    EXPECT_EQ(a.model->selectedFPS().get(), FrameRateOption::fps120);
    EXPECT_EQ(a.prefs->targetFrameRate(), FrameRateOption::fps120);
}

struct EditsAtOnce {
    const char* name;
    // What the other copy does to the second item while this one turns the first.
    bool otherRemoves;
};

class TwoCopiesEditingAtOnce : public ::testing::TestWithParam<EditsAtOnce> {};

// Both copies change the library before either has written (their writes wait for the folder's
// lock, which the test holds): each keeps the other's edit of another item.
TEST_P(TwoCopiesEditingAtOnce, BothEditsAreKept) {
    MediaFixtures media;
    StreamControlRig a;
    a.createAndScan();
    OtherCopy b(a);
    const auto library = importTwoSeenByBoth(a, b, media);
    ASSERT_EQ(library.size(), 2u) << "the other copy never listed the imports";
    a.prefs->defaults()->flush();
    b.store->flush();

    const int folder = ::open(a.sandbox.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX), 0);
    a.model->rotateMediaSource(library[0]);
    if (GetParam().otherRemoves)
        b.model->removeMediaSource(library[1]);
    else
        b.model->rotateMediaSource(library[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(folder);

    const auto agreed = [&](const StreamControlViewModel& model) {
        const auto shown = model.availableMediaSources().get();
        if (GetParam().otherRemoves)
            return shown.size() == 1 && shown[0].id() == library[0].id() && shown[0].rotationAngle() == 90;
        return shown.size() == 2 && shown[0].rotationAngle() == 90 && shown[1].rotationAngle() == 90;
    };
    EXPECT_TRUE(a.until([&] { return agreed(*a.model) && agreed(*b.model); }));
    a.prefs->defaults()->flush();
    b.store->flush();
    const auto stored = AppPreferencesManager(std::make_shared<DefaultsStore>(a.sandbox.root() / "defaults.json"),
                                              [] { return nullptr; })
                            .savedMediaLibrary();
    ASSERT_EQ(stored.size(), GetParam().otherRemoves ? 1u : 2u);
    for (const auto& item : stored) EXPECT_EQ(item.rotationAngle(), 90) << item.name();
}

INSTANTIATE_TEST_SUITE_P(Edits, TwoCopiesEditingAtOnce,
                         ::testing::Values(EditsAtOnce{"turnAndTurn", false}, EditsAtOnce{"turnAndRemove", true}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class EditHere { remove, rotate };
enum class EditThere { remove, import };

struct EditsBetween {
    const char* name;
    // This copy edits the first item; the other copy, the second one (or imports a third).
    EditHere here;
    EditThere there;
};

class OtherCopyBetweenReadAndWrite : public ::testing::TestWithParam<EditsBetween> {};

// The usual order of events when both copies edit the library within a few milliseconds: this
// copy has read the library for its edit, the other copy writes its own edit, this copy's watch
// takes that list, and only then does this copy store its edit. Neither edit is undone.
TEST_P(OtherCopyBetweenReadAndWrite, NeitherEditIsUndone) {
    MediaFixtures media;
    StreamControlRig a;
    a.createAndScan();
    OtherCopy b(a);
    const auto library = importTwoSeenByBoth(a, b, media);
    ASSERT_EQ(library.size(), 2u) << "the other copy never listed the imports";
    a.prefs->defaults()->flush();
    b.store->flush();

    const std::string key = AppPreferencesManager::savedMediaLibraryKey;
    std::optional<std::string> imported;
    bool armed = true;
    bool taken = false;
    // This copy's preferences are given its edited list before they hand it to the store.
    const auto between = a.prefs->savedMediaLibraryPublisher().subscribe([&](const auto&) {
        if (!armed) return;
        armed = false;
        if (GetParam().there == EditThere::remove) {
            b.model->removeMediaSource(library[1]);
        } else {
            b.model->importMediaURL(media.image("3.png").string());
            imported = b.model->availableMediaSources().get().at(0).id();
        }
        b.store->flush();
        // This copy's watch takes the other copy's list; its main queue does not turn meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!(taken = a.prefs->defaults()->value(key) == b.store->value(key)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    if (GetParam().here == EditHere::remove)
        a.model->removeMediaSource(library[0]);
    else
        a.model->rotateMediaSource(library[0]);
    ASSERT_FALSE(armed) << "this copy's edit stored nothing";
    ASSERT_TRUE(taken) << "this copy's watch never took the other copy's list";

    // What both copies must end with: each edit on the other's.
    std::vector<std::string> expected;
    if (imported) expected.push_back(*imported);
    if (GetParam().here == EditHere::rotate) expected.push_back(library[0].id());
    if (GetParam().there == EditThere::import) expected.push_back(library[1].id());
    const int turn = GetParam().here == EditHere::rotate ? 90 : 0;
    const auto agreed = [&](const std::vector<DisplaySourceItem>& shown) {
        if (a.ids(shown) != expected) return false;
        for (const auto& item : shown)
            if (item.id() == library[0].id() && item.rotationAngle() != turn) return false;
        return true;
    };
    EXPECT_TRUE(a.until([&] {
        return agreed(a.model->availableMediaSources().get()) && agreed(b.model->availableMediaSources().get());
    })) << "this copy shows " << ::testing::PrintToString(a.ids(a.model->availableMediaSources().get()))
        << ", the other " << ::testing::PrintToString(b.mediaIDs());
    a.prefs->defaults()->flush();
    b.store->flush();
    const auto stored = AppPreferencesManager(std::make_shared<DefaultsStore>(a.sandbox.root() / "defaults.json"),
                                              [] { return nullptr; })
                            .savedMediaLibrary();
    EXPECT_EQ(storedIDs(stored), expected);
    for (const auto& item : stored) {
        if (item.id() == library[0].id()) {
            EXPECT_EQ(item.rotationAngle(), turn);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, OtherCopyBetweenReadAndWrite,
                         ::testing::Values(EditsBetween{"removeAgainstRemove", EditHere::remove, EditThere::remove},
                                           EditsBetween{"removeAgainstImport", EditHere::remove, EditThere::import},
                                           EditsBetween{"rotateAgainstRemove", EditHere::rotate, EditThere::remove}),
                         [](const auto& info) { return std::string(info.param.name); });

// An import the settings cannot hold (they would grow past what the store reads back) is said
// in the window, and the item stays listed for the session, also through another copy's change.
TEST(StreamControlOtherCopyTest, AnImportTheSettingsCannotHoldIsSaidAndStaysListed) {
    MediaFixtures media;
    StreamControlRig a;
    const auto file = a.sandbox.root() / "small" / "defaults.json";
    constexpr std::uintmax_t limit = 1200;
    a.prefs = std::make_shared<AppPreferencesManager>(std::make_shared<DefaultsStore>(file, limit),
                                                      [] { return nullptr; });
    a.createAndScan();
    std::optional<DisplaySourceItem> refused;
    for (int i = 0; i < 30 && !refused; ++i) {
        a.model->importMediaURL(media.image(std::to_string(i) + ".png").string());
        if (a.model->errorMessage().get()) refused = a.model->availableMediaSources().get().at(0);
    }
    ASSERT_TRUE(refused) << "every import was stored";
    const std::string message = *a.model->errorMessage().get();
    EXPECT_NE(message.find("\"" + refused->name() + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("stays in the list until Ulvano quits"), std::string::npos) << message;
    EXPECT_EQ(a.model->selectedSource().get()->id(), refused->id());
    const auto storedIDsNow = storedIDs(AppPreferencesManager(std::make_shared<DefaultsStore>(file, limit),
                                                              [] { return nullptr; }));
    EXPECT_EQ(std::count(storedIDsNow.begin(), storedIDsNow.end(), refused->id()), 0);

    // Another copy removes a stored item: the refused one is still listed here.
    a.prefs->defaults()->flush();
    {
        DefaultsStore other(file, limit);
        auto list = *other.value(AppPreferencesManager::savedMediaLibraryKey);
        ASSERT_FALSE(list.empty());
        const std::string removed = list.back()["id"];
        list.erase(list.size() - 1);
        other.setValue(AppPreferencesManager::savedMediaLibraryKey, list);
        other.flush();
        ASSERT_TRUE(a.until([&] {
            const auto ids = a.ids(a.model->availableMediaSources().get());
            return std::count(ids.begin(), ids.end(), removed) == 0;
        }));
    }
    const auto ids = a.ids(a.model->availableMediaSources().get());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), refused->id()), 1);
}

}  // namespace
}  // namespace ulvano
