#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Video/VideoCodec.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// Rate control: an average bit rate with a cap over a window (the VBV buffer).
struct VideoRateControl {
    // Average, bits per second.
    std::int64_t bitRate = 0;
    // Cap, bits per second.
    std::int64_t maxRate = 0;
    // Bits the cap is measured over (maxRate x window).
    std::int64_t bufferSize = 0;

    friend bool operator==(const VideoRateControl&, const VideoRateControl&) = default;
};

struct VideoEncoderConfig {
    VideoCodec codec = VideoCodec::h264;
    // Even, at least 2: the size the encoder is opened for. Pictures are cropped to it.
    int width = 0;
    int height = 0;
    // Frames per second; also the key-frame interval in frames.
    int fps = 60;
    VideoRateControl rate;
    // When positive, the rate-control buffer holds only this many frame times at the cap rate,
    // so that no picture, a key frame included, is larger than what the cap moves in that time
    // and none stalls the pictures behind it. 0: the rate's own buffer.
    int pictureBudgetFrames = 0;
    // Encoder threads (software encoders); 0 picks the measured default for the size.
    int encoderThreads = 0;
    // Slice threads of the colour conversion; 0 picks the measured default for the size.
    int conversionThreads = 0;
    // A DRM render node (/dev/dri/renderD128) to try the VAAPI encoder on first.
    std::optional<std::string> renderNode;
};

// One encoded picture in Annex-B form: every unit behind 00 00 00 01, and on a key frame the
// parameter sets first.
struct EncodedPicture {
    std::vector<std::uint8_t> data;
    bool isKeyFrame = false;
};

// A real-time H.264 or HEVC encoder session on libavcodec: VAAPI on the given render node when it
// opens and encodes a test picture, else libx264 or libx265; zero latency, no B-frames, a key
// frame every `fps` frames, BGRA pictures converted in one threaded pass (ColorConverter).
class VideoEncoder {
public:
    // Throws Error("VideoEncoder", averror, ...) when no encoder opens.
    explicit VideoEncoder(const VideoEncoderConfig& config);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Encodes one BGRA picture: scaled to the session size in the conversion pass when its
    // output size differs from its pixels, else cropped to it; `forceKeyFrame` makes it an IDR
    // picture with parameter sets. No value when the encoder gave no output for it.
    // Throws Error("VideoEncoder", averror, ...) when the encoder refuses the picture.
    std::optional<EncodedPicture> encode(const VideoFrame& picture, bool forceKeyFrame);

    // Changes the rate for the next picture; false when this encoder cannot change it live
    // (the owner then opens a new session).
    bool updateRateControl(const VideoRateControl& rate);

    const VideoEncoderConfig& config() const;
    const VideoRateControl& rateControl() const;
    // "libx264", "libx265", "h264_vaapi" or "hevc_vaapi".
    const std::string& encoderName() const;
    bool isHardware() const;

    // Whether the VAAPI encoder of `codec` on `renderNode` opens and encodes its test picture.
    static bool hardwareEncodes(VideoCodec codec, const std::string& renderNode);

    // Threads chosen by measurement on an 8-core machine for a picture of this many pixels.
    static int defaultEncoderThreads(VideoCodec codec, int width, int height);
    static int defaultConversionThreads(int width, int height);

private:
    struct Session;
    std::unique_ptr<Session> session_;
};

}  // namespace ulvano
