#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "Core/Codec/Models/EncodedFrame.h"
#include "Platform/Video/VideoCodec.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

class VideoDecoder;

// Decodes the H.264/HEVC encoder's own frames back into BGRA pictures for the local preview.
// Never fails: every problem yields no picture.
class VTH264H265Decoder {
public:
    VTH264H265Decoder() = default;
    ~VTH264H265Decoder();
    VTH264H265Decoder(const VTH264H265Decoder&) = delete;
    VTH264H265Decoder& operator=(const VTH264H265Decoder&) = delete;

    // The picture of one encoded frame, or an empty frame. The decoder session follows the
    // frames: a change of codec or size starts a new one (which then waits for a key frame).
    VideoFrame decodeToCGImage(const EncodedFrame& encodedFrame);

    // Forgets the session; a decode running meanwhile yields no picture. Safe from any thread.
    void destroySession();

private:
    struct Session {
        std::shared_ptr<VideoDecoder> decoder;
        VideoCodec codec = VideoCodec::h264;
        std::int64_t width = 0;
        std::int64_t height = 0;
    };

    // Held for a whole decode.
    std::mutex decoderLock_;
    // Guards only session_ (destroySession does not wait for a running decode).
    std::mutex sessionLock_;
    Session session_;
};

}  // namespace ulvano
