#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Core/Pipeline/PipelineMetrics.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Video/PictureScaler.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// The road of the local preview's pictures from the threads that make them (producers, pipeline
// queue, encoder output) to the main thread. Pictures are sized for the surface that shows them:
// a larger one is scaled down to fit, aspect kept, on the road's own preview queue, so the main
// thread only ever uploads what it shows; while nobody sees the preview, none is scaled or posted.
// Each kind (raw, compressed) keeps at most one picture waiting for the main thread: a newer one
// replaces it, so a busy main thread sees the newest, never a backlog.
class PreviewPictureRoad {
public:
    enum class Kind { raw, compressed };

    // Where the road hands things on; all set by the owner before the first post.
    struct Outlets {
        // Runs `step` on the main thread, keeping the road alive until it has run; false when it
        // will not run (no main queue, the owner going away).
        std::function<bool(std::function<void()> step)> postToMain;
        // Main thread: a picture to show.
        std::function<void(Kind, const VideoFrame&)> show;
        // Main thread: the figures that came with the compressed picture just shown.
        std::function<void(const PipelineMetrics::Snapshot&)> showMetrics;
        // Any thread: figures whose picture is not shown, or shown later; posted on their own.
        std::function<void(const PipelineMetrics::Snapshot&)> postMetrics;
    };

    explicit PreviewPictureRoad(Outlets outlets);
    // Joins the preview queue.
    ~PreviewPictureRoad();
    PreviewPictureRoad(const PreviewPictureRoad&) = delete;
    PreviewPictureRoad& operator=(const PreviewPictureRoad&) = delete;

    // The size in pixels at which the preview shows pictures; 0 × 0 while nobody sees it. Unset:
    // pictures go at their output size. Any thread.
    void setSize(std::optional<std::pair<std::int64_t, std::int64_t>> size);
    // The surface reported that nobody sees it.
    bool isUnseen() const;

    // Any thread: sizes the picture and posts it, with the figures (if any) that belong to it;
    // only the figures while nobody sees the preview.
    void post(Kind kind, const VideoFrame& picture, std::optional<PipelineMetrics::Snapshot> snapshot);

    // Scaling still queued is skipped from now on; the owner calls it when it starts to go away.
    void close() { open_.store(false); }

private:
    // One kind's picture waiting for the main thread.
    struct PendingPicture {
        std::mutex lock;
        std::optional<VideoFrame> picture;
        std::optional<PipelineMetrics::Snapshot> snapshot;
        bool stepPosted = false;
        // The newest picture waiting for the preview queue to scale it.
        std::optional<VideoFrame> unscaled;
        bool scalePosted = false;
    };

    PendingPicture& slot(Kind kind) { return kind == Kind::raw ? pendingRaw_ : pendingCompressed_; }
    // Puts the picture in the kind's slot and posts a step to show it unless one is posted.
    void postLatest(Kind kind, VideoFrame picture, std::optional<PipelineMetrics::Snapshot> snapshot);
    void postScaling(Kind kind);
    void scale(Kind kind);

    const Outlets outlets_;
    std::atomic<bool> open_{true};
    // Packed width << 32 | height of setSize(); noSize while unset.
    static constexpr std::uint64_t noSize = ~std::uint64_t{0};
    std::atomic<std::uint64_t> size_{noSize};
    // Box shrinking: the maximised preview of a 4K screen costs under half a core that way.
    PictureScaler scaler_{1, PictureScaler::Shrinking::box};
    PendingPicture pendingRaw_;
    PendingPicture pendingCompressed_;
    // Scales the preview's pictures off the producers' threads, the newest only.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace ulvano
