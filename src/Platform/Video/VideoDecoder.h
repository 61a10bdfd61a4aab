#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "Platform/Video/VideoCodec.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// An H.264 or HEVC decoder on libavcodec for previews: low delay, one thread, Annex-B access
// units in, BGRA pictures out.
class VideoDecoder {
public:
    // Throws Error("VideoDecoder", averror, ...) when the decoder does not open.
    explicit VideoDecoder(VideoCodec codec);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    VideoCodec codec() const { return codec_; }

    // Decodes one access unit; the picture it completes as BGRA, or an empty frame when none
    // came out (no key frame seen yet, broken data). Never throws for bad input.
    VideoFrame decode(std::span<const std::uint8_t> accessUnit, std::uint64_t timestampNs = 0);

private:
    struct State;
    VideoCodec codec_;
    std::unique_ptr<State> state_;
};

}  // namespace ulvano
