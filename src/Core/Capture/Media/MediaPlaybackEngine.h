#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Core/Capture/Protocols/ScreenCaptureProvider.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/Media/MediaPlayer.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// Makes an imported media file behave like a capture source: a still image is decoded once and
// sent again once a second; a video is played and each new picture is sent once, polled at
// 60 Hz, starting over at the end when asked to loop. Pictures keep the file's own size and
// pace. Sound is not played. Create it with std::make_shared: progress reports hold it weakly.
class MediaPlaybackEngine final : public FrameProducer, public std::enable_shared_from_this<MediaPlaybackEngine> {
public:
    // Current time and duration in seconds, and whether the video plays; called on the main queue.
    using PlaybackProgress = std::function<void(double currentTime, double duration, bool isPlaying)>;

    MediaPlaybackEngine();
    ~MediaPlaybackEngine() override;
    MediaPlaybackEngine(const MediaPlaybackEngine&) = delete;
    MediaPlaybackEngine& operator=(const MediaPlaybackEngine&) = delete;

    bool isRunning() const override { return running_.load(); }
    std::optional<StreamSourceDescriptor> currentSource() const override;

    // Fails with code 1 ("Failed to load image at <file name>", "Failed to load video at <file
    // name>"; also for a file that is no longer a regular file, or whose open was given up) or
    // code 2 ("Failed to create pixel buffer for image."); the engine then stays stopped.
    Task<void> startCapture() override;
    // Gives up a file's open or read under way first, so it never waits on a stuck file.
    Task<void> stopCapture() override;
    // Fails as startCapture(); after a failure while running the engine stays marked running with
    // nothing playing.
    Task<void> setSource(StreamSourceDescriptor source) override;
    // Media keeps the file's own size and pace: changes nothing.
    Task<void> updateConfiguration(std::int64_t width, std::int64_t height, std::int64_t fps) override;

    void setOnPlaybackProgress(PlaybackProgress callback);
    // A video is loaded and its clock runs.
    bool isPlaying() const;
    // Pauses a playing video, plays a paused one, then reports progress; nothing without a video.
    void togglePlayPause();
    // Seeks by a signed offset in seconds, limited to the video's length.
    void seekBy(double offset);
    // Seeks to a position in seconds, limited to the video's length; a non-finite one is ignored.
    void seekToSeconds(double seconds);
    // Posts (current time, duration, playing) to onPlaybackProgress on the main queue while a
    // video with a known, positive length is loaded.
    void notifyProgress();

private:
    // All of these run on mediaQueue_, where the timers fire.
    void startSource(const StreamSourceDescriptor& source);
    void startImagePlayback(const std::filesystem::path& url);
    void startVideoPlayback(const std::filesystem::path& url, bool loop);
    void stopImageTimer();
    void stopVideoPlayback();
    void emitPixelBuffer(const VideoFrame& frame);
    void onImageTick(std::uint64_t generation);
    void onVideoTick(std::uint64_t generation);
    std::shared_ptr<MediaPlayer> currentPlayer() const;
    // A fresh flag for the file about to be opened; raised by interruptOpen().
    std::shared_ptr<std::atomic<bool>> beginOpen();
    // Any thread: gives up the open or read of the file under way, so a stop never waits on it.
    void interruptOpen();

    std::atomic<bool> running_{false};
    mutable std::mutex mutex_;  // guards the fields below that other threads read
    std::optional<StreamSourceDescriptor> currentSource_;
    PlaybackProgress onPlaybackProgress_;
    std::shared_ptr<MediaPlayer> player_;
    std::shared_ptr<std::atomic<bool>> openStop_;

    // Touched only on mediaQueue_.
    std::unique_ptr<Timer> imageTimer_;
    std::unique_ptr<Timer> videoTimer_;
    std::unique_ptr<Timer> progressTimer_;
    VideoFrame cachedImage_;
    std::uint64_t generation_ = 0;
    std::uint64_t lastSentSerial_ = 0;

    SerialQueue mediaQueue_{"com.ulvano.media.playbackQueue"};
};

}  // namespace ulvano
