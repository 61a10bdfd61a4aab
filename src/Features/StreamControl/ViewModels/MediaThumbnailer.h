#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// Makes the small pictures of the media cards off the GUI thread, one file at a time: a still
// is decoded and scaled straight down to card size (the full picture is let go at once, so a
// library of 100-megapixel photos costs a few hundred kilobytes to show), a video gives the
// picture shown near 0.1 s.
class MediaThumbnailer {
public:
    // The card shows the thumbnail filling 150 x 75 points, turned by the item's rotation, on
    // screens of up to twice the density: the picture covers this square and no more.
    static constexpr int coverSide = 300;
    // A panorama still keeps at most this many pixels along its long side.
    static constexpr int maximumSide = 1024;
    // The moment of a video the thumbnail shows, in seconds.
    static constexpr double videoPictureTime = 0.1;

    using Done = std::function<void(VideoFrame thumbnail)>;

    MediaThumbnailer();
    // Drops the jobs that have not started and waits for the running one.
    ~MediaThumbnailer();
    MediaThumbnailer(const MediaThumbnailer&) = delete;
    MediaThumbnailer& operator=(const MediaThumbnailer&) = delete;

    // Queues one thumbnail; `done` runs on the thumbnail thread with the picture, or with an
    // empty frame when the file cannot be read. The caller moves the result where it belongs.
    void request(std::filesystem::path path, bool isVideo, Done done);

    // The thumbnail of one file, made on the calling thread; an empty frame on any failure.
    // Only a regular file is opened.
    static VideoFrame make(const std::filesystem::path& path, bool isVideo);
    // The size a picture of width x height is scaled to (never up).
    static std::pair<int, int> thumbnailSize(int width, int height);
    // `picture` scaled to thumbnailSize(); the same picture when it is small enough.
    static VideoFrame scaledDown(const VideoFrame& picture);

private:
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    // Jobs queued or running; the last of a burst hands the decoders' memory back.
    std::shared_ptr<std::atomic<int>> jobs_ = std::make_shared<std::atomic<int>>(0);
    SerialQueue queue_{"com.ulvano.media.thumbnails"};
};

}  // namespace ulvano
