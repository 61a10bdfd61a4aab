#pragma once

#include "Core/Codec/Models/EncodedFrame.h"
#include "Core/Codec/Models/ImageDecoderProvider.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// Reads a JPEG frame back into a BGRA picture for the local compression preview. Keeps no state
// and may be used from any thread; a frame that does not decode gives an empty picture.
class VTJPEGDecoder final : public ImageDecoderProvider {
public:
    VTJPEGDecoder() = default;

    // The decoded picture; its timestamp is 0.
    VideoFrame decodeToCGImage(const EncodedFrame& frame) const;
    // The decoded picture as BGRA pixels; its timestamp is 0. Never throws.
    VideoFrame decodeToPixelBuffer(const EncodedFrame& frame) override;
    // The decoded picture stamped with the frame's pts in nanoseconds. Never throws.
    VideoFrame decode(const EncodedFrame& frame) override;
    void resetSession() override {}
};

}  // namespace ulvano
