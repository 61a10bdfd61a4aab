#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Core/Codec/Models/EncodedFrame.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Video/VideoEncoder.h"
#include "Platform/Video/VideoFrame.h"
#include "Shared/CommonTypes/VideoCodecFormat.h"

namespace ulvano {

// Turns BGRA pictures into H.264 or HEVC access units for real-time streaming: one encoder
// session sized from the pictures (even-floored by cropping), rebuilt when the size or the codec
// changes; no frame reordering; a key frame at least every `targetFPS` pictures and at least once
// a second; average bit rate with a cap of 1.5 times that rate over one second. Output is
// Annex-B with 4-byte start codes and the parameter sets in front of every key frame.
//
// A picture may carry a smaller output size than its pixels (a capture left unscaled): the
// session is then opened at the output size and the picture is scaled and converted in one pass.
//
// Every picture is encoded on the encoder's output thread, one at a time; of the pictures
// submitted while one is being encoded only the newest waits, and the ones it overtook are
// finished without a frame. Each submission that
// returns normally gets exactly one call of the output handler on that thread: with the frame,
// or with no frame when the encoder produced none (`skipped`: empty or overtaken picture;
// `transmit` with no frame: encoder failure). A submission
// that throws gets no call.
//
// A transmit picture is encoded under the format current when its encode starts, never under
// one chosen before: while the format is `jpeg` (the JPEG encoder's turn) it is finished
// without a frame. Each call of the output handler carries the format tag that was current
// when the picture was encoded, so the receiver can tell a frame made before a format change
// from one made after it, whenever it gets to look.
class VTH264H265Encoder {
public:
    // Which road a picture came by: the synchronous preview encode or the asynchronous
    // transmit encode. `skipped` ends a transmit submission that was never encoded (no pixels,
    // or overtaken by a newer picture while it waited): a lost frame, but no encoder failure.
    enum class Submission { preview, transmit, skipped };
    using OutputHandler = std::function<void(Submission, const std::optional<EncodedFrame>&, std::uint64_t formatTag)>;

    struct Dimensions {
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const Dimensions&, const Dimensions&) = default;
    };

    // What the live session was opened with.
    struct SessionInfo {
        int width = 0;
        int height = 0;
        VideoCodecFormat codec = VideoCodecFormat::h265;
        int fps = 0;
        VideoRateControl rate;
        std::string encoderName;
    };

    // Stores the values as given (no clamping); creates no session. `renderNode` is the GPU's
    // DRM render node to try hardware encoding on; without one the software encoders are used.
    VTH264H265Encoder(VideoCodecFormat format, double targetBitrateMbps, std::optional<Dimensions> targetDimensions,
                      std::int64_t targetFPS, std::optional<std::string> renderNode = std::nullopt);
    // Pictures already submitted are finished (and reported) first; then the session goes.
    ~VTH264H265Encoder();
    VTH264H265Encoder(const VTH264H265Encoder&) = delete;
    VTH264H265Encoder& operator=(const VTH264H265Encoder&) = delete;

    VideoCodecFormat format() const;
    double targetBitrateMbps() const;
    // Only stored: the session follows the pictures' own size.
    std::optional<Dimensions> targetDimensions() const;
    std::int64_t targetFPS() const;
    // Degrees 0...359; only stored, pictures are never rotated here.
    std::int64_t rotationAngle() const { return rotationAngle_.load(); }

    void setOnEncodedFrame(OutputHandler handler);
    // The handler set last; empty when none. A test wraps it to hold a frame between its encode
    // and its delivery.
    OutputHandler onEncodedFrame() const;

    // A real change drops the session; the next picture builds one of the new codec. `formatTag`
    // is what the output handler reports for the pictures encoded from now on (the caller's
    // count of its format changes); it is stored even when the format stays. There is no
    // default: a receiver that compares tags would drop every frame tagged with one it never
    // chose.
    void setFormat(VideoCodecFormat format, std::uint64_t formatTag);
    // Clamped to 1...100 Mbit/s. Applied to the live session where the encoder allows it,
    // otherwise the session is rebuilt at the next picture.
    void setBitrate(double mbps);
    // Raised to 1 when smaller; the session is rebuilt at the next picture with the new rate
    // and key-frame interval.
    void setTargetFPS(std::int64_t fps);
    // Absent when width or height is 0 or less.
    void setTargetDimensions(std::int64_t width, std::int64_t height);
    void updateRotation(std::int64_t degrees);
    // Used from the next session on.
    void setRenderNode(std::optional<std::string> renderNode);

    // The next picture is encoded as an IDR key frame with its parameter sets.
    void requestKeyFrame();

    // Encodes one picture and waits for it. No value for an empty picture or when the encoder
    // gave no output. Throws Error("VTH264H265Encoder", code, "Failed to create
    // video encoder session (code: <code>)") when no session can be built.
    std::optional<EncodedFrame> encode(const VideoFrame& picture, std::uint64_t captureTimestampNs);
    // Hands the picture to the output thread and returns at once; the frame (or no frame) comes
    // through the output handler. Throws as encode() when no session can be built.
    void encodeAsync(const VideoFrame& picture, std::uint64_t captureTimestampNs);

    // Opens the session for the target dimensions on the encoder's own thread, so that the
    // first picture finds it ready; nothing when a session exists or no target is set. A
    // picture of another size still rebuilds it.
    void prepareSession();

    // The live session, if any (diagnostics and tests).
    std::optional<SessionInfo> currentSession() const;

    // Average bit rate and its one-second cap of 1.5 times for `mbps`.
    static VideoRateControl rateControlFor(double mbps);

private:
    // Both need sessionLock_ held.
    void ensureSession(const VideoFrame& picture);
    void ensureSession(int pictureWidth, int pictureHeight);
    std::optional<EncodedFrame> encodeNow(const VideoFrame& picture, std::uint64_t captureTimestampNs);
    // On the output thread: encodes under the session lock and makes the submission's one callback.
    std::optional<EncodedFrame> encodeAndDeliver(const VideoFrame& picture, std::uint64_t captureTimestampNs,
                                                 Submission submission);
    std::uint64_t currentFormatTag() const;
    void deliver(Submission submission, const std::optional<EncodedFrame>& frame, std::uint64_t formatTag);

    mutable std::mutex sessionLock_;
    VideoCodecFormat format_;
    std::uint64_t formatTag_ = 0;
    double targetBitrateMbps_;
    std::optional<Dimensions> targetDimensions_;
    std::int64_t targetFPS_ = 60;
    std::atomic<std::int64_t> rotationAngle_{0};
    std::optional<std::string> renderNode_;
    bool hardwareRefused_ = false;

    std::unique_ptr<VideoEncoder> session_;
    int currentSessionWidth_ = 0;
    int currentSessionHeight_ = 0;
    VideoCodecFormat currentSessionCodec_ = VideoCodecFormat::h265;
    bool rebuildNeeded_ = false;
    bool keyFrameRequested_ = false;
    std::optional<std::uint64_t> lastKeyFrameNs_;

    // The one picture waiting for the output thread (the newest submitted).
    struct Waiting {
        VideoFrame picture;
        std::uint64_t captureTimestampNs = 0;
        std::uint64_t number = 0;
    };
    std::mutex waitingLock_;
    std::optional<Waiting> waiting_;
    std::uint64_t submissions_ = 0;

    mutable std::mutex handlerLock_;
    OutputHandler onEncodedFrame_;

    SerialQueue outputQueue_{"com.ulvano.video.encoderOutput"};
};

}  // namespace ulvano
