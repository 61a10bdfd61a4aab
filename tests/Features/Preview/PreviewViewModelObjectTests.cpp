/*
 * Checks the Qt object that presents the preview model: a snapshot given to the model arrives
 * through the main queue as one change signal, with its figures available as finished texts.
 * Pictures, the readout toggle and resets pass through it too, and the screen's refresh rate sets
 * the model's metrics interval.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>

#include "Features/Preview/ViewModels/PreviewViewModelObject.h"
#include "Platform/Dispatch/MainQueue.h"

namespace ulvano {
namespace {

TEST(PreviewViewModelObject, FiguresChangeAsOneSignalAndAreFormattedInCpp) {
    ScopedManualMainQueue queue;
    auto model = PreviewViewModel::create(std::chrono::nanoseconds(0));
    PreviewViewModelObject face(model);
    QSignalSpy metrics(&face, &PreviewViewModelObject::metricsChanged);

    PipelineMetrics::Snapshot snapshot;
    // The raw getter keeps 59.96 while the text rounds it to 60.
    snapshot.fps = 59.96;
    snapshot.latencyMs = 12.25;
    snapshot.bitrateMbps = 7.95;
    snapshot.droppedFrames = 4;
    snapshot.cpuUsage = 140.04;
    snapshot.gpuUsage = 0;
    snapshot.currentResolution = "1920 \u00D7 1080 @ 60 FPS";
    model->updateMetrics(snapshot);
    queue->runUntilIdle();

    EXPECT_EQ(metrics.count(), 1);
    EXPECT_EQ(face.fps(), 59.96);
    EXPECT_EQ(face.fpsText(), "60");
    EXPECT_EQ(face.latencyText(), "12.2 ms");  // printf rounds half to even here, as the readout wants
    EXPECT_EQ(face.bitrateText(), "8.0 Mbps");
    EXPECT_EQ(face.droppedFramesText(), "4");
    EXPECT_EQ(face.cpuUsageText(), "140.0%");
    EXPECT_EQ(face.currentResolution(), "1920 \u00D7 1080 @ 60 FPS");

    QSignalSpy hud(&face, &PreviewViewModelObject::isHUDVisibleChanged);
    face.toggleHUD();
    EXPECT_EQ(hud.count(), 1);
    EXPECT_FALSE(face.isHUDVisible());

    QSignalSpy active(&face, &PreviewViewModelObject::isStreamingActiveChanged);
    int pictures = 0;
    auto frames = face.subscribeFrames([&](const StreamRenderFrame&) { ++pictures; });
    model->renderSampleBuffer(VideoFrame::allocate(4, 4));
    queue->runUntilIdle();
    EXPECT_EQ(active.count(), 1);
    EXPECT_EQ(pictures, 1);

    // The queue is not run again here, so the second signal shows that a reset takes effect within
    // the call.
    model->resetStreamState();
    EXPECT_EQ(metrics.count(), 2);
    EXPECT_EQ(face.currentResolution(), "Idle / Ready");
}

TEST(PreviewViewModelObject, FiguresFollowTheScreensRefreshRate) {
    // The offscreen platform reports a 60 Hz screen.
    int argc = 3;
    // Qt keeps referring to argc and argv, so these writable arrays must live as long as the
    // application object.
    char name[] = "preview_face_tests", option[] = "-platform", platform[] = "offscreen";
    char* argv[] = {name, option, platform, nullptr};
    QGuiApplication app(argc, argv);
    auto model = PreviewViewModel::create(std::chrono::seconds(1));
    PreviewViewModelObject face(model);
    face.followScreenRefreshRate();
    const double hertz = QGuiApplication::primaryScreen()->refreshRate();
    // At 60 Hz this is 16666666 ns, the fraction being cut. A rate below 1 counts as 60, which
    // also avoids dividing by zero.
    const auto expected = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / (hertz >= 1 ? hertz : 60.0)));
    EXPECT_EQ(model->metricsInterval(), expected);
    EXPECT_LT(model->metricsInterval(), std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace ulvano
