#pragma once

#include "Core/Codec/Models/EncodedFrame.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// A still-image decoder (JPEG) for the preview. An empty VideoFrame means no picture.
class ImageDecoderProvider {
public:
    virtual ~ImageDecoderProvider() = default;

    // The decoded picture, ready to show. May throw Error.
    virtual VideoFrame decode(const EncodedFrame& frame) = 0;
    // The decoded picture as BGRA pixels. May throw Error.
    virtual VideoFrame decodeToPixelBuffer(const EncodedFrame& frame) = 0;
    virtual void resetSession() = 0;
};

}  // namespace ulvano
