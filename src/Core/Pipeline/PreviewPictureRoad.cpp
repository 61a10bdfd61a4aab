#include "Core/Pipeline/PreviewPictureRoad.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Platform/Dispatch/MainQueue.h"

namespace ulvano {
namespace {

// The largest size of the picture's aspect that fits the bounds, never larger than the picture's
// output size; 0 × 0 for empty bounds.
std::pair<std::int64_t, std::int64_t> previewFit(const VideoFrame& picture, std::int64_t boundWidth,
                                                 std::int64_t boundHeight) {
    const auto width = static_cast<double>(picture.outputWidth());
    const auto height = static_cast<double>(picture.outputHeight());
    if (boundWidth <= 0 || boundHeight <= 0 || width <= 0 || height <= 0) return {0, 0};
    const double scale =
        std::min({1.0, static_cast<double>(boundWidth) / width, static_cast<double>(boundHeight) / height});
    return {std::max<std::int64_t>(1, std::llround(width * scale)),
            std::max<std::int64_t>(1, std::llround(height * scale))};
}

}  // namespace

PreviewPictureRoad::PreviewPictureRoad(Outlets outlets)
    : outlets_(std::move(outlets)), queue_(std::make_unique<SerialQueue>("com.ulvano.pipeline.preview")) {}

PreviewPictureRoad::~PreviewPictureRoad() {
    close();
    queue_->stop();
}

void PreviewPictureRoad::setSize(std::optional<std::pair<std::int64_t, std::int64_t>> size) {
    if (!size) {
        size_.store(noSize);
        return;
    }
    const auto side = [](std::int64_t value) {
        return static_cast<std::uint64_t>(std::clamp<std::int64_t>(value, 0, 0xffff));
    };
    size_.store(side(size->first) << 32 | side(size->second));
}

bool PreviewPictureRoad::isUnseen() const {
    const std::uint64_t packed = size_.load();
    return packed != noSize && ((packed >> 32) == 0 || (packed & 0xffffffff) == 0);
}

void PreviewPictureRoad::post(Kind kind, const VideoFrame& picture, std::optional<PipelineMetrics::Snapshot> snapshot) {
    if (!MainQueue::isInstalled()) return;
    VideoFrame shown = picture;
    if (const std::uint64_t packed = size_.load(); packed != noSize) {
        const auto [width, height] = previewFit(picture, static_cast<std::int64_t>(packed >> 32),
                                                static_cast<std::int64_t>(packed & 0xffffffff));
        if (width == 0) {
            // Nobody sees the preview: no scaling, no upload, no redraw; the figures still go.
            if (snapshot) outlets_.postMetrics(*snapshot);
            return;
        }
        shown.setOutputSize(static_cast<int>(width), static_cast<int>(height));
    }
    PendingPicture& pending = slot(kind);
    if (!shown.needsScaling()) {
        {
            std::lock_guard lock(pending.lock);
            pending.unscaled.reset();
        }
        postLatest(kind, std::move(shown), std::move(snapshot));
        return;
    }
    if (snapshot) outlets_.postMetrics(*snapshot);
    {
        // Scaled only as fast as the main thread shows them: while a picture waits there, the
        // newest waits unscaled and is scaled once the main thread has taken the other.
        std::lock_guard lock(pending.lock);
        pending.unscaled = std::move(shown);
        if (pending.scalePosted || pending.stepPosted) return;
        pending.scalePosted = true;
    }
    postScaling(kind);
}

void PreviewPictureRoad::postLatest(Kind kind, VideoFrame picture, std::optional<PipelineMetrics::Snapshot> snapshot) {
    PendingPicture& pending = slot(kind);
    // A picture may hold one of the capture's shared buffers and a 1080p one is 8 MB: a main
    // thread that falls behind must not collect them, so the newest replaces the one waiting.
    {
        std::lock_guard lock(pending.lock);
        pending.picture = std::move(picture);
        if (snapshot) pending.snapshot = std::move(snapshot);
        if (pending.stepPosted) return;
        pending.stepPosted = true;
    }
    const bool posted = outlets_.postToMain([this, kind, &pending] {
        std::optional<VideoFrame> shown;
        std::optional<PipelineMetrics::Snapshot> metrics;
        bool scaleNext = false;
        {
            std::lock_guard lock(pending.lock);
            shown = std::exchange(pending.picture, std::nullopt);
            metrics = std::exchange(pending.snapshot, std::nullopt);
            pending.stepPosted = false;
            // A newer picture came while this one waited: its turn to be scaled.
            scaleNext = pending.unscaled && !pending.scalePosted;
            if (scaleNext) pending.scalePosted = true;
        }
        if (scaleNext) postScaling(kind);
        if (!shown) return;
        outlets_.show(kind, *shown);
        if (kind == Kind::compressed && metrics) outlets_.showMetrics(*metrics);
    });
    if (!posted) {
        std::lock_guard lock(pending.lock);
        pending.picture.reset();
        pending.snapshot.reset();
        pending.stepPosted = false;
    }
}

void PreviewPictureRoad::postScaling(Kind kind) {
    queue_->post([this, kind] { scale(kind); });
}

void PreviewPictureRoad::scale(Kind kind) {
    PendingPicture& pending = slot(kind);
    std::optional<VideoFrame> picture;
    {
        std::lock_guard lock(pending.lock);
        picture = std::exchange(pending.unscaled, std::nullopt);
        pending.scalePosted = false;
    }
    if (!picture || !open_.load()) return;
    if (VideoFrame scaled = scaler_.toOutputSize(*picture)) postLatest(kind, std::move(scaled), std::nullopt);
}

}  // namespace ulvano
