#pragma once

#include <cstdint>
#include <memory>

struct AVFrame;

namespace ulvano {

// The one picture type of the system: a reference-counted BGRA picture (captured screens,
// decoded media, thumbnails, decoded preview images). Copies share the same pixels, so handing
// a frame on copies nothing; an empty frame (default-constructed) holds no picture.
class VideoFrame {
public:
    VideoFrame() = default;

    // A new, uninitialised BGRA picture; rows are padded to a 64-byte stride.
    // Throws Error("VideoFrame", 1, ...) for a size outside 1...16384 per side or when out of memory.
    static VideoFrame allocate(int width, int height, std::uint64_t timestampNs = 0);
    // Takes a new reference to `frame`, which must hold a packed BGRA (AV_PIX_FMT_BGRA) picture.
    static VideoFrame wrap(const AVFrame* frame, std::uint64_t timestampNs);

    explicit operator bool() const { return frame_ != nullptr; }
    int width() const;
    int height() const;
    // Bytes from one row to the next.
    int stride() const;
    const std::uint8_t* data() const;
    // Writable only while the picture is being produced; shared frames are treated as immutable.
    std::uint8_t* mutableData();
    // Host-clock nanoseconds at which the picture was captured or presented.
    std::uint64_t timestampNs() const { return timestampNs_; }
    void setTimestampNs(std::uint64_t timestampNs) { timestampNs_ = timestampNs; }

    // The size the picture is meant to be shown and sent at. A capture may hand out its pixels
    // unscaled and leave the scaling to the one pass that also converts them for the encoder;
    // consumers that need pixels of the output size scale them (PictureScaler). By default the
    // picture's own size.
    int outputWidth() const { return outputWidth_ > 0 ? outputWidth_ : width(); }
    int outputHeight() const { return outputHeight_ > 0 ? outputHeight_ : height(); }
    void setOutputSize(int width, int height) {
        outputWidth_ = width;
        outputHeight_ = height;
    }
    bool needsScaling() const { return frame_ && (outputWidth() != width() || outputHeight() != height()); }

    const AVFrame* avFrame() const { return frame_.get(); }
    // How many VideoFrame values share this picture (for tests and diagnostics).
    long useCount() const { return frame_.use_count(); }

private:
    explicit VideoFrame(std::shared_ptr<AVFrame> frame, std::uint64_t timestampNs)
        : frame_(std::move(frame)), timestampNs_(timestampNs) {}

    std::shared_ptr<AVFrame> frame_;
    std::uint64_t timestampNs_ = 0;
    int outputWidth_ = 0;
    int outputHeight_ = 0;
};

}  // namespace ulvano
