/*
 * Gathers metrics snapshots into one pending slot and publishes the newest to the observable
 * properties on the main thread, while pictures go straight to the frame subject. updateMetrics()
 * stores and schedules, flushMetrics() publishes, and the two meet in the fields guarded by
 * metricsMutex_. That lock is released before a property is set, so a subscriber can call
 * updateMetrics() or metricsInterval() without deadlock.
 */
#include "Features/Preview/ViewModels/PreviewViewModel.h"

#include "Platform/Dispatch/MainQueue.h"

namespace ulvano {

std::shared_ptr<PreviewViewModel> PreviewViewModel::create(std::chrono::nanoseconds metricsInterval) {
    return std::make_shared<PreviewViewModel>(Passkey{}, metricsInterval);
}

PreviewViewModel::PreviewViewModel(Passkey, std::chrono::nanoseconds metricsInterval)
    : metricsInterval_(metricsInterval) {}

void PreviewViewModel::toggleHUD() { isHUDVisible.set(!isHUDVisible.get()); }

void PreviewViewModel::setMetricsInterval(std::chrono::nanoseconds interval) {
    std::lock_guard lock(metricsMutex_);
    metricsInterval_ = interval;
}

std::chrono::nanoseconds PreviewViewModel::metricsInterval() const {
    std::lock_guard lock(metricsMutex_);
    return metricsInterval_;
}

void PreviewViewModel::updateMetrics(const PipelineMetrics::Snapshot& snapshot) {
    std::chrono::nanoseconds delay{0};
    {
        std::lock_guard lock(metricsMutex_);
        pendingSnapshot_ = snapshot;
        // The flush already queued will take the snapshot just stored, so a burst of updates costs
        // one task.
        if (metricsFlushPending_) return;
        metricsFlushPending_ = true;
        if (lastFlush_) {
            // With a 16 ms interval and the last flush 10 ms ago, the delay is 6 ms; after 20 ms
            // it stays 0.
            const auto due = *lastFlush_ + metricsInterval_;
            const auto now = Clock::now();
            if (due > now) delay = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now);
        }
    }
    std::weak_ptr<PreviewViewModel> weak = weak_from_this();
    auto flush = [weak] {
        if (auto self = weak.lock()) self->flushMetrics();
    };
    if (delay.count() > 0) postToMainAfter(delay, std::move(flush));
    else postToMain(std::move(flush));
}

void PreviewViewModel::flushMetrics() {
    std::optional<PipelineMetrics::Snapshot> snapshot;
    {
        std::lock_guard lock(metricsMutex_);
        // Cleared under the same lock that takes the snapshot, so an update arriving afterwards
        // queues its own flush.
        metricsFlushPending_ = false;
        snapshot = std::exchange(pendingSnapshot_, std::nullopt);
        // Empty when resetStreamState() dropped the snapshot after the flush was queued;
        // lastFlush_ then keeps its earlier value.
        if (!snapshot) return;
        lastFlush_ = Clock::now();
    }
    fps.set(snapshot->fps);
    latencyMs.set(snapshot->latencyMs);
    bitrateMbps.set(snapshot->bitrateMbps);
    droppedFrames.set(snapshot->droppedFrames);
    cpuUsage.set(snapshot->cpuUsage);
    gpuUsage.set(snapshot->gpuUsage);
    currentResolution.set(snapshot->currentResolution);
    metricsChanged_.send(std::monostate{});
}

void PreviewViewModel::renderSampleBuffer(const VideoFrame& buffer) { render(StreamRenderFrame::sampleBuffer(buffer)); }

void PreviewViewModel::renderCGImage(const VideoFrame& image) { render(StreamRenderFrame::cgImage(image)); }

void PreviewViewModel::render(StreamRenderFrame frame) {
    if (!isStreamingActive.get()) isStreamingActive.set(true);
    frameSubject_.send(frame);
}

void PreviewViewModel::resetStreamState() {
    {
        std::lock_guard lock(metricsMutex_);
        // metricsFlushPending_ is left alone because a queued flush still runs: it clears the flag
        // and publishes whatever snapshot arrived in between.
        pendingSnapshot_.reset();
    }
    fps.set(0);
    latencyMs.set(0);
    bitrateMbps.set(0);
    droppedFrames.set(0);
    isStreamingActive.set(false);
    currentResolution.set("Idle / Ready");
    metricsChanged_.send(std::monostate{});
}

}  // namespace ulvano
