#pragma once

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
// with FFmpeg: opened through the "file" protocol only, other streams (sound) ignored, sizes
// checked before decoding. Not thread-safe: one owner thread at a time.
class MediaInput {
public:
    // Throws Error("MediaInput", 1, reason) when the file cannot be opened, holds no video
    // stream, declares a picture outside MediaLimits or has no decoder.
    explicit MediaInput(const std::filesystem::path& path);
    ~MediaInput();
    MediaInput(const MediaInput&) = delete;
    MediaInput& operator=(const MediaInput&) = delete;

    // The length of the file in seconds; NaN when the container does not say.
    double duration() const;
    // The time one picture stays on screen, from the stream's frame rate (1/30 s when unknown).
    double frameDuration() const;

    // The next picture in decoding order, or nothing at the end (or when the rest of the file
    // cannot be decoded). Throws Error("MediaInput", 2, ...) when a picture cannot be held in memory.
    std::optional<DecodedPicture> next();
    // Moves to the key frame at or before `seconds`; the next picture decoded comes from there.
    void seekToKeyFrame(double seconds);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ulvano
