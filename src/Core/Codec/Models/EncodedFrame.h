#pragma once

#include <cstdint>

#include "Core/Codec/Models/MediaTime.h"
#include "Platform/Base/Bytes.h"

namespace ulvano {

// The one value that leaves every encoder: a whole encoded picture and what the pipeline, the
// metrics and the frame packet need to know about it. Immutable once built.
class EncodedFrame {
public:
    EncodedFrame(Bytes data, MediaTime pts, std::uint64_t captureTimestampNs, std::uint64_t encodeTimestampNs,
                 std::int64_t width, std::int64_t height, double quality, std::uint8_t codecType, bool isKeyFrame)
        : data_(std::move(data)),
          pts_(pts),
          captureTimestampNs_(captureTimestampNs),
          encodeTimestampNs_(encodeTimestampNs),
          width_(width),
          height_(height),
          quality_(quality),
          codecType_(codecType),
          isKeyFrame_(isKeyFrame) {}

    // A JPEG file, or an H.264/HEVC access unit in Annex-B form: every unit behind the 4-byte
    // start code 00 00 00 01, parameter sets first on key frames. Never null.
    const Bytes& data() const { return data_; }
    // Presentation time of the picture as the encoder saw it.
    MediaTime pts() const { return pts_; }
    // Host-clock nanoseconds at which the producer delivered the picture.
    std::uint64_t captureTimestampNs() const { return captureTimestampNs_; }
    // Host-clock nanoseconds at which the encoder finished the picture.
    std::uint64_t encodeTimestampNs() const { return encodeTimestampNs_; }
    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    // JPEG quality 1...100, or for H.264/HEVC the target bit rate in Mbit/s.
    double quality() const { return quality_; }
    // Wire codec byte: 1 JPEG, 2 H.264, 3 HEVC.
    std::uint8_t codecType() const { return codecType_; }
    // The picture decodes without earlier pictures; always true for JPEG.
    bool isKeyFrame() const { return isKeyFrame_; }

    // The current host time in nanoseconds (the monotonic clock): every host timestamp of the
    // capture, codec and pipeline code is read through this.
    static std::uint64_t mach_absolute_time_to_nanoseconds();

private:
    Bytes data_;
    MediaTime pts_;
    std::uint64_t captureTimestampNs_;
    std::uint64_t encodeTimestampNs_;
    std::int64_t width_;
    std::int64_t height_;
    double quality_;
    std::uint8_t codecType_;
    bool isKeyFrame_;
};

}  // namespace ulvano
