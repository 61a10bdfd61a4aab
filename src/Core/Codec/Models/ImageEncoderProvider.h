#pragma once

#include <cstdint>
#include <optional>

#include "Core/Codec/Models/EncodedFrame.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// A still-image encoder (JPEG) as the pipeline drives it.
class ImageEncoderProvider {
public:
    virtual ~ImageEncoderProvider() = default;

    // The quality in use, 1...100.
    virtual double currentQuality() const = 0;
    // Encodes one BGRA picture; no value for an empty picture or one that could not be compressed.
    // May throw Error.
    virtual std::optional<EncodedFrame> encode(const VideoFrame& frame, std::uint64_t captureTimestampNs) = 0;
    // Clamped to 1...100.
    virtual void updateQuality(double quality) = 0;
    // Drops any per-stream state.
    virtual void resetSession() = 0;
};

}  // namespace ulvano
