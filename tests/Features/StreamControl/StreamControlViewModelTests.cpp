/*
 * Runs the stream control view model against a fixture of fakes and checks what it shows, stores
 * and passes on. A test puts preferences, encoders, refresh rates or codec answers on the fixture,
 * calls build() to construct the model from them, then compares the model's properties with the
 * preferences, the pipeline and the fake producer's call log. What construction must see has to be
 * in place before build(). Later effects often travel over a queue, so tests drain it with
 * runUntilIdle() or poll with settle() before asserting. The transmit tests also list devices and
 * read the frames off the factory's fake links.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "Core/Codec/CodecTestSupport.h"
#include "Features/StreamControl/StreamControlTestSupport.h"
#include "Platform/Media/MediaFixtures.h"

namespace ulvano::testing {
namespace {

// Keeps the log order, so size() counts the configurations so far and back() is the newest one.
std::vector<std::string> configCalls(const FakeProducer& producer) {
    std::vector<std::string> result;
    // rfind with start position 0 can match only at index 0, which makes it a prefix test: "config
    // 1280x720@30" is kept and "start" is dropped.
    for (const auto& call : producer.callLog())
        if (call.rfind("config ", 0) == 0) result.push_back(call);
    return result;
}

// ---- Construction ----

struct EncoderCase {
    // Becomes the suffix of the generated test name, so it must be unique within the suite and
    // hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> detected;
    // Written to the preferences before the model exists and expected back unchanged, even where
    // it matches no detected encoder.
    std::string storedID;
    // Empty means the model must end up with no selected encoder, which is the case when none was
    // detected.
    std::optional<std::string> expected;
};

// Carries only the parameter type. The StreamControlFixture is a local of the test body instead,
// because its state has to be filled from the parameter before build().
class ConstructionEncoderTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(ConstructionEncoderTest, ChoosesTheStoredEncoderElseTheFirstAndWritesNothing) {
    StreamControlFixture f;
    // The list order matters: with "gone" stored, the first entry, gpu-a, is the fallback.
    for (const auto& id : GetParam().detected) f.encoders.push_back(encoderNamed(id));
    f.prefs->setSelectedEncoderID(GetParam().storedID);
    f.build();

    const auto selected = f.model->selectedEncoder().get();
    // Presence is compared with a fatal assertion first, so the dereferences of the expected value
    // below run only when both sides hold one.
    ASSERT_EQ(selected.has_value(), GetParam().expected.has_value());
    if (selected) {
        EXPECT_EQ(selected->id, *GetParam().expected);
        // The choice must also have reached the JPEG encoder inside the pipeline, not just the
        // model's property.
        EXPECT_EQ(f.model->pipeline()->jpegEncoder().currentEncoderOption().id, *GetParam().expected);
    }
    // A fallback is not written back: with "gone" stored the model uses gpu-a while the preference
    // still reads "gone", so that encoder would be chosen again if it reappeared.
    EXPECT_EQ(f.prefs->selectedEncoderID(), GetParam().storedID);
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, ConstructionEncoderTest,
    ::testing::Values(EncoderCase{"matching", {"gpu-a", "gpu-b"}, "gpu-b", std::string("gpu-b")},
                      EncoderCase{"notMatching", {"gpu-a", "gpu-b"}, "gone", std::string("gpu-a")},
                      EncoderCase{"noEncoders", {}, "gpu-a", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct FirstRunCodecCase {
    const char* name;
    // Empty leaves the preference unset, which is a different state from holding a default value;
    // hasStoredVideoCodec() tells the two apart.
    std::optional<VideoCodecFormat> stored;
    // Decides the outcome only where nothing is stored. In hevcStoredSoftware it is false and the
    // stored h265 still stands.
    bool hardwareHEVC;
    VideoCodecFormat expected;
};

class FirstRunCodecTest : public ::testing::TestWithParam<FirstRunCodecCase> {};

TEST_P(FirstRunCodecTest, HEVCOnlyWithAHardwareEncoderUntilACodecIsStored) {
    StreamControlFixture f;
    f.encoders.push_back(encoderNamed("gpu-a"));
    f.hardwareHEVC = GetParam().hardwareHEVC;
    // Written only when there is a value, since a write would count as a stored codec and hide the
    // first-run path.
    if (GetParam().stored) f.prefs->setSelectedVideoCodec(*GetParam().stored);
    f.build();

    EXPECT_EQ(f.model->selectedVideoCodec().get(), GetParam().expected);
    EXPECT_EQ(f.model->pipeline()->currentCodecFormat(), GetParam().expected);
    // Nothing is written: a stored codec stays, and without one the next start decides again.
    EXPECT_EQ(f.prefs->hasStoredVideoCodec(), GetParam().stored.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, FirstRunCodecTest,
    ::testing::Values(FirstRunCodecCase{"noneStoredSoftware", std::nullopt, false, VideoCodecFormat::h264},
                      FirstRunCodecCase{"noneStoredHardware", std::nullopt, true, VideoCodecFormat::h265},
                      FirstRunCodecCase{"hevcStoredSoftware", VideoCodecFormat::h265, false, VideoCodecFormat::h265},
                      FirstRunCodecCase{"jpegStoredSoftware", VideoCodecFormat::jpeg, false, VideoCodecFormat::jpeg}),
    [](const auto& info) { return std::string(info.param.name); });

// A codec edited into the settings file by hand that the application cannot use is no choice:
// at start the first-run choice stands (H.264 without a hardware HEVC encoder), never the raw
// default; while a copy runs it keeps the codec it has, and stores it again only when the user
// had chosen one.
struct EditedCodecCase {
    const char* name;
    // The codec stored before the start. Empty means the unusable value itself is in the store
    // when the preferences are created.
    std::optional<VideoCodecFormat> chosen;
    // The codec the model must hold after the start and still hold after the settings file has
    // been edited.
    VideoCodecFormat running;
};

class EditedCodecTest : public ::testing::TestWithParam<EditedCodecCase> {};

TEST_P(EditedCodecTest, AnUnusableCodecKeepsTheCopysCodec) {
    // Covers a wrong type (number, array, null) as well as a string that names no usable codec,
    // since each can fail at a different point of reading.
    const std::vector<nlohmann::json> edits{42, "VP9", nlohmann::json::array({1}), nullptr};
    for (const auto& edited : edits) {
        SCOPED_TRACE(edited.dump());
        StreamControlFixture f;
        f.encoders.push_back(encoderNamed("gpu-a"));
        // The store is held separately because f.prefs is replaced below. The new manager is
        // created on the same store only after the raw value is in it, so it meets that value at
        // its own start.
        const auto store = f.prefs->defaults();
        if (GetParam().chosen) store->setString(AppPreferencesManager::selectedVideoCodecKey,
                                                std::string(rawValue(*GetParam().chosen)));
        else store->setValue(AppPreferencesManager::selectedVideoCodecKey, edited);
        f.prefs = std::make_shared<AppPreferencesManager>(store);
        f.build();
        ASSERT_EQ(f.model->selectedVideoCodec().get(), GetParam().running);

        // Edited again while running (another unusable value when the file already holds this
        // one), beside a removed key that the copy stores again once it has seen the edit.
        f.prefs->setTargetBitrateMbps(30);
        // Puts the bitrate of 30 on disk before the second store opens the same file, so that
        // removing the key there is a real change to the file.
        store->flush();
        // A second store on the same file plays the hand editor: its flush changes the file
        // without going through the store the model uses.
        DefaultsStore hand(f.folder / "defaults.json");
        // Without a choice the file already holds the value of this loop pass, so "AV1" takes its
        // place to make the edit a difference that can be noticed.
        hand.setValue(AppPreferencesManager::selectedVideoCodecKey, GetParam().chosen ? edited : nlohmann::json("AV1"));
        hand.remove(AppPreferencesManager::targetBitrateMbpsKey);
        hand.flush();
        // A chosen codec is stored again; without a choice the file keeps what was edited in.
        const nlohmann::json stored =
            GetParam().chosen ? nlohmann::json(std::string(rawValue(*GetParam().chosen))) : nlohmann::json("AV1");
        // Without a choice the store begins with the value of this loop pass, so the wait cannot
        // end until "AV1" has come in from the file. The bitrate must read 30 at the same moment,
        // which ties both keys to one state.
        EXPECT_TRUE(f.settle([&] {
            store->flush();
            return store->number(AppPreferencesManager::targetBitrateMbpsKey) == 30.0 &&
                   store->value(AppPreferencesManager::selectedVideoCodecKey) == stored;
        }));
        // Drains what the edit may have queued before the codec is checked, because a change
        // delivered late would otherwise be missed.
        f.queue->runUntilIdle();
        EXPECT_EQ(f.model->selectedVideoCodec().get(), GetParam().running);
        EXPECT_EQ(f.model->pipeline()->currentCodecFormat(), GetParam().running);
    }
}

// Looks at the start alone, with two other settings damaged beside the codec. The codec key is
// present in the store, yet hasStoredVideoCodec() must be false because its value is not a usable
// codec.
TEST(EditedCodecAtStartTest, IsTheFirstRunChoice) {
    const std::vector<nlohmann::json> edits{42, "VP9", nlohmann::json::array({1}), nullptr};
    for (const auto& edited : edits) {
        SCOPED_TRACE(edited.dump());
        StreamControlFixture f;
        f.encoders.push_back(encoderNamed("gpu-a"));
        const auto store = f.prefs->defaults();
        store->setValue(AppPreferencesManager::selectedVideoCodecKey, edited);
        // Text in place of a number is expected to read as quality 80, and the far too low bitrate
        // of -1e9 as 1, so neither raw value gets through to the model.
        store->setValue(AppPreferencesManager::jpegQualityKey, "loud");
        store->setNumber(AppPreferencesManager::targetBitrateMbpsKey, -1e9);
        f.prefs = std::make_shared<AppPreferencesManager>(store);
        f.build();
        EXPECT_EQ(f.model->selectedVideoCodec().get(), VideoCodecFormat::h264);
        EXPECT_EQ(f.model->pipeline()->currentCodecFormat(), VideoCodecFormat::h264);
        EXPECT_EQ(f.model->jpegQuality().get(), 80);
        EXPECT_EQ(f.model->targetBitrateMbps().get(), 1);
        EXPECT_FALSE(f.prefs->hasStoredVideoCodec());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, EditedCodecTest,
    ::testing::Values(EditedCodecCase{"chosenJpeg", VideoCodecFormat::jpeg, VideoCodecFormat::jpeg},
                      EditedCodecCase{"firstRunSoftware", std::nullopt, VideoCodecFormat::h264}),
    [](const auto& info) { return std::string(info.param.name); });

struct LateProbeCase {
    const char* name;
    // The user's pick while the GPU is being asked; none: no pick.
    std::optional<VideoCodecFormat> chosen;
    // The answer given after the model is up. It decides the codec only in the two cases without a
    // pick.
    bool hardwareHEVC;
    VideoCodecFormat expected;
};

class LateFirstRunProbeTest : public ::testing::TestWithParam<LateProbeCase> {};

// The GPU's answer comes after the window is up: until then the codec is the default one, and a
// codec the user picked meanwhile is not overridden by it.
TEST_P(LateFirstRunProbeTest, AUserChoiceMadeWhileTheGpuIsAskedStands) {
    StreamControlFixture f;
    f.encoders.push_back(encoderNamed("gpu-a"));
    // Engaging this optional keeps the answer open until the test calls succeed() on it, which is
    // why build() can return while the codec is still undecided.
    f.lateHEVCAnswer.emplace();
    f.build();
    // h265 is shown for the time being even where the answer will be no: noPickSoftware starts on
    // h265 and moves to h264 once the answer is delivered.
    EXPECT_EQ(f.model->selectedVideoCodec().get(), VideoCodecFormat::h265);
    EXPECT_EQ(f.model->activeEncoderName().get(), "") << "the card names an encoder before any was asked";

    // The pick has to come before the answer, since that order is what is tested.
    // highPickedSoftware picks the h265 already shown, so the model must remember that a choice
    // was made and not just compare values; otherwise the negative answer would turn it into h264.
    if (GetParam().chosen) f.model->setSelectedVideoCodec(*GetParam().chosen);
    f.lateHEVCAnswer->succeed(GetParam().hardwareHEVC);
    f.queue->runUntilIdle();

    EXPECT_EQ(f.model->selectedVideoCodec().get(), GetParam().expected);
    EXPECT_EQ(f.model->pipeline()->currentCodecFormat(), GetParam().expected);
    // Only a pick is stored. A codec settled by the answer leaves the preference unset.
    EXPECT_EQ(f.prefs->hasStoredVideoCodec(), GetParam().chosen.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LateFirstRunProbeTest,
    ::testing::Values(LateProbeCase{"noPickSoftware", std::nullopt, false, VideoCodecFormat::h264},
                      LateProbeCase{"noPickHardware", std::nullopt, true, VideoCodecFormat::h265},
                      LateProbeCase{"highPickedSoftware", VideoCodecFormat::h265, false, VideoCodecFormat::h265},
                      LateProbeCase{"jpegPickedSoftware", VideoCodecFormat::jpeg, false, VideoCodecFormat::jpeg}),
    [](const auto& info) { return std::string(info.param.name); });

struct FrameRateCase {
    const char* name;
    FrameRateOption stored;
    // Refresh rate in Hz of the one screen the fixture reports.
    double hostRate;
    FrameRateOption expected;
    // Size of the frame rate menu. Three entries mean 120 is offered, so the expected 120 Hz
    // support flag is derived from this number.
    std::size_t options;
};

class ConstructionFrameRateTest : public ::testing::TestWithParam<FrameRateCase> {};

// With 120 stored on a 60 Hz screen the model shows 60 and offers two rates, while the preference
// stays at 120. A stored 30 is within reach of that screen and is kept as it is.
TEST_P(ConstructionFrameRateTest, StoredRateIsKeptWhenTheScreensShowIt) {
    StreamControlFixture f;
    f.prefs->setTargetFrameRate(GetParam().stored);
    f.refreshRates = {GetParam().hostRate};
    f.build();

    EXPECT_EQ(f.model->selectedFPS().get(), GetParam().expected);
    // A fallback of these screens is shown, not stored: the stored rate stays the user's.
    EXPECT_EQ(f.prefs->targetFrameRate(), GetParam().stored);
    EXPECT_EQ(f.model->availableFPSOptions().get().size(), GetParam().options);
    EXPECT_EQ(f.model->is120HzSupportedByHost().get(), GetParam().options == 3);
}

INSTANTIATE_TEST_SUITE_P(
    FrameRates, ConstructionFrameRateTest,
    ::testing::Values(FrameRateCase{"stored120On60Hz", FrameRateOption::fps120, 60, FrameRateOption::fps60, 2},
                      FrameRateCase{"stored120On120Hz", FrameRateOption::fps120, 120, FrameRateOption::fps120, 3},
                      FrameRateCase{"stored30On60Hz", FrameRateOption::fps30, 60, FrameRateOption::fps30, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamControlConstruction, TakesStoredSettingsAsTheyAreAndWritesNoneBack) {
    StreamControlFixture f;
    f.prefs->setTargetBitrateMbps(250);  // kept as assigned; the store clamps only what it writes
    f.prefs->setJpegQuality(42);
    f.prefs->setSelectedVideoCodec(VideoCodecFormat::h264);
    f.prefs->setLastSelectedCategory(SourceCategory::window);
    // The first scan stores the source it selects; the settings stay as they were.
    int writes = 0;
    // Subscribed after the setters above, so the test's own writes are not counted, and before the
    // model is created, so those of its construction are.
    std::vector<Subscription> counting;
    // One counter serves publishers of different value types, hence the generic parameter. The
    // expected total of 0 also relies on subscribing not delivering the current value.
    const auto count = [&](const auto&) { ++writes; };
    counting.push_back(f.prefs->targetBitrateMbpsPublisher().subscribe(count));
    counting.push_back(f.prefs->jpegQualityPublisher().subscribe(count));
    counting.push_back(f.prefs->selectedVideoCodecPublisher().subscribe(count));
    counting.push_back(f.prefs->targetResolutionPublisher().subscribe(count));
    counting.push_back(f.prefs->targetFrameRatePublisher().subscribe(count));
    counting.push_back(f.prefs->selectedEncoderIDPublisher().subscribe(count));
    counting.push_back(f.prefs->savedMediaLibraryPublisher().subscribe(count));
    counting.push_back(f.prefs->lastSelectedCategoryPublisher().subscribe(count));
    f.model = StreamControlViewModel::create(f.dependencies(), f.preview);
    // Lets the queued work after construction run too, so a write made there would be counted as
    // well.
    f.queue->runUntilIdle();

    EXPECT_EQ(writes, 0);
    EXPECT_EQ(f.model->targetBitrateMbps().get(), 250);
    EXPECT_EQ(f.model->jpegQuality().get(), 42);
    EXPECT_EQ(f.model->selectedVideoCodec().get(), VideoCodecFormat::h264);
    EXPECT_EQ(f.model->pipeline()->currentCodecFormat(), VideoCodecFormat::h264);
    EXPECT_EQ(f.model->selectedCategory().get(), SourceCategory::window);
    EXPECT_TRUE(f.model->isVideoPlaying().get());
    EXPECT_EQ(f.model->cpuBrandName().get(), "Test CPU");
    EXPECT_EQ(f.model->availableResolutions().get(), ResolutionOption::standardPresets());
}

TEST(StreamControlConstruction, SavedMediaWhoseFileIsMissingStaysStoredAndReturnsWithItsFile) {
    StreamControlFixture f;
    const auto present = f.folder / "present.png";
    const auto missing = f.folder / "unmounted.mp4";
    // The content does not matter for listing: plain text under a .png name is enough, because the
    // file only has to exist.
    std::ofstream(present) << "not really a picture";
    const std::vector<SavedMediaItem> saved{SavedMediaItem("media_A", "present.png", present.string(), false, 90),
                                            SavedMediaItem("media_B", "unmounted.mp4", missing.string(), true, 0)};
    f.prefs->setSavedMediaLibrary(saved);
    f.build();

    const auto listed = f.model->availableMediaSources().get();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id(), "media_A");
    EXPECT_EQ(listed[0].rotationAngle(), 90);
    // The missing entry is left out of the list shown, but the stored library must still equal
    // what was saved, both entries in the same order.
    EXPECT_EQ(f.prefs->savedMediaLibrary(), saved);

    // A later change of the library still carries the missing entry along.
    f.model->rotateMediaSource(listed[0]);
    // One rotation takes the listed entry from 90 to 180. The library written back holds two
    // entries although the model lists one, so the missing one has to be added again on each such
    // write or it would be lost.
    const auto stored = f.prefs->savedMediaLibrary();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].rotationAngle(), 180);
    EXPECT_EQ(stored[1].id(), "media_B");

    // The file is back: the next start lists it again.
    std::ofstream(missing) << "back";
    // Sorts a stored library into available and missing entries by whether the file is there. It
    // is static, so the next start can be checked without building a second model.
    auto again = StreamControlViewModel::restoreSavedMediaSources(stored);
    EXPECT_EQ(again.available.size(), 2u);
    EXPECT_TRUE(again.missing.empty());
}

TEST(StreamControlConstruction, StoredSizeAndRateReachTheProducerBeforeItsFirstStart) {
    StreamControlFixture f;
    f.prefs->setTargetResolution(ResolutionOption::hd720p());
    f.prefs->setTargetFrameRate(FrameRateOption::fps30);
    f.build();
    // The start happens some time after build(), so the log is read only once the producer runs;
    // before that it might not hold "start" yet.
    ASSERT_TRUE(f.settle([&] { return f.capture->isRunning(); }));

    const auto calls = f.capture->callLog();
    const auto config = std::find(calls.begin(), calls.end(), "config 1280x720@30");
    const auto start = std::find(calls.begin(), calls.end(), "start");
    // Both entries must exist before their positions are compared. A missing "start" would be
    // found at the end of the log, and the order check below would then pass for the wrong reason.
    ASSERT_NE(config, calls.end());
    ASSERT_NE(start, calls.end());
    EXPECT_LT(config - calls.begin(), start - calls.begin());
    // The first scan selected the main display, which is what the producer captures.
    ASSERT_TRUE(f.model->selectedSource().get());
    EXPECT_EQ(f.model->selectedSource().get()->id(), "display_11");
}

// ---- Encoding settings ----

TEST(StreamControlSettings, EveryAssignmentWritesThePreferenceAndReachesThePipelineAlsoWhenUnchanged) {
    StreamControlFixture f;
    f.encoders = {encoderNamed("gpu-a"), encoderNamed("gpu-b")};
    f.build();
    int writes = 0;
    // Subscribed after build(), so the count covers the setter calls of this test and not
    // construction.
    auto counting = f.prefs->objectWillChange().subscribe([&](const auto&) { ++writes; });

    const auto codec = f.model->selectedVideoCodec().get();
    f.model->setSelectedVideoCodec(codec);
    f.model->setTargetBitrateMbps(f.model->targetBitrateMbps().get());
    f.model->setJpegQuality(f.model->jpegQuality().get());
    f.model->setSelectedEncoder(f.model->selectedEncoder().get());
    // Four setters, each given the value it already had, make four writes: none of them may skip
    // an equal value. An encoder is selected here because two were detected; an absent one would
    // not be written, as the end of the test shows.
    EXPECT_EQ(writes, 4);

    f.model->setSelectedVideoCodec(VideoCodecFormat::jpeg);
    EXPECT_EQ(f.prefs->selectedVideoCodec(), VideoCodecFormat::jpeg);
    EXPECT_EQ(f.model->pipeline()->currentCodecFormat(), VideoCodecFormat::jpeg);

    f.model->setTargetBitrateMbps(12.5);
    EXPECT_EQ(f.prefs->targetBitrateMbps(), 12.5);
    EXPECT_EQ(f.model->pipeline()->h264h265Encoder().targetBitrateMbps(), 12.5);

    // The preference keeps 140 as assigned while the JPEG encoder runs at 100, so the limit is
    // applied on the encoder's side and the two numbers may differ.
    f.model->setJpegQuality(140);
    EXPECT_EQ(f.prefs->jpegQuality(), 140);
    EXPECT_EQ(f.model->pipeline()->jpegEncoder().currentQuality(), 100);

    f.model->selectEncoder(encoderNamed("gpu-b"));
    EXPECT_EQ(f.prefs->selectedEncoderID(), "gpu-b");
    EXPECT_EQ(f.model->pipeline()->jpegEncoder().currentEncoderOption().id, "gpu-b");

    // Absent changes only the property.
    f.model->setSelectedEncoder(std::nullopt);
    EXPECT_EQ(f.prefs->selectedEncoderID(), "gpu-b");
    EXPECT_EQ(f.model->pipeline()->jpegEncoder().currentEncoderOption().id, "gpu-b");
}

TEST(StreamControlSettings, SizeAndRateChangesReachTheProducerNewestFirstAndOnce) {
    StreamControlFixture f;
    f.build();
    // The stored size reached the producer at construction, and the first selection started it.
    ASSERT_TRUE(f.settle([&] { return configCalls(*f.capture).size() == 1 && f.capture->isRunning(); }));
    // Equals 1 after the wait above. The checks below are written relative to it.
    const auto before = configCalls(*f.capture).size();

    // The same value again still reaches the pipeline.
    f.model->setSelectedResolution(f.model->selectedResolution().get());
    // This configuration must have arrived before the next changes are made, otherwise it could
    // merge with them and the count of before + 2 would not be reached.
    ASSERT_TRUE(f.settle([&] { return configCalls(*f.capture).size() >= before + 1; }));

    // Three changes in one pass of the main thread: only the newest values are applied.
    f.model->setSelectedResolution(ResolutionOption::uhd4k());
    f.model->setSelectedResolution(ResolutionOption::wvga480p());
    f.model->setSelectedFPS(FrameRateOption::fps30);
    EXPECT_EQ(f.prefs->targetResolution(), ResolutionOption::wvga480p());
    EXPECT_EQ(f.prefs->targetFrameRate(), FrameRateOption::fps30);
    ASSERT_TRUE(f.settle([&] { return configCalls(*f.capture).size() >= before + 2; }));
    // Runs on for a while after the expected configuration, so that a surplus one, such as one for
    // the skipped 4K size, would show up in the exact count that follows.
    f.queue->runFor(std::chrono::milliseconds(50));
    const auto calls = configCalls(*f.capture);
    ASSERT_EQ(calls.size(), before + 2);
    // The size comes from the second of the three calls and the rate from the third, joined in a
    // single configuration.
    EXPECT_EQ(calls.back(), "config 800x480@30");
    EXPECT_EQ(f.model->pipeline()->targetFPS(), 30);
}

// Chosen while a video plays (the media engine is the active producer), the size and rate
// still reach the screen capture, so the display picked next runs at them.
TEST(StreamControlSettings, ASizeAndRateChosenDuringAVideoReachTheScreenCapture) {
    MediaFixtures media;
    StreamControlFixture f;
    f.build();
    ASSERT_TRUE(f.settle([&] { return f.capture->isRunning(); }));
    f.model->importMediaURL(media.clip(30).string());
    // Both halves are needed: the new size and rate have to be chosen while the screen capture is
    // stopped and the media engine is running.
    ASSERT_TRUE(f.settle([&] { return !f.capture->isRunning() && f.model->pipeline()->mediaEngine().isRunning(); }));

    f.model->setSelectedResolution(ResolutionOption::hd720p());
    f.model->setSelectedFPS(FrameRateOption::fps30);
    f.model->selectSource(f.model->availableDisplays().get().front());
    ASSERT_TRUE(f.settle([&] { return f.capture->isRunning(); }));
    // Polls the newest configuration, since it need not be there the moment the capture reports
    // running. The conditional in the failure message keeps back() from being called on an empty
    // list.
    EXPECT_TRUE(f.settle([&] {
        const auto calls = configCalls(*f.capture);
        return !calls.empty() && calls.back() == "config 1280x720@30";
    })) << (configCalls(*f.capture).empty() ? std::string("no config") : configCalls(*f.capture).back());
}

TEST(StreamControlSettings, AScreenChangeReRunsTheFrameRateDetection) {
    StreamControlFixture f;
    // One fast screen is enough: 144 allows 120 although the second screen runs at 60.
    f.refreshRates = {144.0, 60.0};
    f.prefs->setTargetFrameRate(FrameRateOption::fps120);
    f.build();
    EXPECT_EQ(f.model->selectedFPS().get(), FrameRateOption::fps120);
    // The model sets this callback while it is built. The check is fatal because the test calls it
    // next.
    ASSERT_TRUE(f.screenChanged);

    f.refreshRates = {60.0};
    f.screenChanged();
    EXPECT_FALSE(f.model->is120HzSupportedByHost().get());
    EXPECT_EQ(f.model->availableFPSOptions().get(), (std::vector{FrameRateOption::fps30, FrameRateOption::fps60}));
    EXPECT_EQ(f.model->selectedFPS().get(), FrameRateOption::fps60);
    // The shown rate fell to 60 but the stored one did not, and the stored 120 is what can bring
    // the rate back when a fast screen returns.
    EXPECT_EQ(f.prefs->targetFrameRate(), FrameRateOption::fps120);

    // The fast screen comes back: so does the chosen rate.
    f.refreshRates = {120.0};
    f.screenChanged();
    EXPECT_EQ(f.model->selectedFPS().get(), FrameRateOption::fps120);
}

// Builds an online device whose id, name, size and platform vary while the rest is fixed. Width
// and height are optional because a device may be listed without a known size.
ConnectedDeviceItem sizedDevice(std::string id, std::string name, std::optional<std::int64_t> width,
                                std::optional<std::int64_t> height, DevicePlatform platform = DevicePlatform::android) {
    return ConnectedDeviceItem(std::move(id), std::move(name), "", platform, DeviceConnectionState::online, true,
                               std::nullopt, 0, 60, "", width, height);
}

struct ResolutionListCase {
    const char* name;
    std::vector<ConnectedDeviceItem> devices;
    std::vector<std::string> expected;  // names, in order
};

class ResolutionListTest : public ::testing::TestWithParam<ResolutionListCase> {};

// buildResolutionOptions() is static and works from the device list alone, so no fixture or model
// is needed.
TEST_P(ResolutionListTest, DeviceSizesFirstThenThePresetsOfOtherSizes) {
    std::vector<std::string> names;
    for (const auto& option : StreamControlViewModel::buildResolutionOptions(GetParam().devices))
        names.push_back(option.name());
    EXPECT_EQ(names, GetParam().expected);
}

// Read from standardPresets() instead of being spelled out, so the expected lists follow the
// presets in number and order.
const std::vector<std::string> kPresetNames = [] {
    std::vector<std::string> names;
    for (const auto& preset : ResolutionOption::standardPresets()) names.push_back(preset.name());
    return names;
}();

// The argument is compared with rawValue(), not with the name, and must match its spelling
// including the multiplication sign. If nothing matches, the full list comes back.
std::vector<std::string> presetsWithout(const std::string& skipped) {
    std::vector<std::string> names;
    for (const auto& preset : ResolutionOption::standardPresets())
        if (preset.rawValue() != skipped) names.push_back(preset.name());
    return names;
}

std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A device size replaces the preset of the same size, and two devices of 2560 by 1600 give one
// entry under the first name. The ratio is reduced where that reads well: 1080 by 2400 divides by
// 120 to 9:20. 1179 by 2556 would only reduce to 131:284, so it is shown as the quotient, 0.46:1.
// Zero, negative and unknown sizes add nothing.
INSTANTIATE_TEST_SUITE_P(
    Lists, ResolutionListTest,
    ::testing::Values(
        ResolutionListCase{"noDevices", {}, kPresetNames},
        ResolutionListCase{"presetSize",
                           {sizedDevice("a", "Pad", 1920, 1080)},
                           concat({"Pad \u00B7 1920 \u00D7 1080 (16:9)"}, presetsWithout("1920 \u00D7 1080"))},
        ResolutionListCase{"sameSizeTwice",
                           {sizedDevice("a", "Tab 5", 2560, 1600), sizedDevice("b", "Tab 6", 2560, 1600)},
                           concat({"Tab 5 \u00B7 2560 \u00D7 1600 (16:10)"}, kPresetNames)},
        ResolutionListCase{"portraitAndOddSizes",
                           {sizedDevice("a", "Phone", 1080, 2400), sizedDevice("b", "iPhone", 1179, 2556)},
                           concat({"Phone \u00B7 1080 \u00D7 2400 (9:20)", "iPhone \u00B7 1179 \u00D7 2556 (0.46:1)"},
                                  kPresetNames)},
        ResolutionListCase{"unknownOrZeroSizes",
                           {sizedDevice("a", "Zero", 0, 1080), sizedDevice("b", "None", std::nullopt, std::nullopt),
                            sizedDevice("c", "Negative", -5, 100)},
                           kPresetNames}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamControlSettings, TheDeviceListRebuildsTheResolutionMenuButNotTheSelection) {
    StreamControlFixture f;
    f.build();
    auto device = sizedDevice("adb_X1", "Tab", 2000, 1200);
    f.list({device});
    f.queue->runUntilIdle();
    const auto options = f.model->availableResolutions().get();
    // Six presets and the device's own size, which none of them has.
    ASSERT_EQ(options.size(), 7u);
    EXPECT_TRUE(options.front().isDeviceSpecific());
    f.model->setSelectedResolution(options.front());
    // Gone: missed by two listings in a row.
    f.list({});
    f.list({});
    f.queue->runUntilIdle();
    EXPECT_EQ(f.model->availableResolutions().get().size(), 6u);
    // The selected option is no longer in the menu, but it stays in force with its width of 2000.
    // Rebuilding the menu must not change the selection.
    EXPECT_EQ(f.model->selectedResolution().get().width(), 2000);
}

TEST(StreamControlSettings, AnUnchangedDeviceListDoesNotRepublishTheResolutionMenu) {
    StreamControlFixture f;
    f.build();
    std::vector<std::vector<ResolutionOption>> published;
    // Subscribed after build(), so the menu of presets alone is not recorded. Of the three equal
    // polls below only the first changes the menu, hence one publication with seven entries.
    const auto subscription =
        f.model->availableResolutions().subscribe([&](const auto& options) { published.push_back(options); });
    // Polls every 3 s that find the same devices.
    for (int poll = 0; poll < 3; ++poll) {
        f.list({sizedDevice("adb_X1", "Tab", 2000, 1200)});
        f.queue->runUntilIdle();
    }
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].size(), 7u);
    // The same size under a new name is a change.
    f.list({sizedDevice("adb_X1", "Tab S9", 2000, 1200)});
    f.queue->runUntilIdle();
    ASSERT_EQ(published.size(), 2u);
    EXPECT_TRUE(published[1].front().name().starts_with("Tab S9 ")) << published[1].front().name();
}

// ---- Pipeline callbacks ----

TEST(StreamControlCallbacks, ErrorFromAnEncodingThreadIsAppliedOnTheMainThread) {
    StreamControlFixture f;
    f.build();
    // Busy values go in first so that the reset can be seen: the error must bring the resolution
    // text back to "Idle / Ready" and the frame rate to 0, while the CPU usage of 12 has to
    // survive.
    f.preview->updateMetrics({30, 5, 2, 1, 10, "1280 \u00D7 720", 12, 3});
    f.queue->runUntilIdle();
    ASSERT_EQ(f.preview->currentResolution.get(), "1280 \u00D7 720");

    std::thread encoder([&] { f.model->pipeline()->onError(Error("VTH264H265Encoder", -3, "encoder gone")); });
    encoder.join();
    // The callback has returned by the time of the join, yet no error is shown: it only queued the
    // work. The message appears when the main queue runs.
    EXPECT_FALSE(f.model->errorMessage().get().has_value());

    f.queue->runUntilIdle();
    EXPECT_EQ(f.model->errorMessage().get(), std::optional<std::string>("encoder gone"));
    EXPECT_FALSE(f.model->isSending().get());
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
    EXPECT_EQ(f.preview->currentResolution.get(), "Idle / Ready");
    EXPECT_EQ(f.preview->fps.get(), 0);
    EXPECT_EQ(f.preview->cpuUsage.get(), 12);
}

TEST(StreamControlCallbacks, ProgressAndPreviewCallbacksFeedTheirProperties) {
    StreamControlFixture f;
    f.build();
    std::vector<StreamRenderFrame::Kind> shown;
    auto frames = f.preview->frameSubject().subscribe([&](const StreamRenderFrame& frame) { shown.push_back(frame.kind()); });

    // Called on the test's own thread, and the three properties are checked without running the
    // queue, so here they have to be updated within the call.
    f.model->pipeline()->onVideoProgressUpdate(2.5, 60, false);
    EXPECT_EQ(f.model->videoCurrentTime().get(), 2.5);
    EXPECT_EQ(f.model->videoDuration().get(), 60);
    EXPECT_FALSE(f.model->isVideoPlaying().get());

    f.model->pipeline()->onRenderCGImage(VideoFrame::allocate(4, 4));
    // The active flag is checked before the queue runs, the picture itself after it.
    EXPECT_TRUE(f.preview->isStreamingActive.get());
    f.queue->runUntilIdle();
    EXPECT_EQ(shown, std::vector{StreamRenderFrame::Kind::cgImage});

    // Without a preview model, pictures go nowhere and nothing breaks.
    f.model->setPreviewViewModel(nullptr);
    f.model->pipeline()->onRenderFrame(VideoFrame::allocate(4, 4));
    f.model->pipeline()->onMetricsUpdate(PipelineMetrics::Snapshot{});
    f.queue->runUntilIdle();
    // The subscription to the old preview is still in place, so a picture that reached it would
    // raise the count above the one from before.
    EXPECT_EQ(shown.size(), 1u);
}

// The card names the chosen codec's encoder as soon as the codec changes, streaming or not;
// with no H.264/HEVC session seen yet that is the card's generic label (no name).
TEST(StreamControlCallbacks, MetricsNameTheEncoderInUse) {
    StreamControlFixture f;
    f.build();
    EXPECT_EQ(f.model->activeEncoderName().get(), "");
    f.model->setSelectedVideoCodec(VideoCodecFormat::jpeg);
    EXPECT_EQ(f.model->activeEncoderName().get(), "libjpeg-turbo");
    // A metrics tick reads the encoder's name again and must arrive at the same one the codec
    // change had set.
    f.model->pipeline()->onMetricsUpdate(PipelineMetrics::Snapshot{});
    EXPECT_EQ(f.model->activeEncoderName().get(), "libjpeg-turbo");
    EXPECT_FALSE(f.model->isActiveEncoderHardware().get());

    f.model->setSelectedVideoCodec(VideoCodecFormat::h265);
    // Leaving JPEG has to clear the name at once; otherwise "libjpeg-turbo" would stand beside a
    // codec it does not encode.
    EXPECT_EQ(f.model->activeEncoderName().get(), "");
    f.model->pipeline()->onMetricsUpdate(PipelineMetrics::Snapshot{});
    EXPECT_EQ(f.model->activeEncoderName().get(), "");
    EXPECT_FALSE(f.model->isActiveEncoderHardware().get());
}

// Per-tick writers tell their subscribers only of a change: some rebuild what they show.
TEST(StreamControlCallbacks, TicksPublishOnlyChangedValues) {
    StreamControlFixture f;
    f.build();
    int names = 0, hardware = 0, durations = 0, playing = 0, positions = 0;
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(f.model->activeEncoderName().subscribe([&](const auto&) { ++names; }));
    subscriptions.push_back(f.model->isActiveEncoderHardware().subscribe([&](const auto&) { ++hardware; }));
    subscriptions.push_back(f.model->videoDuration().subscribe([&](const auto&) { ++durations; }));
    subscriptions.push_back(f.model->isVideoPlaying().subscribe([&](const auto&) { ++playing; }));
    subscriptions.push_back(f.model->videoCurrentTime().subscribe([&](const auto&) { ++positions; }));

    // A codec change lets the next tick read the encoder again; the same codec again names the
    // same encoder.
    for (int i = 0; i < 3; ++i) {
        f.model->setSelectedVideoCodec(VideoCodecFormat::jpeg);
        f.model->pipeline()->onMetricsUpdate(PipelineMetrics::Snapshot{});
    }
    // The name goes from empty to "libjpeg-turbo" in the first pass and stays there for the other
    // two. The hardware flag is false throughout, so it is not published at all.
    EXPECT_EQ(names, 1);
    EXPECT_EQ(hardware, 0);

    for (double at : {1.0, 2.0, 2.0}) f.model->pipeline()->onVideoProgressUpdate(at, 60, true);
    // The ticks 1.0, 2.0, 2.0 hold two new positions, and the duration changes once, to 60.
    EXPECT_EQ(positions, 2);
    EXPECT_EQ(durations, 1);
    EXPECT_EQ(playing, 0);  // playing from the start
    // Position and duration are repeated here, so the playing flag is the only value that differs.
    f.model->pipeline()->onVideoProgressUpdate(2.0, 60, false);
    EXPECT_EQ(playing, 1);
}

TEST(StreamControlCallbacks, TheCompressionPreviewPreferenceReachesThePipelineOnTheMainQueue) {
    StreamControlFixture f;
    f.prefs->setJpegCompressionPreviewEnabled(true);
    f.build();
    // The pipeline's own start value comes from elsewhere (false here); the stored one follows.
    EXPECT_TRUE(f.settle([&] { return f.model->pipeline()->isCompressionPreviewEnabled(); }));
    f.prefs->setJpegCompressionPreviewEnabled(false);
    EXPECT_TRUE(f.settle([&] { return !f.model->pipeline()->isCompressionPreviewEnabled(); }));
}

// ---- Transmit fan-out ----

struct TransmitFixture : StreamControlFixture {
    // Sending begins only some time after the call, so this waits for it. The assertion needs a
    // void function, and when it fails it leaves this helper but not the calling test.
    void startSending() {
        model->startTransmission();
        ASSERT_TRUE(settle([&] { return model->isSending().get(); }));
    }
    // Calls the pipeline's transmit callback directly, with no encoder involved, so a test decides
    // exactly when a frame goes out and from which thread.
    void sendFrame(std::uint64_t timestamp) {
        // One immutable buffer is shared by all calls. Initialization of a local static is
        // thread-safe in C++, which matters because several encoder threads call this at once.
        static const Bytes payload = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(64, 7));
        model->pipeline()->onTransmitFrame(payload, timestamp, 1280, 720, 2, false);
    }
};

TEST(StreamControlTransmit, FramesReachOnlyStreamingDevicesOfTheSelectedSourceWhileSending) {
    TransmitFixture f;
    f.build();
    f.list({deviceEntry("adb_A", DevicePlatform::android, "A"), deviceEntry("adb_B", DevicePlatform::android, "B")});
    // Sent before transmission starts and must go nowhere. The later count of 1 on the first link
    // would be 2 if it had been kept.
    f.sendFrame(1);
    f.startSending();
    // Device A has no source assigned and follows the selected one; B is moved to another, so the
    // next frame may reach A alone.
    f.hub->assignSource(std::string("window_99"), "adb_B");
    f.queue->runUntilIdle();

    f.sendFrame(2);
    ASSERT_EQ(f.factory->links.size(), 2u);
    EXPECT_EQ(f.factory->links[0]->frames().size(), 1u);
    EXPECT_EQ(f.factory->links[1]->frames().size(), 0u);

    f.model->stopTransmission();
    ASSERT_TRUE(f.settle([&] { return !f.model->isSending().get(); }));
    // With sending stopped the first link must stay at the one frame it had.
    f.sendFrame(3);
    EXPECT_EQ(f.factory->links[0]->frames().size(), 1u);
}

TEST(StreamControlTransmit, OnlyABackedUpLinkOfTheSelectedSourceHoldsPicturesBackWhileSending) {
    TransmitFixture f;
    f.build();
    f.list({deviceEntry("adb_A", DevicePlatform::android, "A")});
    // Fetches the callback first and then asks it. An unset callback counts as not backed up.
    const auto backedUp = [&] {
        auto ask = f.model->pipeline()->isTransmitBackedUp.get();
        return ask && ask();
    };
    f.startSending();
    ASSERT_EQ(f.factory->links.size(), 1u);
    EXPECT_FALSE(backedUp());
    // Stays set to the end of the test, so each later negative answer comes from the routing or
    // the sending state and not from the link.
    f.factory->links[0]->backedUp.store(true);
    EXPECT_TRUE(backedUp());
    f.hub->assignSource(std::string("window_99"), "adb_A");  // another source than the selected one
    f.queue->runUntilIdle();
    EXPECT_FALSE(backedUp());
    // Takes the other source away again, so that the last check depends on the stopped
    // transmission alone.
    f.hub->assignSource(std::nullopt, "adb_A");
    f.queue->runUntilIdle();
    f.model->stopTransmission();
    ASSERT_TRUE(f.settle([&] { return !f.model->isSending().get(); }));
    EXPECT_FALSE(backedUp());
}

// A key frame forced for one device reaches every device of the stream, at the cost of many
// deltas. Pictures go through the real pipeline and encoder while device B is in one state beside
// a healthy A; A's frames show whether the encoder was made to give a key frame after the first.
// Only a device with nothing to build on may cost A one: one that lost frames waits for the next
// regular key frame, and one that watches another source gets its key frame from that source.
TEST(StreamControlTransmit, OnlyADeviceOfTheSentSourceWithNothingToBuildOnForcesAKeyFrame) {
    struct Case {
        const char* name;
        // Copied into the link's wantsKey and asksKey flags. Waiting alone, as in the lost frames
        // case, must not force a key frame; asking must.
        bool bWaits, bAsks;
        // Source assigned to device B; empty leaves it on the selected one.
        std::optional<std::string> bRoute;
        bool forced;
    };
    const Case cases[] = {
        {"B healthy", false, false, std::nullopt, false},
        {"B lost frames", true, false, std::nullopt, false},
        {"B watches another source", false, false, std::string("window_99"), false},
        {"B has nothing to build on", true, true, std::nullopt, true},
    };
    for (const Case& c : cases) {
        TransmitFixture f;
        f.build();
        f.list({deviceEntry("adb_A", DevicePlatform::android, "A"),
                deviceEntry("adb_B", DevicePlatform::android, "B")});
        f.startSending();
        ASSERT_EQ(f.factory->links.size(), 2u) << c.name;
        if (c.bRoute) {
            f.hub->assignSource(*c.bRoute, "adb_B");
            f.queue->runUntilIdle();
        }
        // Set once the links exist and before the first picture is delivered, so B is in its state
        // for the whole run.
        f.factory->links[1]->wantsKey.store(c.bWaits);
        f.factory->links[1]->asksKey.store(c.bAsks);
        constexpr int pictures = 6;
        for (int i = 0; i < pictures; ++i) {
            f.capture->deliver(movingPicture(64, 48, i));
            // Returns once the encoder's thread has handed the frame over and reported it.
            (void)f.model->pipeline()->h264h265Encoder().encode(VideoFrame(), 0);
        }
        const auto frames = f.factory->links[0]->frames();
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(pictures)) << c.name;
        EXPECT_EQ(frames[0].codecType, 2) << c.name;
        // The first picture is a key frame in each case and therefore says nothing about forcing.
        // The evidence starts at index 1.
        EXPECT_TRUE(frames[0].isKeyFrame) << c.name;
        // The asking flag is never cleared here, so only the second frame is checked when a key
        // frame is forced; what the later ones are is left open. In the other cases frames 1 to 5
        // must all be deltas.
        if (c.forced) {
            EXPECT_TRUE(frames[1].isKeyFrame) << c.name;
        } else {
            for (std::size_t i = 1; i < frames.size(); ++i)
                EXPECT_FALSE(frames[i].isKeyFrame) << c.name << ", frame " << i;
        }
        // The fake link records frames even while it waits for a key frame, so B gets all six
        // pictures unless it watches another source, where it gets none.
        EXPECT_EQ(f.factory->links[1]->frames().size(), c.bRoute ? 0u : static_cast<std::size_t>(pictures)) << c.name;
        f.model->stopTransmission();
        ASSERT_TRUE(f.settle([&] { return !f.model->isSending().get(); })) << c.name;
    }
}

// Four encoder threads broadcast while the main thread switches sending and the source.
TEST(StreamControlTransmit, EncoderThreadsBroadcastWhileTheMainThreadTogglesSendingAndSource) {
    TransmitFixture f;
    f.build();
    f.list({deviceEntry("adb_A", DevicePlatform::android, "A")});
    const auto displays = f.model->availableDisplays().get();
    // The rounds below alternate between two displays, so both have to be there before the threads
    // start.
    ASSERT_EQ(displays.size(), 2u);

    std::atomic<bool> running{true};
    std::vector<std::thread> encoders;
    for (int t = 0; t < 4; ++t)
        encoders.emplace_back([&, t] {
            // Each thread counts for itself. Its index goes into the upper 32 bits of the
            // timestamp and the count into the lower ones: the first frame of thread 1 is
            // 4294967297, so the threads do not share timestamps.
            std::uint64_t n = 0;
            while (running.load()) f.sendFrame(static_cast<std::uint64_t>(t) << 32 | ++n);
        });
    // Adds up the links the factory has made so far, so the total does not depend on which link a
    // round uses.
    const auto delivered = [&] {
        std::size_t count = 0;
        for (const auto& link : f.factory->links) count += link->frames().size();
        return count;
    };
    for (int round = 0; round < 20; ++round) {
        f.startSending();
        f.model->selectSource(displays[static_cast<std::size_t>(round % 2)]);
        // Taken after the source was switched, so the growth waited for next proves that frames
        // still flow after the change.
        const std::size_t before = delivered();
        ASSERT_TRUE(f.settle([&] { return delivered() > before; }));
        f.model->stopTransmission();
        ASSERT_TRUE(f.settle([&] { return !f.model->isSending().get(); }));
    }
    running.store(false);
    // The threads use the fixture and locals of this test by reference, so they must end before
    // those go away. After the join the count can change only through the single frame sent below.
    for (auto& thread : encoders) thread.join();

    // Stopped: nothing more goes out.
    const std::size_t stopped = delivered();
    f.sendFrame(1);
    EXPECT_EQ(delivered(), stopped);
}

// ---- Playback ----

TEST(StreamControlPlayback, WithoutAVideoTheOperationsChangeNothing) {
    StreamControlFixture f;
    f.build();
    // Gives the properties known values with no video selected. A toggle would turn playing off
    // and the jump to 12.5 would move the position, so an effect of those would show after the
    // queue has run.
    f.model->pipeline()->onVideoProgressUpdate(3, 30, true);
    f.model->toggleVideoPlayPause();
    f.model->seekVideoBy(-5);
    f.model->seekVideoTo(12.5);
    f.queue->runUntilIdle();
    EXPECT_EQ(f.model->videoCurrentTime().get(), 3);
    EXPECT_EQ(f.model->videoDuration().get(), 30);
    EXPECT_TRUE(f.model->isVideoPlaying().get());
}

}  // namespace
}  // namespace ulvano::testing
