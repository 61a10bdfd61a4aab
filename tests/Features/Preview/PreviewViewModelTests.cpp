/*
 * Checks how pictures and metrics snapshots travel through the preview model to its observable
 * values. A picture rendered on the main thread is passed on within the call, whereas a snapshot
 * waits for the main queue, gives way to a newer one and is applied as one grouped change per
 * interval at most. Most tests share a fixture that subscribes before anything is sent and runs
 * the queue by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Platform/Dispatch/MainQueue.h"

namespace ulvano {
namespace {

using namespace std::chrono_literals;

// The fixed figures are all non-zero, so one that was lost or reset stands out against 0.
PipelineMetrics::Snapshot snapshot(double fps, std::string resolution = "1280 \u00D7 720 @ 60 FPS") {
    PipelineMetrics::Snapshot value;
    value.fps = fps;
    value.latencyMs = 12.345;
    value.bitrateMbps = 7.25;
    value.droppedFrames = 3;
    value.totalFrames = 999;
    value.currentResolution = std::move(resolution);
    value.cpuUsage = 140.5;
    value.gpuUsage = 33.3;
    return value;
}

// The member order matters. The queue is made before the model and outlives it, and each
// subscription follows the vector or counter its callback writes to, so it is gone before its
// target. The interval of zero keeps throttling out of tests that do not ask for it.
struct PreviewFixture {
    ScopedManualMainQueue queue;
    std::shared_ptr<PreviewViewModel> model = PreviewViewModel::create(std::chrono::nanoseconds(0));
    std::vector<StreamRenderFrame> shown;
    Subscription frames = model->frameSubject().subscribe([this](const StreamRenderFrame& f) { shown.push_back(f); });
    int groupedChanges = 0;
    Subscription metrics = model->metricsChanged().subscribe([this](const auto&) { ++groupedChanges; });
};

TEST(PreviewViewModel, StartsIdleWithTheReadoutShown) {
    auto model = PreviewViewModel::create();
    EXPECT_TRUE(model->isHUDVisible.get());
    EXPECT_FALSE(model->isStreamingActive.get());
    // This text belongs to a new model only; after a reset it reads "Idle / Ready".
    EXPECT_EQ(model->currentResolution.get(), "No Active Stream");
    EXPECT_EQ(model->fps.get(), 0);
    EXPECT_EQ(model->droppedFrames.get(), 0);
    model->toggleHUD();
    EXPECT_FALSE(model->isHUDVisible.get());
}

TEST(PreviewViewModel, TheFirstPictureMarksTheStreamActiveOnceAndReachesTheScreen) {
    PreviewFixture f;
    int activeWrites = 0;
    auto counting = f.model->isStreamingActive.subscribe([&](bool) { ++activeWrites; });
    f.model->renderSampleBuffer(VideoFrame::allocate(8, 8));
    EXPECT_TRUE(f.model->isStreamingActive.get());
    f.queue->runUntilIdle();
    f.model->renderCGImage(VideoFrame::allocate(8, 8));
    f.queue->runUntilIdle();
    // Two pictures give one write: the second finds the stream active already. Subscribing does
    // not report the current value either, or the count would be higher.
    EXPECT_EQ(activeWrites, 1);
    ASSERT_EQ(f.shown.size(), 2u);
    EXPECT_EQ(f.shown[0].kind(), StreamRenderFrame::Kind::sampleBuffer);
    EXPECT_EQ(f.shown[1].kind(), StreamRenderFrame::Kind::cgImage);
}

TEST(PreviewViewModel, APictureRenderedOnTheMainThreadIsShownAtOnce) {
    PreviewFixture f;
    VideoFrame picture = VideoFrame::allocate(4, 4);
    picture.setTimestampNs(2);
    f.model->renderSampleBuffer(picture);
    // No turn of the main queue: the pipeline already waited for the main thread.
    ASSERT_EQ(f.shown.size(), 1u);
    EXPECT_EQ(f.shown[0].picture().timestampNs(), 2u);
    // Nothing is left waiting, so the picture is not queued for a second showing.
    EXPECT_EQ(f.queue->pendingCount(), 0u);
}

TEST(PreviewViewModel, FiguresAreStoredUnroundedAsOneGroupedChange) {
    PreviewFixture f;
    // Set by hand so that the last check can show that a snapshot leaves the flag alone.
    f.model->isStreamingActive.set(true);
    f.model->updateMetrics(snapshot(59.94));
    EXPECT_EQ(f.model->fps.get(), 0);  // not before the main queue runs
    f.queue->runUntilIdle();
    EXPECT_EQ(f.groupedChanges, 1);
    EXPECT_EQ(f.model->fps.get(), 59.94);
    EXPECT_EQ(f.model->latencyMs.get(), 12.345);
    EXPECT_EQ(f.model->bitrateMbps.get(), 7.25);
    EXPECT_EQ(f.model->droppedFrames.get(), 3);
    EXPECT_EQ(f.model->cpuUsage.get(), 140.5);
    EXPECT_EQ(f.model->gpuUsage.get(), 33.3);
    EXPECT_EQ(f.model->currentResolution.get(), "1280 \u00D7 720 @ 60 FPS");
    EXPECT_TRUE(f.model->isStreamingActive.get());
}

TEST(PreviewViewModel, FiguresReachTheScreenAtMostOncePerInterval) {
    PreviewFixture f;
    f.model->setMetricsInterval(200ms);
    // A snapshot after every sent frame: far more than the screen shows.
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    while (std::chrono::steady_clock::now() - start < 500ms) {
        f.model->updateMetrics(snapshot(++sent));
        f.queue->runFor(1ms);
    }
    // Longer than one interval, so that the last snapshot held back is still delivered.
    f.queue->runFor(300ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The bound uses the time measured, so a slow machine does not fail the test: 800 ms would
    // allow 800 / 200 + 1 = 5 changes, one at the start and one for each full interval.
    const int bound = static_cast<int>(elapsed / 200ms) + 1;
    EXPECT_GE(f.groupedChanges, 2);
    EXPECT_LE(f.groupedChanges, bound);
    EXPECT_EQ(f.model->fps.get(), sent);  // the newest snapshot wins
}

TEST(PreviewViewModel, ResetZeroesTheStreamFiguresAndDropsAWaitingSnapshot) {
    PreviewFixture f;
    f.model->updateMetrics(snapshot(60));
    f.model->renderSampleBuffer(VideoFrame::allocate(4, 4));
    f.model->toggleHUD();
    f.queue->runUntilIdle();

    // This snapshot is still waiting when the reset comes. If the reset did not drop it, the next
    // drain would bring the rate to 30.
    f.model->updateMetrics(snapshot(30));
    f.model->resetStreamState();
    f.queue->runUntilIdle();
    EXPECT_EQ(f.model->fps.get(), 0);
    EXPECT_EQ(f.model->latencyMs.get(), 0);
    EXPECT_EQ(f.model->bitrateMbps.get(), 0);
    EXPECT_EQ(f.model->droppedFrames.get(), 0);
    EXPECT_FALSE(f.model->isStreamingActive.get());
    EXPECT_EQ(f.model->currentResolution.get(), "Idle / Ready");
    // The CPU and GPU load and the hidden readout survive the reset.
    EXPECT_EQ(f.model->cpuUsage.get(), 140.5);
    EXPECT_EQ(f.model->gpuUsage.get(), 33.3);
    EXPECT_FALSE(f.model->isHUDVisible.get());
}

TEST(PreviewViewModel, FiguresForAModelThatIsGoneAreDropped) {
    ScopedManualMainQueue queue;
    auto model = PreviewViewModel::create();
    model->updateMetrics(snapshot(1));
    // The update is still queued when the last reference goes, so the drain runs it without a
    // model to write to.
    model.reset();
    EXPECT_GE(queue->runUntilIdle(), 1u);
}

}  // namespace
}  // namespace ulvano
