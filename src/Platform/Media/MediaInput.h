#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// Picture size limits for every file the media layer reads: a picture larger than this is
// refused before its pixels are allocated, so a small file that declares a huge size costs nothing.
struct MediaLimits {
    static constexpr int maxSide = 16384;
    static constexpr long long maxPixels = 100'000'000;
    static bool allows(long long width, long long height) {
        return width >= 1 && height >= 1 && width <= maxSide && height <= maxSide && width * height <= maxPixels;
    }
};

// One decoded picture in BGRA and its presentation time in seconds from the start of the file.
struct DecodedPicture {
    VideoFrame frame;
    double time = 0;
    // The EXIF orientation (1...8) the file carries for this picture; 1 when none.
    int orientation = 1;
};

// Reads the pictures of the first video stream of a local file (a video or a still image)
// with FFmpeg: the file must be a regular one (see RegularFile) and is the only one read, never
// a file it names; other streams (sound) are ignored, sizes checked before decoding. The open
// and every later read can be given up: past a time limit, or once a stop flag is raised.
// Not thread-safe: one owner thread at a time (the stop flag excepted).
class MediaInput {
public:
    // Raised from any thread to give up the open or read under way and all later ones.
    using StopFlag = std::shared_ptr<const std::atomic<bool>>;
    // How long the open, one next() or one seekToKeyFrame() may take before it is given up.
    static constexpr std::chrono::milliseconds defaultTimeLimit{10'000};

    // Throws Error("MediaInput", 1, reason) when the file is not a regular file, cannot be
    // opened (or the open was given up), holds no video stream, declares a picture outside
    // MediaLimits or has no decoder.
    explicit MediaInput(const std::filesystem::path& path, StopFlag stop = nullptr,
                        std::chrono::milliseconds timeLimit = defaultTimeLimit);
    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    // The length of the file in seconds; NaN when the container does not say.
    double duration() const;
    // The time one picture stays on screen, from the stream's frame rate (1/30 s when unknown).
    double frameDuration() const;

    // The next picture in decoding order, or nothing at the end (or when the rest of the file
    // cannot be decoded, or the read was given up). Throws Error("MediaInput", 2, ...) when a picture cannot be held in memory.
    std::optional<DecodedPicture> next();
    // Moves to the key frame at or before `seconds`; the next picture decoded comes from there.
    void seekToKeyFrame(double seconds);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ulvano
