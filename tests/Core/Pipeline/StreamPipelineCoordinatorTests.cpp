#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"
#include "Core/Codec/CodecTestSupport.h"
#include "Core/Pipeline/PipelineTestSupport.h"
#include "Core/Pipeline/StreamPipelineCoordinator.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Media/MediaFixtures.h"
#include "Support/TaskFailure.h"

using namespace ulvano;
using namespace ulvano::testing;

namespace {

// One coordinator on a fake screen producer, with every callback recorded.
class PipelineTest : public ::testing::Test {
protected:
    void make(VideoCodecFormat codec, bool preview = false, std::optional<StreamPipelineCoordinator::Dimensions> size =
                                                                  std::nullopt) {
        coordinator = StreamPipelineCoordinator::create(codec, 4, 80, size, 30, sandbox.environment(capture, preview));
        coordinator->onTransmitFrame = [this](const Bytes& data, std::uint64_t ts, std::int64_t w, std::int64_t h,
                                              std::uint8_t codecType, bool key) {
            if (transmitGate) transmitGate->wait();
            std::lock_guard lock(mutex);
            transmitted.push_back({view(data).size(), ts, w, h, codecType, key, std::this_thread::get_id()});
        };
        coordinator->onRenderFrame = [this](const VideoFrame& frame) { rawRenders.push_back(frame); };
        coordinator->onRenderCGImage = [this](const VideoFrame& image) { compressedRenders.push_back(image); };
        coordinator->onMetricsUpdate = [this](const PipelineMetrics::Snapshot& s) { snapshots.push_back(s); };
        coordinator->onVideoProgressUpdate = [this](double c, double d, bool p) { progress.push_back({c, d, p}); };
        coordinator->onError = [this](const Error& error) {
            std::lock_guard lock(mutex);
            errors.push_back({error, std::this_thread::get_id()});
        };
    }

    // Nothing may call back into the fixture once its members go: the producers are stopped and
    // every queue drained while they still exist.
    void TearDown() override {
        if (!coordinator) return;
        try {
            syncWait(coordinator->stopAll());
        } catch (const Error&) {
        }
        drainPipelineQueue();
        drainEncoder();
        main->runUntilIdle();
        coordinator.reset();
        main->runUntilIdle();
    }

    std::size_t transmittedCount() {
        std::lock_guard lock(mutex);
        return transmitted.size();
    }
    std::size_t errorCount() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
    std::int64_t dropped() { return coordinator->metrics().snapshot().droppedFrames; }
    // Runs the main queue until a preview picture has reached `renders` (scaled pictures come
    // from the preview queue).
    bool shownEventually(const std::vector<VideoFrame>& renders) {
        return eventually([&] {
            main->runUntilIdle();
            return !renders.empty();
        });
    }

    // Returns once every job queued on the pipeline queue so far has run.
    void drainPipelineQueue() {
        const bool preview = coordinator->isCompressionPreviewEnabled();
        coordinator->updateCompressionPreviewEnabled(!preview);
        ASSERT_TRUE(eventually([&] { return coordinator->isCompressionPreviewEnabled() != preview; }));
        coordinator->updateCompressionPreviewEnabled(preview);
        ASSERT_TRUE(eventually([&] { return coordinator->isCompressionPreviewEnabled() == preview; }));
    }
    // Returns once every picture submitted to the video encoder so far has been reported.
    void drainEncoder() { (void)coordinator->h264h265Encoder().encode(VideoFrame(), 0); }

    struct Sent {
        std::size_t bytes;
        std::uint64_t timestampNs;
        std::int64_t width, height;
        std::uint8_t codecType;
        bool isKeyFrame;
        std::thread::id thread;
    };
    struct Progress {
        double current, duration;
        bool playing;
    };

    ScopedManualMainQueue main;
    PipelineSandbox sandbox;
    std::shared_ptr<FakeProducer> capture = std::make_shared<FakeProducer>();
    std::shared_ptr<StreamPipelineCoordinator> coordinator;
    std::shared_ptr<Gate> transmitGate;

    std::mutex mutex;
    std::vector<Sent> transmitted;
    std::vector<std::pair<Error, std::thread::id>> errors;
    // Main queue only.
    std::vector<VideoFrame> rawRenders;
    std::vector<VideoFrame> compressedRenders;
    std::vector<PipelineMetrics::Snapshot> snapshots;
    std::vector<Progress> progress;
};

VideoFrame picture(int index = 0, int width = 64, int height = 48) { return movingPicture(width, height, index); }

TEST_F(PipelineTest, PicturesBeforeTheFirstStartAndAfterStopAllAreIgnored) {
    make(VideoCodecFormat::jpeg);
    capture->deliver(picture());
    main->runUntilIdle();
    EXPECT_TRUE(rawRenders.empty());
    EXPECT_TRUE(snapshots.empty());

    syncWait(coordinator->startTransmission());
    syncWait(coordinator->stopAll());
    for (int i = 0; i < 3; ++i) capture->deliver(picture(i));
    drainPipelineQueue();
    main->runUntilIdle();
    EXPECT_TRUE(rawRenders.empty());
    EXPECT_EQ(transmittedCount(), 0u);
    EXPECT_EQ(dropped(), 0);
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(PipelineTest, JpegTakesOnePictureAtATimeAndDropsTheRest) {
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->startTransmission());
    transmitGate = std::make_shared<Gate>();
    capture->deliver(picture(0), 111);
    ASSERT_TRUE(transmitGate->waitForWaiter());  // the job is running
    for (int i = 1; i <= 3; ++i) capture->deliver(picture(i));
    EXPECT_EQ(dropped(), 3);
    transmitGate->open();
    drainPipelineQueue();  // the job has ended and given the flag back

    capture->deliver(picture(4), 222);
    drainPipelineQueue();
    ASSERT_EQ(transmittedCount(), 2u);
    EXPECT_EQ(dropped(), 3);
    EXPECT_EQ(transmitted[0].timestampNs, 111u);
    EXPECT_EQ(transmitted[1].timestampNs, 222u);
    EXPECT_EQ(transmitted[0].codecType, 1);
    EXPECT_TRUE(transmitted[0].isKeyFrame);
    EXPECT_EQ(transmitted[0].width, 64);
    EXPECT_NE(transmitted[0].thread, std::this_thread::get_id());

    // The raw preview keeps running while transmitting (only the newest picture waits for the
    // main thread), and the metrics follow each frame.
    main->runUntilIdle();
    ASSERT_EQ(rawRenders.size(), 1u);
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots.back().totalFrames, 2u);
    EXPECT_EQ(snapshots.back().droppedFrames, 3);
}

TEST_F(PipelineTest, VideoKeepsAtMostThreePicturesInTheEncoder) {
    make(VideoCodecFormat::h264);
    syncWait(coordinator->startTransmission());
    transmitGate = std::make_shared<Gate>();
    capture->deliver(picture(0));
    ASSERT_TRUE(transmitGate->waitForWaiter());  // the first frame is out; the output thread waits
    for (int i = 1; i <= 3; ++i) capture->deliver(picture(i));
    EXPECT_EQ(dropped(), 0);
    capture->deliver(picture(4));  // the fourth while three are pending
    EXPECT_EQ(dropped(), 1);
    transmitGate->open();
    ASSERT_TRUE(eventually([&] { return transmittedCount() >= 2; }));  // one place is free again

    drainEncoder();
    // Pictures 1 and 2 were overtaken by 3 while they waited: only the newest waiting picture
    // is encoded, the others give their places back without a frame and count as lost, not as
    // encoder failures.
    capture->deliver(picture(5));
    EXPECT_EQ(dropped(), 3);
    EXPECT_EQ(errorCount(), 0u);
    drainEncoder();
    ASSERT_EQ(transmittedCount(), 3u);
    EXPECT_EQ(transmitted[0].codecType, 2);
    EXPECT_TRUE(transmitted[0].isKeyFrame);
    EXPECT_NE(transmitted[0].thread, std::this_thread::get_id());
}

class BackedUpLinksTest : public PipelineTest, public ::testing::WithParamInterface<VideoCodecFormat> {};

TEST_P(BackedUpLinksTest, PicturesWaitingForBackedUpLinksAreLeftOutBeforeTheEncoder) {
    make(GetParam());
    std::atomic<bool> backedUp{true};
    coordinator->isTransmitBackedUp = [&backedUp] { return backedUp.load(); };
    syncWait(coordinator->startTransmission());
    for (int i = 0; i < 3; ++i) capture->deliver(picture(i));
    drainPipelineQueue();
    drainEncoder();
    EXPECT_EQ(transmittedCount(), 0u);
    EXPECT_EQ(dropped(), 3);
    EXPECT_EQ(errorCount(), 0u);

    // Once the links drain, the next picture goes out, and as the first one a key frame.
    backedUp = false;
    capture->deliver(picture(3), 333);
    drainPipelineQueue();
    drainEncoder();
    ASSERT_EQ(transmittedCount(), 1u);
    EXPECT_EQ(transmitted[0].timestampNs, 333u);
    EXPECT_TRUE(transmitted[0].isKeyFrame);
    syncWait(coordinator->stopAll());
    coordinator->isTransmitBackedUp = nullptr;  // before `backedUp` goes
}

INSTANTIATE_TEST_SUITE_P(VideoAndJpeg, BackedUpLinksTest,
                         ::testing::Values(VideoCodecFormat::h264, VideoCodecFormat::jpeg));

TEST_F(PipelineTest, PicturesWithoutPixelsAreNeitherSubmittedNorCounted) {
    make(VideoCodecFormat::h265);
    syncWait(coordinator->startTransmission());
    for (int i = 0; i < 5; ++i) {
        capture->deliver(VideoFrame());
        drainEncoder();
    }
    capture->deliver(picture());
    drainEncoder();
    EXPECT_EQ(dropped(), 0);
    ASSERT_EQ(transmittedCount(), 1u);
    EXPECT_EQ(transmitted[0].codecType, 3);
}

TEST_F(PipelineTest, AfterASwitchToJpegNoFrameOfTheVideoCodecIsHandedOver) {
    make(VideoCodecFormat::h265);
    // Each hand-over notes the codec chosen when it began and whether another one was under
    // way with another codec; the first (HEVC) one is held until the end of the switch.
    struct Entry {
        std::uint8_t codecType;
        std::uint8_t chosen;
        bool overlapsOtherCodec;
    };
    std::vector<Entry> entries;
    std::vector<std::uint8_t> underway;
    auto hold = std::make_shared<Gate>();
    coordinator->onTransmitFrame = [&, hold](const Bytes&, std::uint64_t, std::int64_t, std::int64_t,
                                             std::uint8_t codecType, bool) {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            const bool overlaps =
                std::any_of(underway.begin(), underway.end(), [&](std::uint8_t c) { return c != codecType; });
            entries.push_back({codecType, wireType(coordinator->currentCodecFormat()), overlaps});
            underway.push_back(codecType);
            first = entries.size() == 1;
        }
        if (first) hold->wait();
        std::lock_guard lock(mutex);
        underway.erase(std::find(underway.begin(), underway.end(), codecType));
    };
    syncWait(coordinator->startTransmission());
    capture->deliver(picture(0));
    ASSERT_TRUE(hold->waitForWaiter());
    // A picture waits in the video encoder while the user switches to JPEG; the next picture
    // goes to the JPEG encoder while the HEVC frame is still being handed over.
    capture->deliver(picture(1));
    coordinator->updateCodecFormat(VideoCodecFormat::jpeg);
    capture->deliver(picture(2));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return entries.size() >= 2 || dropped() >= 1;
    }));
    hold->open();
    drainEncoder();
    drainPipelineQueue();
    for (int i = 3; i < 6; ++i) {
        capture->deliver(picture(i));
        drainPipelineQueue();
    }

    std::lock_guard lock(mutex);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].codecType, 3);
    int jpegFrames = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].codecType, entries[i].chosen) << "frame " << i << " went out under another codec";
        EXPECT_FALSE(entries[i].overlapsOtherCodec) << "frame " << i << " passed a frame of the other codec";
        jpegFrames += entries[i].codecType == 1;
    }
    EXPECT_GE(jpegFrames, 3);
}

TEST_F(PipelineTest, ARunOfVideoAfterJpegBeginsOnAKeyFrame) {
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->startTransmission());
    capture->deliver(picture(0));
    drainPipelineQueue();
    for (const auto codec : {VideoCodecFormat::h264, VideoCodecFormat::h265}) {
        coordinator->updateCodecFormat(codec);
        for (int i = 1; i < 5; ++i) {
            capture->deliver(picture(i));
            drainEncoder();
        }
        coordinator->updateCodecFormat(VideoCodecFormat::jpeg);
        capture->deliver(picture(5));
        drainPipelineQueue();
    }
    std::lock_guard lock(mutex);
    ASSERT_FALSE(transmitted.empty());
    int runs = 0;
    for (std::size_t i = 1; i < transmitted.size(); ++i) {
        if (transmitted[i].codecType == transmitted[i - 1].codecType) continue;
        if (transmitted[i].codecType != 1) {
            ++runs;
            EXPECT_TRUE(transmitted[i].isKeyFrame) << "frame " << i;
        }
    }
    EXPECT_EQ(runs, 2);
}

// The race the codec switch guards: a frame leaves the encoder under one codec and reaches its
// hand-over after the user chose another. It is held there, between the two, by wrapping the
// encoder's output handler.
class CodecSwitchRaceTest : public PipelineTest, public ::testing::WithParamInterface<VideoCodecFormat> {};

TEST_P(CodecSwitchRaceTest, AFrameEncodedBeforeASwitchAndHandedOverAfterItIsLeftOut) {
    make(VideoCodecFormat::h265);
    auto& encoder = coordinator->h264h265Encoder();
    const auto handOver = encoder.onEncodedFrame();
    ASSERT_TRUE(handOver);
    auto hold = std::make_shared<Gate>();
    auto held = std::make_shared<std::atomic<bool>>(false);
    encoder.setOnEncodedFrame([handOver, hold, held](VTH264H265Encoder::Submission submission,
                                                     const std::optional<EncodedFrame>& frame, std::uint64_t tag) {
        if (submission == VTH264H265Encoder::Submission::transmit && frame && !held->exchange(true)) hold->wait();
        handOver(submission, frame, tag);
    });
    syncWait(coordinator->startTransmission());
    // The first frame is a key frame: a run of the other codec could begin on it, so only the
    // switch's own check keeps it from the devices.
    capture->deliver(picture(0));
    ASSERT_TRUE(hold->waitForWaiter());
    const VideoCodecFormat next = GetParam();
    coordinator->updateCodecFormat(next);
    hold->open();
    drainEncoder();
    EXPECT_EQ(transmittedCount(), 0u) << "the HEVC frame went out after the switch";
    EXPECT_EQ(dropped(), 1);

    // The road goes on with the new codec, on a key frame.
    capture->deliver(picture(1));
    if (next == VideoCodecFormat::jpeg) drainPipelineQueue();
    else drainEncoder();
    std::lock_guard lock(mutex);
    ASSERT_EQ(transmitted.size(), 1u);
    EXPECT_EQ(transmitted[0].codecType, wireType(next));
    EXPECT_TRUE(transmitted[0].isKeyFrame || next == VideoCodecFormat::jpeg);
}

INSTANTIATE_TEST_SUITE_P(ToEitherCodec, CodecSwitchRaceTest,
                         ::testing::Values(VideoCodecFormat::jpeg, VideoCodecFormat::h264),
                         [](const auto& info) { return std::string(shortName(info.param)); });

// The new codec's first key frame may itself be left out, when a frame of the codec before is
// still on its way to the devices; the run must then wait for the next key frame, not begin on
// the deltas after the one it lost.
TEST_F(PipelineTest, ARunOfVideoWhoseKeyFrameWasLeftOutBeginsOnTheNextKeyFrame) {
    make(VideoCodecFormat::jpeg);
    transmitGate = std::make_shared<Gate>();
    syncWait(coordinator->startTransmission());
    capture->deliver(picture(0));
    ASSERT_TRUE(transmitGate->waitForWaiter());
    // The JPEG picture is being handed over while the user switches to H.264.
    coordinator->updateCodecFormat(VideoCodecFormat::h264);
    capture->deliver(picture(1));
    drainEncoder();
    EXPECT_EQ(dropped(), 1) << "the key frame must not pass the JPEG picture";
    transmitGate->open();
    // The JPEG job counts its frame once the hand-over has ended. (Draining the pipeline queue
    // would switch the compression preview, which asks for a key frame of its own.)
    ASSERT_TRUE(eventually([&] { return coordinator->metrics().snapshot().totalFrames == 1; }));
    for (int i = 2; i < 6; ++i) {
        capture->deliver(picture(i));
        drainEncoder();
    }
    std::lock_guard lock(mutex);
    ASSERT_GE(transmitted.size(), 2u);
    EXPECT_EQ(transmitted[0].codecType, 1);
    EXPECT_EQ(transmitted[1].codecType, 2);
    EXPECT_TRUE(transmitted[1].isKeyFrame) << "the H.264 run began on a delta";
}

TEST_F(PipelineTest, RefusedPicturesCountAsDroppedAndOnlyAPersistingFailureReachesOnError) {
    make(VideoCodecFormat::h264);
    syncWait(coordinator->startTransmission());
    // A picture the output thread fails on: its H.264 session is built when it is submitted,
    // then the codec changes to HEVC, which refuses 8x8 pictures, before it is encoded.
    transmitGate = std::make_shared<Gate>();
    capture->deliver(picture(0));
    ASSERT_TRUE(transmitGate->waitForWaiter());
    capture->deliver(VideoFrame::allocate(8, 8));
    coordinator->updateCodecFormat(VideoCodecFormat::h265);
    transmitGate->open();
    drainEncoder();
    EXPECT_EQ(transmittedCount(), 1u);
    EXPECT_EQ(dropped(), 1);
    main->runUntilIdle();
    EXPECT_EQ(errorCount(), 0u);  // one refused picture never stops transmission

    // Now every submission fails: the tenth failure in a row is reported once, on the main queue.
    for (int i = 0; i < 12; ++i) capture->deliver(VideoFrame::allocate(8, 8));
    drainEncoder();
    EXPECT_EQ(dropped(), 13);
    EXPECT_EQ(errorCount(), 0u);  // posted, not yet run
    main->runUntilIdle();
    ASSERT_EQ(errorCount(), 1u);
    EXPECT_EQ(errors[0].first.domain, "VTH264H265Encoder");
    EXPECT_EQ(errors[0].second, std::this_thread::get_id());

    // A picture that encodes ends the run: the places were all given back.
    capture->deliver(picture(1));
    drainEncoder();
    EXPECT_EQ(transmittedCount(), 2u);
    for (int i = 0; i < 9; ++i) capture->deliver(VideoFrame::allocate(8, 8));
    drainEncoder();
    main->runUntilIdle();
    EXPECT_EQ(errorCount(), 1u);
    EXPECT_TRUE(coordinator->isTransmitting());
}

TEST_F(PipelineTest, RawPreviewReportsTheTargetRateFirstWithTheRawLabel) {
    make(VideoCodecFormat::h265);
    syncWait(coordinator->startCapturePreview());
    capture->deliver(picture(0, 1080, 1920));
    EXPECT_TRUE(rawRenders.empty());  // posted, not yet run
    main->runUntilIdle();
    capture->deliver(picture(1, 1080, 1920));
    main->runUntilIdle();
    EXPECT_EQ(rawRenders.size(), 2u);
    // (A loaded machine may take a second between the two and measure too.)
    ASSERT_GE(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].fps, 30);
    EXPECT_EQ(snapshots[0].currentResolution, "1080\u00D71920 (Raw Preview)");
    EXPECT_EQ(snapshots[0].cpuUsage, 0);
    EXPECT_EQ(snapshots[0].gpuUsage, 0);
    EXPECT_EQ(snapshots[0].totalFrames, 0u);
}

TEST(PipelineResolutionText, NamesTheRawOrTheCodecPreview) {
    using F = VideoCodecFormat;
    EXPECT_EQ(StreamPipelineCoordinator::previewResolutionText(1920, 1080, false, F::jpeg),
              "1920\u00D71080 (Raw Preview)");
    EXPECT_EQ(StreamPipelineCoordinator::previewResolutionText(64, 48, true, F::h265), "64\u00D748 (High Preview)");
    EXPECT_EQ(StreamPipelineCoordinator::previewResolutionText(64, 48, true, F::h264), "64\u00D748 (Compat Preview)");
    EXPECT_EQ(StreamPipelineCoordinator::previewResolutionText(64, 48, true, F::jpeg), "64\u00D748 (JPEG Preview)");
}

TEST_F(PipelineTest, CompressionPreviewShowsDecodedPicturesAndTransmitsNothing) {
    for (VideoCodecFormat codec : {VideoCodecFormat::h264, VideoCodecFormat::jpeg}) {
        SCOPED_TRACE(std::string(shortName(codec)));
        make(codec, true);
        compressedRenders.clear();
        snapshots.clear();
        syncWait(coordinator->startCapturePreview());
        for (int i = 0; i < 3; ++i) {
            capture->deliver(picture(i));
            drainPipelineQueue();
        }
        main->runUntilIdle();
        EXPECT_TRUE(rawRenders.empty());
        EXPECT_EQ(transmittedCount(), 0u);
        ASSERT_FALSE(compressedRenders.empty());
        EXPECT_EQ(compressedRenders[0].width(), 64);
        ASSERT_FALSE(snapshots.empty());
        EXPECT_EQ(snapshots[0].currentResolution,
                  StreamPipelineCoordinator::previewResolutionText(64, 48, true, codec));
        // A preview encode is no transmit submission: the road still takes three pictures.
        if (codec != VideoCodecFormat::jpeg) {
            syncWait(coordinator->startTransmission());
            transmitGate = std::make_shared<Gate>();
            capture->deliver(picture(10));
            ASSERT_TRUE(transmitGate->waitForWaiter());
            for (int i = 0; i < 3; ++i) capture->deliver(picture(11 + i));
            EXPECT_EQ(dropped(), 0);
            capture->deliver(picture(20));
            EXPECT_EQ(dropped(), 1);
            transmitGate->open();
            drainEncoder();
            transmitGate.reset();
            EXPECT_EQ(transmittedCount(), 2u);  // the first and the newest of those waiting
            std::lock_guard lock(mutex);
            transmitted.clear();
        }
        main->runUntilIdle();  // steps of this coordinator still waiting
        coordinator.reset();
    }
}

TEST_F(PipelineTest, SwitchingThePreviewOnDuringTransmissionStopsRawPictures) {
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->startTransmission());
    capture->deliver(picture(0));
    drainPipelineQueue();
    main->runUntilIdle();
    ASSERT_EQ(rawRenders.size(), 1u);
    coordinator->updateCompressionPreviewEnabled(true);
    ASSERT_TRUE(eventually([&] { return coordinator->isCompressionPreviewEnabled(); }));
    capture->deliver(picture(1));
    drainPipelineQueue();
    main->runUntilIdle();
    EXPECT_EQ(rawRenders.size(), 1u);
    EXPECT_EQ(compressedRenders.size(), 1u);  // the transmitted frame, decoded back
    EXPECT_EQ(transmittedCount(), 2u);
}

TEST_F(PipelineTest, StopTransmissionResumesTheRawPreviewWithoutRestartingTheProducer) {
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->startTransmission());
    capture->deliver(picture(0));
    drainPipelineQueue();
    main->runUntilIdle();
    snapshots.clear();
    coordinator->stopTransmission();
    capture->deliver(picture(1));
    main->runUntilIdle();
    EXPECT_EQ(rawRenders.size(), 2u);
    ASSERT_EQ(snapshots.size(), 1u);  // the raw window opens with the first raw picture
    EXPECT_EQ(snapshots[0].currentResolution, "64\u00D748 (Raw Preview)");
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"start"}));
    EXPECT_TRUE(coordinator->isCapturing());
}

TEST_F(PipelineTest, AProducerThatStoppedItselfIsReportedOnTheMainQueueAndStartedByTheNextStart) {
    MediaFixtures fixtures;
    const auto clip = fixtures.clip(30);
    const std::vector<std::pair<const char*, std::function<Task<void>()>>> restarts = {
        {"startTransmission", [&] { return coordinator->startTransmission(); }},
        {"startCapturePreview", [&] { return coordinator->startCapturePreview(); }},
        {"updateSource", [&] { return coordinator->updateSource(StreamSourceDescriptor::window(9, "Other", "App")); }},
    };
    for (const auto& [name, restart] : restarts) {
        SCOPED_TRACE(name);
        capture = std::make_shared<FakeProducer>();
        make(VideoCodecFormat::jpeg);
        {
            std::lock_guard lock(mutex);
            errors.clear();
        }
        syncWait(coordinator->startTransmission());
        capture->fail(Error("SCKCaptureEngine", 4, "Application window not found or closed."));
        EXPECT_EQ(errorCount(), 0u);
        main->runUntilIdle();
        ASSERT_EQ(errorCount(), 1u);
        EXPECT_EQ(errors[0].first.code, 4);
        EXPECT_EQ(errors[0].second, std::this_thread::get_id());
        ASSERT_TRUE(eventually([&] { return !coordinator->isCapturing(); }));
        EXPECT_TRUE(coordinator->isTransmitting());

        syncWait(restart());
        EXPECT_TRUE(capture->isRunning());
        EXPECT_TRUE(coordinator->isCapturing());
        const auto calls = capture->callLog();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "start"), 2);
        coordinator.reset();
        main->runUntilIdle();
    }
}

TEST_F(PipelineTest, ChoosingAWindowBeforeTheFirstStartOnlySelectsIt) {
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->updateSource(StreamSourceDescriptor::window(5, "Notes", "Editor")));
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"source window_5"}));
    EXPECT_FALSE(coordinator->isCapturing());

    capture->failStart = true;
    EXPECT_THROW(syncWait(coordinator->startTransmission()), Error);
    EXPECT_FALSE(coordinator->isCapturing());
    EXPECT_FALSE(coordinator->isTransmitting());
    capture->failStart = false;
    syncWait(coordinator->startTransmission());
    EXPECT_TRUE(coordinator->isCapturing());
    EXPECT_TRUE(coordinator->isTransmitting());
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"source window_5", "start", "start"}));
}

TEST_F(PipelineTest, SwitchingBetweenScreenAndVideoKeepsTransmitting) {
    MediaFixtures fixtures;
    const auto clip = fixtures.clip(30);
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->updateSource(StreamSourceDescriptor::display(1, "Main", true)));
    syncWait(coordinator->startTransmission());

    // A failing screen stop does not keep the video from starting.
    capture->failStop = true;
    syncWait(coordinator->updateSource(StreamSourceDescriptor::videoFile(clip, "clip", true)));
    EXPECT_TRUE(coordinator->mediaEngine().isRunning());
    ASSERT_TRUE(eventually([&] { return transmittedCount() >= 2; }));  // media frames, no new start
    EXPECT_TRUE(coordinator->isTransmitting());

    // Back to the screen: the video stops before the screen starts.
    bool mediaRanAtStart = true;
    capture->onStart = [&] { mediaRanAtStart = coordinator->mediaEngine().isRunning(); };
    syncWait(coordinator->updateSource(StreamSourceDescriptor::display(1, "Main", true)));
    EXPECT_FALSE(mediaRanAtStart);
    EXPECT_FALSE(coordinator->mediaEngine().isRunning());
    EXPECT_EQ(capture->callLog(),
              (std::vector<std::string>{"source display_1", "start", "stop", "source display_1", "start"}));
    capture->onStart = nullptr;
}

TEST_F(PipelineTest, AFailedSwitchLeavesTheNewProducerSelected) {
    MediaFixtures fixtures;
    const auto notes = fixtures.text("notes.mp4");
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->startTransmission());
    EXPECT_THROW(syncWait(coordinator->updateSource(StreamSourceDescriptor::videoFile(notes, "notes", false))), Error);
    EXPECT_FALSE(coordinator->isCapturing());  // nothing runs
    EXPECT_TRUE(coordinator->isTransmitting());
    // The media engine is now the active one; a new resolution still reaches the screen
    // capture, which the next source then starts at.
    syncWait(coordinator->updateResolution(640, 480, 24));
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"start", "stop", "config 640x480@24"}));
    // The next source starts capturing again.
    syncWait(coordinator->updateSource(StreamSourceDescriptor::display(1, "Main", true)));
    EXPECT_TRUE(coordinator->isCapturing());
    EXPECT_TRUE(capture->isRunning());
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"start", "stop", "config 640x480@24", "source display_1",
                                                            "start"}));
}

// A library file swapped for a FIFO since its import: choosing it fails at once as a broken file
// does, and the screen is picked and captured right after.
TEST_F(PipelineTest, AMediaFileSwappedForAFifoFailsAtOnceAndHoldsNothingElse) {
    MediaFixtures fixtures;
    const auto clip = fixtures.clip(30);
    const auto still = fixtures.image("still.png");
    MediaFixtures::swapForFifo(clip);
    MediaFixtures::swapForFifo(still);
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->updateSource(StreamSourceDescriptor::display(1, "Main", true)));
    syncWait(coordinator->startTransmission());

    const std::pair<StreamSourceDescriptor, std::string> cases[] = {
        {StreamSourceDescriptor::videoFile(clip, "clip", true), "Failed to load video at clip30.mp4"},
        {StreamSourceDescriptor::staticImage(still, "still"), "Failed to load image at still.png"},
    };
    int display = 2;
    for (const auto& [source, message] : cases) {
        SCOPED_TRACE(source.id());
        std::atomic<bool> done{false};
        std::optional<Error> failure;
        std::thread chooser([&, source = source] {
            try {
                syncWait(coordinator->updateSource(source));
            } catch (const Error& error) {
                failure = error;
            }
            done.store(true);
        });
        const bool returned = eventually([&] { return done.load(); });
        if (!returned) FifoReaderRelease release(source.asVideoFile() ? clip : still);
        chooser.join();
        EXPECT_TRUE(returned);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->domain, "MediaPlaybackEngine");
        EXPECT_EQ(failure->code, 1);
        EXPECT_EQ(failure->message, message);

        // The next pick of a display captures it, and its pictures are sent.
        syncWait(coordinator->updateSource(StreamSourceDescriptor::display(display, "Main", true)));
        EXPECT_TRUE(capture->isRunning());
        EXPECT_TRUE(coordinator->isCapturing());
        EXPECT_EQ(capture->currentSource()->id(), "display_" + std::to_string(display));
        const std::size_t before = transmittedCount();
        capture->deliver(picture(display));
        EXPECT_TRUE(eventually([&] { return transmittedCount() > before; }));
        ++display;
    }
}

TEST_F(PipelineTest, ResolutionGoesToBothEncodersAndTheProducer) {
    make(VideoCodecFormat::h264, false, StreamPipelineCoordinator::Dimensions{1920, 1080});
    EXPECT_TRUE(coordinator->jpegEncoder().targetDimensions().has_value());
    syncWait(coordinator->updateResolution(0, 720, 24));
    EXPECT_FALSE(coordinator->jpegEncoder().targetDimensions().has_value());
    EXPECT_FALSE(coordinator->h264h265Encoder().targetDimensions().has_value());
    EXPECT_EQ(coordinator->h264h265Encoder().targetFPS(), 24);
    EXPECT_EQ(coordinator->targetFPS(), 24);
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"config 1920x1080@30", "config 0x720@24"}));
    syncWait(coordinator->updateResolution(1280, 720, 60));
    EXPECT_EQ(coordinator->h264h265Encoder().targetDimensions(), (VTH264H265Encoder::Dimensions{1280, 720}));
}

TEST_F(PipelineTest, EveryProducerStartsAtTheSizeAndRateItWasBuiltWith) {
    // The fake screen producer learns the size before anything starts it.
    make(VideoCodecFormat::h264, false, StreamPipelineCoordinator::Dimensions{1280, 720});
    syncWait(coordinator->startTransmission());
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"config 1280x720@30", "start"}));

    // The product's screen capture holds the same targets without any updateResolution().
    auto environment = sandbox.environment(capture);
    environment.makeCaptureEngine = nullptr;
    const auto product = StreamPipelineCoordinator::create(VideoCodecFormat::h264, 4, 80,
                                                           StreamPipelineCoordinator::Dimensions{1920, 1080}, 60,
                                                           std::move(environment));
    const auto& engine = dynamic_cast<const SCKCaptureEngine&>(product->captureEngine());
    EXPECT_EQ(engine.targetWidth(), 1920);
    EXPECT_EQ(engine.targetHeight(), 1080);
    EXPECT_EQ(engine.targetFPS(), 60);
    EXPECT_EQ(product->h264h265Encoder().targetDimensions(), (VTH264H265Encoder::Dimensions{1920, 1080}));
}

TEST_F(PipelineTest, RotationIsNormalisedForBothEncoders) {
    make(VideoCodecFormat::h264);
    for (auto [angle, expected] : {std::pair{-90, 270}, {360, 0}, {450, 90}, {-450, 270}, {0, 0}, {-720, 0}}) {
        coordinator->updateRotation(angle);
        EXPECT_EQ(coordinator->jpegEncoder().rotationAngle(), expected) << angle;
        EXPECT_EQ(coordinator->h264h265Encoder().rotationAngle(), expected) << angle;
    }
}

TEST_F(PipelineTest, SettingsReachTheirCodecs) {
    make(VideoCodecFormat::h265);
    coordinator->updateCodecFormat(VideoCodecFormat::h264);
    EXPECT_EQ(coordinator->currentCodecFormat(), VideoCodecFormat::h264);
    EXPECT_EQ(coordinator->h264h265Encoder().format(), VideoCodecFormat::h264);
    coordinator->updateBitrate(500);
    EXPECT_EQ(coordinator->h264h265Encoder().targetBitrateMbps(), 100);
    coordinator->updateQuality(0);
    EXPECT_EQ(coordinator->jpegEncoder().currentQuality(), 1);
    EncoderOption option{"gpu-1", "Test GPU", "HW", true, "cpu", std::nullopt};
    coordinator->updateEncoder(option);
    EXPECT_EQ(coordinator->jpegEncoder().currentEncoderOption(), option);
}

TEST_F(PipelineTest, SeeksStayWithinTheVideoAndReportProgress) {
    MediaFixtures fixtures;
    const auto clip = fixtures.clip(30);  // 2 s
    make(VideoCodecFormat::jpeg);
    coordinator->seekVideoBy(5);  // no video: nothing
    coordinator->toggleVideoPlayPause();
    main->runUntilIdle();
    EXPECT_TRUE(progress.empty());

    syncWait(coordinator->updateSource(StreamSourceDescriptor::videoFile(clip, "clip", false)));
    syncWait(coordinator->startCapturePreview());
    coordinator->toggleVideoPlayPause();  // pause
    main->runUntilIdle();
    progress.clear();
    coordinator->seekVideoTo(1.0);
    coordinator->seekVideoBy(-10);
    coordinator->seekVideoBy(+10);
    coordinator->seekVideoTo(-3);
    main->runUntilIdle();
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_NEAR(progress[0].current, 1.0, 0.05);
    EXPECT_EQ(progress[1].current, 0);
    EXPECT_NEAR(progress[2].current, progress[2].duration, 0.05);
    EXPECT_EQ(progress[3].current, 0);
    EXPECT_FALSE(progress[3].playing);
    EXPECT_NEAR(progress[0].duration, 2.0, 0.1);
}

TEST_F(PipelineTest, GoingAwayWhileVideoFramesFlowIsQuiet) {
    MediaFixtures fixtures;
    const auto clip = fixtures.clip(30);
    for (VideoCodecFormat codec : {VideoCodecFormat::h264, VideoCodecFormat::jpeg}) {
        make(codec, true);
        syncWait(coordinator->updateSource(StreamSourceDescriptor::videoFile(clip, "clip", true)));
        syncWait(coordinator->startTransmission());
        ASSERT_TRUE(eventually([&] { return transmittedCount() >= 3; }));
        coordinator.reset();
        main->runUntilIdle();  // steps already posted hold the last references
        std::lock_guard lock(mutex);
        transmitted.clear();
    }
}

bool isCancellation(const std::optional<Error>& error) {
    return error && error->domain == "POSIX" && error->code == ECANCELED;
}

TEST_F(PipelineTest, StopAllWinsOverAStartUnderWayAndCancelsTheWaitingOnes) {
    make(VideoCodecFormat::jpeg);
    Gate startGate;
    capture->onStart = [&] { startGate.wait(); };
    std::optional<Error> inFlight;
    std::jthread starter([&] { inFlight = failureOf(coordinator->startTransmission()); });
    ASSERT_TRUE(startGate.waitForWaiter());  // the producer's start is under way

    Task<void> waitingTransmission = coordinator->startTransmission();
    Task<void> waitingPreview = coordinator->startCapturePreview();
    Task<void> stop = coordinator->stopAll();
    EXPECT_FALSE(coordinator->isTransmitting());  // at once, before the stop has run
    EXPECT_FALSE(coordinator->isCapturing());
    startGate.open();
    syncWait(std::move(stop));
    starter.join();

    EXPECT_FALSE(capture->isRunning());
    EXPECT_FALSE(coordinator->isTransmitting());
    EXPECT_FALSE(coordinator->isCapturing());
    EXPECT_TRUE(isCancellation(inFlight));
    EXPECT_TRUE(isCancellation(failureOf(std::move(waitingTransmission))));
    EXPECT_TRUE(isCancellation(failureOf(std::move(waitingPreview))));
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"start", "stop"}));

    // What is called after the stop runs as usual.
    capture->onStart = nullptr;
    syncWait(coordinator->startTransmission());
    EXPECT_TRUE(coordinator->isTransmitting());
    EXPECT_TRUE(capture->isRunning());
}

TEST_F(PipelineTest, StopAllWinsOverASourceSwitchUnderWay) {
    MediaFixtures fixtures;
    const auto clip = fixtures.clip(30);
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->updateSource(StreamSourceDescriptor::videoFile(clip, "clip", true)));
    syncWait(coordinator->startTransmission());
    // A switch from the video to a window, held after the video stopped and before the screen
    // engine starts.
    Gate switchGate;
    capture->onSetSource = [&](const std::string&) { switchGate.wait(); };
    std::jthread switcher([&] { syncWait(coordinator->updateSource(StreamSourceDescriptor::window(7, "W", "App"))); });
    ASSERT_TRUE(switchGate.waitForWaiter());
    std::jthread stopper([&] { syncWait(coordinator->stopAll()); });
    ASSERT_TRUE(eventually([&] { return !coordinator->isCapturing(); }));
    Task<void> later = coordinator->updateSource(StreamSourceDescriptor::videoFile(clip, "clip", true));
    switchGate.open();
    stopper.join();
    switcher.join();
    EXPECT_FALSE(capture->isRunning());
    EXPECT_FALSE(coordinator->mediaEngine().isRunning());
    // A source chosen after the stop is only remembered.
    syncWait(std::move(later));
    EXPECT_FALSE(coordinator->mediaEngine().isRunning());
    EXPECT_FALSE(coordinator->isCapturing());
    syncWait(coordinator->startCapturePreview());
    EXPECT_TRUE(coordinator->mediaEngine().isRunning());
    EXPECT_FALSE(capture->isRunning());
}

TEST_F(PipelineTest, OperationsWaitingWhenTheCoordinatorGoesAwayEnd) {
    make(VideoCodecFormat::jpeg);
    Gate startGate;
    capture->onStart = [&] { startGate.wait(); };
    std::jthread starter([&] { (void)failureOf(coordinator->startTransmission()); });
    ASSERT_TRUE(startGate.waitForWaiter());
    Task<void> waiting = coordinator->startCapturePreview();
    Task<void> update = coordinator->updateResolution(640, 480, 30);
    // The last owner lets go while a start is under way; its going waits for that start.
    std::weak_ptr<StreamPipelineCoordinator> weak = coordinator;
    std::jthread release([last = std::move(coordinator)]() mutable { last.reset(); });
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    startGate.open();
    release.join();
    starter.join();
    // Neither waits for ever: each ends cancelled (or, had it been reached before the
    // coordinator began to go, as usual).
    for (Task<void>* task : {&waiting, &update}) {
        const auto failure = failureOf(std::move(*task));
        EXPECT_TRUE(!failure || isCancellation(failure)) << failure->message;
    }
}

TEST_F(PipelineTest, StopTransmissionReturnsAtOnceAndWinsOverAStartUnderWay) {
    make(VideoCodecFormat::jpeg);
    Gate startGate;
    capture->onStart = [&] { startGate.wait(); };
    std::optional<Error> inFlight;
    std::jthread starter([&] { inFlight = failureOf(coordinator->startTransmission()); });
    ASSERT_TRUE(startGate.waitForWaiter());
    coordinator->stopTransmission();
    startGate.open();
    starter.join();

    EXPECT_TRUE(isCancellation(inFlight));
    EXPECT_FALSE(coordinator->isTransmitting());
    // The producer it started keeps the preview going.
    EXPECT_TRUE(coordinator->isCapturing());
    EXPECT_TRUE(capture->isRunning());
    capture->deliver(picture());
    main->runUntilIdle();
    EXPECT_EQ(rawRenders.size(), 1u);
    EXPECT_EQ(transmittedCount(), 0u);
}

TEST_F(PipelineTest, OverlappingSourceSwitchesRunInCallOrderAndLeaveOneProducer) {
    MediaFixtures fixtures;
    const auto clip = fixtures.clip(30);
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->updateSource(StreamSourceDescriptor::videoFile(clip, "clip", true)));
    syncWait(coordinator->startTransmission());
    ASSERT_TRUE(coordinator->mediaEngine().isRunning());

    // The switch to the screen is held inside the capture engine; a switch back to the video
    // is called meanwhile and must wait for it.
    Gate sourceGate;
    std::atomic<int> inside{0}, mostInside{0};
    capture->onSetSource = [&](const std::string&) {
        mostInside = std::max(mostInside.load(), ++inside);
        sourceGate.wait();
        --inside;
    };
    std::jthread toScreen([&] { syncWait(coordinator->updateSource(StreamSourceDescriptor::display(1, "Main", true))); });
    ASSERT_TRUE(sourceGate.waitForWaiter());
    std::atomic<bool> backDone{false};
    std::jthread backToVideo([&] {
        syncWait(coordinator->updateSource(StreamSourceDescriptor::videoFile(clip, "clip", true)));
        backDone = true;
    });
    // The later switch does not run while the earlier one is under way.
    EXPECT_FALSE(main->runUntil([&] { return backDone.load(); }, std::chrono::milliseconds(300)));
    sourceGate.open();
    toScreen.join();
    backToVideo.join();

    EXPECT_EQ(mostInside.load(), 1);
    EXPECT_TRUE(coordinator->mediaEngine().isRunning());  // the last one called
    EXPECT_FALSE(capture->isRunning());
    EXPECT_TRUE(coordinator->isCapturing());
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"source display_1", "start", "stop"}));
}

TEST_F(PipelineTest, EachPreviewRoadKeepsOnlyTheNewestPictureWaiting) {
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->startCapturePreview());
    for (int i = 0; i < 5; ++i) capture->deliver(picture(i, 64 + 2 * i, 48));
    main->runUntilIdle();
    ASSERT_EQ(rawRenders.size(), 1u);
    EXPECT_EQ(rawRenders[0].width(), 72);

    // The compressed preview of transmitted frames, with the metrics of the newest.
    coordinator->updateCompressionPreviewEnabled(true);
    ASSERT_TRUE(eventually([&] { return coordinator->isCompressionPreviewEnabled(); }));
    syncWait(coordinator->startTransmission());
    snapshots.clear();
    for (int i = 0; i < 5; ++i) {
        capture->deliver(picture(i, 64 + 2 * i, 48));
        drainPipelineQueue();
    }
    EXPECT_EQ(transmittedCount(), 5u);
    main->runUntilIdle();
    ASSERT_EQ(compressedRenders.size(), 1u);
    EXPECT_EQ(compressedRenders[0].width(), 72);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].totalFrames, 5u);
}

TEST_F(PipelineTest, TheFirstTransmittedFrameAfterThePreviewIsAKeyFrame) {
    make(VideoCodecFormat::h264, true);
    syncWait(coordinator->startCapturePreview());
    for (int i = 0; i < 4; ++i) {
        capture->deliver(picture(i));
        drainPipelineQueue();
    }
    syncWait(coordinator->startTransmission());
    capture->deliver(picture(10));
    drainEncoder();
    ASSERT_EQ(transmittedCount(), 1u);
    EXPECT_TRUE(transmitted[0].isKeyFrame);
}

TEST_F(PipelineTest, ReenablingTheCompressionPreviewShowsTheNextFrame) {
    make(VideoCodecFormat::h264);
    syncWait(coordinator->startTransmission());
    for (int i = 0; i < 3; ++i) {
        capture->deliver(picture(i));
        drainEncoder();
    }
    coordinator->updateCompressionPreviewEnabled(true);
    ASSERT_TRUE(eventually([&] { return coordinator->isCompressionPreviewEnabled(); }));
    capture->deliver(picture(3));
    drainEncoder();
    main->runUntilIdle();
    ASSERT_EQ(transmittedCount(), 4u);
    EXPECT_TRUE(transmitted[3].isKeyFrame);
    EXPECT_EQ(compressedRenders.size(), 1u);
}

TEST_F(PipelineTest, StopTransmissionDoesNotLeaveTheCompressionPreviewBlank) {
    make(VideoCodecFormat::h264, true);
    syncWait(coordinator->startTransmission());
    for (int i = 0; i < 3; ++i) {
        capture->deliver(picture(i));
        drainEncoder();
    }
    main->runUntilIdle();
    coordinator->stopTransmission();
    compressedRenders.clear();
    // A periodic key frame would be 30 pictures away; the preview shows within the first few.
    for (int i = 0; i < 3 && compressedRenders.empty(); ++i) {
        capture->deliver(picture(10 + i));
        main->runUntil([&] { return !compressedRenders.empty(); }, std::chrono::seconds(5));
    }
    EXPECT_FALSE(compressedRenders.empty());
}

TEST_F(PipelineTest, RawPreviewCpuIsTheUsageOfTheLastInterval) {
    const long ticks = sysconf(_SC_CLK_TCK);
    const auto writeUsage = [&](double cpuSeconds, double uptimeSeconds) {
        std::filesystem::create_directories(sandbox.root() / "proc" / "self");
        std::ofstream stat(sandbox.root() / "proc" / "self" / "stat");
        stat << "4242 (ulvano) S 1 1 1 0 -1 0 0 0 0 0 " << static_cast<long long>(cpuSeconds * ticks)
             << " 0 0 0 20 0 1 0 0 0 0\n";
        std::ofstream(sandbox.root() / "proc" / "uptime") << uptimeSeconds << " 0.0\n";
    };
    // 10% over the process's life so far, 50% within the last second.
    writeUsage(100, 1000);
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->startCapturePreview());
    capture->deliver(picture());
    main->runUntilIdle();
    writeUsage(100.5, 1001);
    const auto measured = [&] {
        for (const auto& s : snapshots)
            if (s.cpuUsage > 0) return true;
        return false;
    };
    ASSERT_TRUE(eventually([&] {
        capture->deliver(picture());
        main->runUntilIdle();
        return measured();
    }));
    for (const auto& s : snapshots) {
        if (s.cpuUsage > 0) {
            EXPECT_NEAR(s.cpuUsage, 50.0, 0.5);
        }
    }
}

TEST_F(PipelineTest, ACaptureLeftUnscaledReachesEveryConsumerAtItsOutputSize) {
    // The screen is grabbed at 128x96 and meant to go out at 64x48: the video encoder scales
    // while it converts, the raw preview and the JPEG encoder get pictures of 64x48. Without a
    // render node (no GPU here) the video encoder stays in software.
    for (VideoCodecFormat codec : {VideoCodecFormat::h264, VideoCodecFormat::jpeg}) {
        SCOPED_TRACE(std::string(shortName(codec)));
        make(codec);
        rawRenders.clear();
        syncWait(coordinator->startTransmission());
        VideoFrame grabbed = picture(1, 128, 96);
        grabbed.setOutputSize(64, 48);
        capture->deliver(grabbed);
        drainPipelineQueue();
        drainEncoder();
        ASSERT_TRUE(shownEventually(rawRenders));
        ASSERT_EQ(transmittedCount(), 1u);
        EXPECT_EQ(transmitted[0].width, 64);
        EXPECT_EQ(transmitted[0].height, 48);
        ASSERT_FALSE(rawRenders.empty());
        EXPECT_EQ(rawRenders[0].width(), 64);
        EXPECT_EQ(rawRenders[0].height(), 48);
        if (codec == VideoCodecFormat::h264) {
            EXPECT_EQ(coordinator->h264h265Encoder().currentSession()->encoderName, "libx264");
        }
        std::lock_guard lock(mutex);
        transmitted.clear();
    }
}

// How the road sizes pictures is its own test's; here, that the preview size reaches it.
TEST_F(PipelineTest, ThePreviewSizeGoesToThePreviewRoad) {
    using Size = StreamPipelineCoordinator::Dimensions;
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->startCapturePreview());
    coordinator->setPreviewSize(Size{32, 32});
    capture->deliver(picture(1, 64, 48));
    ASSERT_TRUE(shownEventually(rawRenders));
    EXPECT_EQ(rawRenders[0].width(), 32);
    EXPECT_EQ(rawRenders[0].height(), 24);

    // Nobody sees the preview: no raw picture, and the compressed preview of transmitted frames
    // is left out while their figures keep coming.
    rawRenders.clear();
    coordinator->setPreviewSize(Size{0, 0});
    capture->deliver(picture(2, 64, 48));
    coordinator->updateCompressionPreviewEnabled(true);
    ASSERT_TRUE(eventually([&] { return coordinator->isCompressionPreviewEnabled(); }));
    syncWait(coordinator->startTransmission());
    snapshots.clear();
    capture->deliver(picture(4, 64, 48));
    drainPipelineQueue();
    main->runUntilIdle();
    EXPECT_TRUE(rawRenders.empty());
    EXPECT_EQ(transmittedCount(), 1u);
    EXPECT_TRUE(compressedRenders.empty());
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].totalFrames, 1u);

    coordinator->setPreviewSize(Size{16, 16});
    capture->deliver(picture(5, 64, 48));
    drainPipelineQueue();
    ASSERT_TRUE(shownEventually(compressedRenders));
    EXPECT_EQ(compressedRenders[0].width(), 16);
}

TEST_F(PipelineTest, NoCompressedPreviewPictureIsEncodedOrDecodedWhileNobodySeesThePreview) {
    using Size = StreamPipelineCoordinator::Dimensions;
    make(VideoCodecFormat::h264, true);
    coordinator->setPreviewSize(Size{0, 0});
    syncWait(coordinator->startCapturePreview());
    for (int i = 0; i < 3; ++i) {
        capture->deliver(picture(i, 64, 48));
        drainPipelineQueue();
    }
    main->runUntilIdle();
    // The encoder never opened a session: the pictures went nowhere near it.
    EXPECT_FALSE(coordinator->h264h265Encoder().currentSession());
    EXPECT_TRUE(compressedRenders.empty());
    // The figures still name the compressed preview.
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots[0].currentResolution,
              StreamPipelineCoordinator::previewResolutionText(64, 48, true, VideoCodecFormat::h264));

    // Seen again: encoded, decoded and shown at once.
    coordinator->setPreviewSize(Size{64, 48});
    capture->deliver(picture(3, 64, 48));
    drainPipelineQueue();
    ASSERT_TRUE(shownEventually(compressedRenders));
    EXPECT_EQ(compressedRenders[0].width(), 64);
}

}  // namespace
