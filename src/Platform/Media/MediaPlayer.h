#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "Platform/Media/MediaInput.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// Plays the pictures of a video file against a steady-clock playback clock. A named decode
// thread keeps up to three pictures decoded ahead; whoever shows the pictures asks for the one
// due now. Seeking is frame-exact (back to the key frame, then decoded forward to the target);
// with `loop` the video starts over at the end, otherwise it stays on its last picture. Sound is
// not played. All operations are thread-safe.
class MediaPlayer {
public:
    struct Picture {
        VideoFrame frame;
        // Presentation time in seconds from the start of the file.
        double time = 0;
        // Different for every picture the decode thread hands over.
        std::uint64_t serial = 0;
    };

    // Opens the file and decodes its first picture, paused at it. Throws Error("MediaPlayer", 1,
    // reason) when the file cannot be opened or its first picture cannot be decoded, also when
    // `stop` was raised or MediaInput's time limit passed meanwhile. The player raises `stop`
    // itself when it goes.
    MediaPlayer(const std::filesystem::path& path, bool loop,
                std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false));
    // Gives up the read under way, then stops and joins the decode thread.
    ~MediaPlayer();
    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // Length in seconds; NaN when unknown.
    double duration() const { return duration_; }
    // The playback position in seconds, within 0...duration.
    double currentTime() const;
    bool isPlaying() const;
    void play();
    void pause();
    // Jumps to `seconds` (limited to 0...duration); a non-finite time is ignored.
    void seek(double seconds);
    // The picture on screen at the current playback position; nothing before the first one.
    std::optional<Picture> currentPicture();

private:
    struct Entry {
        Picture picture;
        // Position on the playback clock at which it is due (laps of a loop add up).
        double due = 0;
        double lapStart = 0;
    };
    using Clock = std::chrono::steady_clock;

    double positionLocked() const;
    void run();
    void seekOnThread(double target, std::uint64_t generation);
    void push(DecodedPicture decoded, double lapStart);

    const std::shared_ptr<std::atomic<bool>> stop_;
    std::unique_ptr<MediaInput> input_;  // only the decode thread touches it once running
    const bool loop_;
    const double duration_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> ahead_;
    std::optional<Picture> current_;
    double currentLapStart_ = 0;
    bool playing_ = false;
    double anchorPosition_ = 0;
    Clock::time_point anchorTime_ = Clock::now();
    std::optional<double> seekRequest_;
    std::uint64_t generation_ = 0;
    double decodeLapStart_ = 0;
    bool ended_ = false;
    bool stopping_ = false;
    std::uint64_t nextSerial_ = 1;
    std::thread thread_;
};

}  // namespace ulvano
