#pragma once

namespace ulvano {

// The compressed video formats the encoder and decoder layers speak.
enum class VideoCodec { h264, hevc };

}  // namespace ulvano
