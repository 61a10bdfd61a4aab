#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "Core/Pipeline/PipelineMetrics.h"
#include "Features/Preview/ViewModels/StreamRenderFrame.h"
#include "Platform/Observable/Published.h"
#include "Platform/Observable/Subject.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// What the preview card and the performance readout show: the latest pipeline figures, the
// resolution text, whether the readout is visible, whether a preview picture has arrived, and
// the pictures themselves.
//
// Pictures reach it on the main thread from the pipeline, which keeps only the newest one
// waiting for that thread and sizes it to surfaceSize. Figures arrive far more often than a
// screen can show them (a metrics snapshot after every sent frame, up to 120 a second): they
// reach the screen at most once per metrics interval (the screen's refresh period), as one
// grouped change announced by metricsChanged().
//
// Properties change on the main thread only; updateMetrics() may be called from any thread.
class PreviewViewModel final : public std::enable_shared_from_this<PreviewViewModel> {
    struct Passkey {};

public:
    static constexpr std::chrono::nanoseconds defaultMetricsInterval{16'666'667};  // one 60 Hz frame

    static std::shared_ptr<PreviewViewModel> create(std::chrono::nanoseconds metricsInterval = defaultMetricsInterval);
    PreviewViewModel(Passkey, std::chrono::nanoseconds metricsInterval);
    PreviewViewModel(const PreviewViewModel&) = delete;
    PreviewViewModel& operator=(const PreviewViewModel&) = delete;

    Published<double> fps{0};
    Published<double> latencyMs{0};
    Published<double> bitrateMbps{0};
    Published<std::int64_t> droppedFrames{0};
    Published<double> cpuUsage{0};
    Published<double> gpuUsage{0};
    Published<bool> isHUDVisible{true};
    Published<std::string> currentResolution{std::string("No Active Stream")};
    Published<bool> isStreamingActive{false};
    // The size in pixels at which the preview surface shows pictures: 0 × 0 while nobody sees
    // it (no surface, its window hidden or minimised); unset until a surface reports. Written by
    // the surface on the main thread; the pipeline sizes the preview's pictures by it.
    struct SurfaceSize {
        int width = 0;
        int height = 0;
        friend bool operator==(const SurfaceSize&, const SurfaceSize&) = default;
    };
    Published<std::optional<SurfaceSize>> surfaceSize{std::nullopt};

    // Every picture handed to the screen, on the main thread.
    const Subject<StreamRenderFrame>& frameSubject() const { return frameSubject_; }
    // Sent once after each grouped update of the figures (and after a reset), on the main thread.
    const Subject<std::monostate>& metricsChanged() const { return metricsChanged_; }

    void toggleHUD();
    // Keeps the snapshot as the newest figures; they are copied into the properties, unrounded,
    // at the next metrics tick. Any thread.
    void updateMetrics(const PipelineMetrics::Snapshot& snapshot);
    // Main thread: marks the stream active (written only when it was not) and hands the picture
    // to the screen at once. The pipeline already keeps only its newest picture waiting for the
    // main thread; a second slot and a second turn of the queue would only add a delay.
    void renderSampleBuffer(const VideoFrame& buffer);
    void renderCGImage(const VideoFrame& image);
    // Zeroes the stream figures and marks the stream inactive ("Idle / Ready"); CPU, GPU and the
    // readout's visibility stay. A snapshot not yet shown is dropped.
    void resetStreamState();

    // The screen's refresh period: the figures change at most this often.
    void setMetricsInterval(std::chrono::nanoseconds interval);
    std::chrono::nanoseconds metricsInterval() const;

private:
    using Clock = std::chrono::steady_clock;

    void render(StreamRenderFrame frame);
    void flushMetrics();

    Subject<StreamRenderFrame> frameSubject_;
    Subject<std::monostate> metricsChanged_;

    mutable std::mutex metricsMutex_;
    std::chrono::nanoseconds metricsInterval_;
    std::optional<PipelineMetrics::Snapshot> pendingSnapshot_;
    bool metricsFlushPending_ = false;
    std::optional<Clock::time_point> lastFlush_;
};

}  // namespace ulvano
