#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/Codec/CodecTestSupport.h"
#include "Core/Pipeline/PipelineTestSupport.h"
#include "Core/Pipeline/StreamPipelineCoordinator.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Media/MediaFixtures.h"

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

    std::size_t transmittedCount() {
        std::lock_guard lock(mutex);
        return transmitted.size();
    }
    std::size_t errorCount() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
    std::int64_t dropped() { return coordinator->metrics().snapshot().droppedFrames; }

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

    // The raw preview keeps running while transmitting, and the metrics follow each frame.
    main->runUntilIdle();
    EXPECT_EQ(rawRenders.size(), 5u);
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

    capture->deliver(picture(5));
    EXPECT_EQ(dropped(), 1);
    drainEncoder();
    // Pictures 1 and 2 were overtaken by 3 while they waited: only the newest waiting picture
    // is encoded, the others give their places back without a frame.
    ASSERT_EQ(transmittedCount(), 3u);
    EXPECT_EQ(transmitted[0].codecType, 2);
    EXPECT_TRUE(transmitted[0].isKeyFrame);
    EXPECT_NE(transmitted[0].thread, std::this_thread::get_id());
}

TEST_F(PipelineTest, PicturesTheEncoderFinishesWithoutOutputGiveTheirPlaceBack) {
    make(VideoCodecFormat::h265);
    syncWait(coordinator->startTransmission());
    for (int i = 0; i < 5; ++i) {
        capture->deliver(VideoFrame());  // no pixels: no output
        drainEncoder();
    }
    capture->deliver(picture());
    drainEncoder();
    EXPECT_EQ(dropped(), 0);
    ASSERT_EQ(transmittedCount(), 1u);
    EXPECT_EQ(transmitted[0].codecType, 3);
}

TEST_F(PipelineTest, AFailedSubmissionGivesItsPlaceBackCountsOneDropAndReportsOnce) {
    make(VideoCodecFormat::h265);
    syncWait(coordinator->startTransmission());
    // A 1x1 picture has no even size an encoder session can be built for.
    for (int i = 0; i < 4; ++i) {
        capture->deliver(VideoFrame::allocate(1, 1));
        EXPECT_EQ(errorCount(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(dropped(), i + 1);
    }
    EXPECT_EQ(errors[0].first.domain, "VTH264H265Encoder");
    EXPECT_EQ(errors[0].second, std::this_thread::get_id());  // on the producer's thread
    capture->deliver(picture());
    drainEncoder();
    EXPECT_EQ(transmittedCount(), 1u);
    EXPECT_TRUE(coordinator->isTransmitting());
}

TEST_F(PipelineTest, RawPreviewReportsTheTargetRateFirstWithTheRawLabel) {
    make(VideoCodecFormat::h265);
    syncWait(coordinator->startCapturePreview());
    capture->deliver(picture(0, 1080, 1920));
    capture->deliver(picture(1, 1080, 1920));
    EXPECT_TRUE(rawRenders.empty());  // posted, not yet run
    main->runUntilIdle();
    EXPECT_EQ(rawRenders.size(), 2u);
    ASSERT_EQ(snapshots.size(), 1u);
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

TEST_F(PipelineTest, ProducerFailuresReachOnErrorOnTheMainQueueAndChangeNothing) {
    make(VideoCodecFormat::jpeg);
    syncWait(coordinator->startTransmission());
    capture->fail(Error("SCKCaptureEngine", 3, "gone"));
    EXPECT_EQ(errorCount(), 0u);
    main->runUntilIdle();
    ASSERT_EQ(errorCount(), 1u);
    EXPECT_EQ(errors[0].first.code, 3);
    EXPECT_EQ(errors[0].second, std::this_thread::get_id());
    EXPECT_TRUE(coordinator->isCapturing());
    EXPECT_TRUE(coordinator->isTransmitting());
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
    EXPECT_TRUE(coordinator->isCapturing());
    // The media engine is now the active one: a new resolution goes to it, not to the screen.
    syncWait(coordinator->updateResolution(640, 480, 24));
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"start", "stop"}));
}

TEST_F(PipelineTest, ResolutionGoesToBothEncodersAndTheProducer) {
    make(VideoCodecFormat::h264, false, StreamPipelineCoordinator::Dimensions{1920, 1080});
    EXPECT_TRUE(coordinator->jpegEncoder().targetDimensions().has_value());
    syncWait(coordinator->updateResolution(0, 720, 24));
    EXPECT_FALSE(coordinator->jpegEncoder().targetDimensions().has_value());
    EXPECT_FALSE(coordinator->h264h265Encoder().targetDimensions().has_value());
    EXPECT_EQ(coordinator->h264h265Encoder().targetFPS(), 24);
    EXPECT_EQ(coordinator->targetFPS(), 24);
    EXPECT_EQ(capture->callLog(), (std::vector<std::string>{"config 0x720@24"}));
    syncWait(coordinator->updateResolution(1280, 720, 60));
    EXPECT_EQ(coordinator->h264h265Encoder().targetDimensions(), (VTH264H265Encoder::Dimensions{1280, 720}));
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
        main->runUntilIdle();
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

}  // namespace
