#include <gtest/gtest.h>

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

EncoderOption gpu(std::string id) {
    EncoderOption option;
    option.id = id;
    option.name = "GPU " + id;
    option.isHardware = true;
    return option;
}

std::vector<std::string> storedIDs(const AppPreferencesManager& prefs) {
    std::vector<std::string> ids;
    for (const auto& item : prefs.savedMediaLibrary()) ids.push_back(item.id());
    return ids;
}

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
    for (const char* name : {"1.png", "2.png"}) a.model->importMediaURL(media.image(name).string());
    const auto library = a.model->availableMediaSources().get();
    ASSERT_TRUE(a.until([&] { return b.mediaIDs() == a.ids(library); }));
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

}  // namespace
}  // namespace ulvano
