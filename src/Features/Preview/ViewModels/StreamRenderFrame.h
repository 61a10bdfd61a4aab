#pragma once

#include <variant>

#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// One picture for the preview surface: a raw captured or media picture, or a picture decoded
// back from the compressed result. Copies share the pixels.
class StreamRenderFrame {
public:
    enum class Kind { sampleBuffer, cgImage };

    static StreamRenderFrame sampleBuffer(VideoFrame frame) { return {Kind::sampleBuffer, std::move(frame)}; }
    static StreamRenderFrame cgImage(VideoFrame image) { return {Kind::cgImage, std::move(image)}; }

    Kind kind() const { return kind_; }
    const VideoFrame& picture() const { return picture_; }

private:
    StreamRenderFrame(Kind kind, VideoFrame picture) : kind_(kind), picture_(std::move(picture)) {}

    Kind kind_;
    VideoFrame picture_;
};

}  // namespace ulvano
