#include "Core/Codec/VideoToolbox/VTH264H265Encoder.h"

#include <algorithm>
#include <string>

#include "Platform/Base/Error.h"
#include "Platform/Log/Log.h"

namespace ulvano {
namespace {

constexpr std::uint64_t kMaxKeyFrameDistanceNs = 1'000'000'000;
// Beyond this a frame rate is not a frame rate; keeps the key-frame interval an int.
constexpr std::int64_t kMaxFPS = 1000;

// A key frame may take at most this many frame times of the capped rate: big enough for a
// readable picture, small enough that it reaches the device about as fast as two deltas and
// never holds up the pictures behind it.
constexpr int kPictureBudgetFrames = 2;

// The session's codec: H.264 for `h264`, HEVC for everything else.
VideoCodecFormat sessionCodecFor(VideoCodecFormat format) {
    return format == VideoCodecFormat::h264 ? VideoCodecFormat::h264 : VideoCodecFormat::h265;
}

// Even, at least 2: odd edges are cropped off.
int evenFloor(int side) { return std::max(2, side & ~1); }

}  // namespace

VTH264H265Encoder::VTH264H265Encoder(VideoCodecFormat format, double targetBitrateMbps,
                                     std::optional<Dimensions> targetDimensions, std::int64_t targetFPS,
                                     std::optional<std::string> renderNode)
    : format_(format),
      targetBitrateMbps_(targetBitrateMbps),
      targetDimensions_(targetDimensions),
      targetFPS_(targetFPS),
      renderNode_(std::move(renderNode)) {}

VTH264H265Encoder::~VTH264H265Encoder() {
    outputQueue_.stop();
    std::lock_guard lock(sessionLock_);
    session_.reset();
}

VideoCodecFormat VTH264H265Encoder::format() const {
    std::lock_guard lock(sessionLock_);
    return format_;
}

double VTH264H265Encoder::targetBitrateMbps() const {
    std::lock_guard lock(sessionLock_);
    return targetBitrateMbps_;
}

std::optional<VTH264H265Encoder::Dimensions> VTH264H265Encoder::targetDimensions() const {
    std::lock_guard lock(sessionLock_);
    return targetDimensions_;
}

std::int64_t VTH264H265Encoder::targetFPS() const {
    std::lock_guard lock(sessionLock_);
    return targetFPS_;
}

void VTH264H265Encoder::setOnEncodedFrame(OutputHandler handler) {
    std::lock_guard lock(handlerLock_);
    onEncodedFrame_ = std::move(handler);
}

VTH264H265Encoder::OutputHandler VTH264H265Encoder::onEncodedFrame() const {
    std::lock_guard lock(handlerLock_);
    return onEncodedFrame_;
}

void VTH264H265Encoder::setFormat(VideoCodecFormat format, std::uint64_t formatTag) {
    std::lock_guard lock(sessionLock_);
    formatTag_ = formatTag;
    if (format == format_) return;
    format_ = format;
    session_.reset();
}

std::uint64_t VTH264H265Encoder::currentFormatTag() const {
    std::lock_guard lock(sessionLock_);
    return formatTag_;
}

void VTH264H265Encoder::setBitrate(double mbps) {
    std::lock_guard lock(sessionLock_);
    targetBitrateMbps_ = std::clamp(mbps, 1.0, 100.0);
    if (session_ && !session_->updateRateControl(rateControlFor(targetBitrateMbps_))) rebuildNeeded_ = true;
}

void VTH264H265Encoder::setTargetFPS(std::int64_t fps) {
    std::lock_guard lock(sessionLock_);
    targetFPS_ = std::max<std::int64_t>(1, fps);
    // The key-frame interval is fixed when a software session opens.
    if (session_ && session_->config().fps != std::min(targetFPS_, kMaxFPS)) rebuildNeeded_ = true;
}

void VTH264H265Encoder::setTargetDimensions(std::int64_t width, std::int64_t height) {
    std::lock_guard lock(sessionLock_);
    if (width <= 0 || height <= 0) targetDimensions_.reset();
    else targetDimensions_ = Dimensions{width, height};
}

void VTH264H265Encoder::updateRotation(std::int64_t degrees) {
    std::int64_t angle = degrees % 360;
    if (angle < 0) angle += 360;
    rotationAngle_.store(angle);
}

void VTH264H265Encoder::setRenderNode(std::optional<std::string> renderNode) {
    std::lock_guard lock(sessionLock_);
    renderNode_ = std::move(renderNode);
    hardwareRefused_ = false;
}

void VTH264H265Encoder::requestKeyFrame() {
    std::lock_guard lock(sessionLock_);
    keyFrameRequested_ = true;
}

VideoRateControl VTH264H265Encoder::rateControlFor(double mbps) {
    const auto bitsPerSecond = static_cast<std::int64_t>(mbps * 1'000'000.0);
    // 1.5 times the average, in bytes, over a window of one second.
    const auto capBytes = static_cast<std::int64_t>(static_cast<double>(bitsPerSecond) * 0.125 * 1.5);
    return VideoRateControl{bitsPerSecond, capBytes * 8, capBytes * 8};
}

std::optional<VTH264H265Encoder::SessionInfo> VTH264H265Encoder::currentSession() const {
    std::lock_guard lock(sessionLock_);
    if (!session_) return std::nullopt;
    return SessionInfo{currentSessionWidth_, currentSessionHeight_, currentSessionCodec_, session_->config().fps,
                       session_->rateControl(), session_->encoderName()};
}

void VTH264H265Encoder::ensureSession(const VideoFrame& picture) {
    ensureSession(picture.outputWidth(), picture.outputHeight());
}

void VTH264H265Encoder::ensureSession(int pictureWidth, int pictureHeight) {
    const int width = evenFloor(pictureWidth);
    const int height = evenFloor(pictureHeight);
    const VideoCodecFormat codec = sessionCodecFor(format_);
    if (session_ && !rebuildNeeded_ && width == currentSessionWidth_ && height == currentSessionHeight_ &&
        codec == currentSessionCodec_)
        return;
    session_.reset();
    VideoEncoderConfig config;
    config.codec = codec == VideoCodecFormat::h264 ? VideoCodec::h264 : VideoCodec::hevc;
    config.width = width;
    config.height = height;
    config.fps = static_cast<int>(std::clamp<std::int64_t>(targetFPS_, 1, kMaxFPS));
    config.rate = rateControlFor(targetBitrateMbps_);
    config.pictureBudgetFrames = kPictureBudgetFrames;
    if (!hardwareRefused_) config.renderNode = renderNode_;
    try {
        session_ = std::make_unique<VideoEncoder>(config);
    } catch (const Error& error) {
        Log::error("[VTH264H265Encoder] %s", error.message.c_str());
        throw Error("VTH264H265Encoder", error.code,
                    "Failed to create video encoder session (code: " + std::to_string(error.code) + ")");
    }
    if (renderNode_ && !session_->isHardware()) hardwareRefused_ = true;
    currentSessionWidth_ = width;
    currentSessionHeight_ = height;
    currentSessionCodec_ = codec;
    rebuildNeeded_ = false;
    lastKeyFrameNs_.reset();
}

std::optional<EncodedFrame> VTH264H265Encoder::encodeNow(const VideoFrame& picture, std::uint64_t captureTimestampNs) {
    ensureSession(picture);
    const std::uint64_t pictureTimeNs = captureTimestampNs != 0 ? captureTimestampNs : EncodedFrame::mach_absolute_time_to_nanoseconds();
    // A key frame at least once a second of time, not only every targetFPS pictures: a picture
    // that changes once a second would otherwise wait a minute for one.
    const bool overdue = lastKeyFrameNs_ && (pictureTimeNs < *lastKeyFrameNs_ ||
                                             pictureTimeNs - *lastKeyFrameNs_ >= kMaxKeyFrameDistanceNs);
    const bool force = keyFrameRequested_ || overdue;
    keyFrameRequested_ = false;
    auto encoded = session_->encode(picture, force);
    if (!encoded) return std::nullopt;
    if (encoded->isKeyFrame) lastKeyFrameNs_ = pictureTimeNs;
    const std::uint64_t presentationNs = picture.timestampNs() != 0 ? picture.timestampNs() : captureTimestampNs;
    const std::uint64_t now = EncodedFrame::mach_absolute_time_to_nanoseconds();
    return EncodedFrame(makeBytes(std::move(encoded->data)), MediaTime::nanoseconds(presentationNs),
                        captureTimestampNs != 0 ? captureTimestampNs : now, now, currentSessionWidth_,
                        currentSessionHeight_, targetBitrateMbps_, wireType(currentSessionCodec_),
                        encoded->isKeyFrame);
}

void VTH264H265Encoder::deliver(Submission submission, const std::optional<EncodedFrame>& frame,
                                std::uint64_t formatTag) {
    OutputHandler handler;
    {
        std::lock_guard lock(handlerLock_);
        handler = onEncodedFrame_;
    }
    if (handler) handler(submission, frame, formatTag);
}

std::optional<EncodedFrame> VTH264H265Encoder::encodeAndDeliver(const VideoFrame& picture,
                                                                 std::uint64_t captureTimestampNs,
                                                                 Submission submission) {
    std::optional<EncodedFrame> frame;
    std::uint64_t formatTag = 0;
    if (picture) {
        std::lock_guard lock(sessionLock_);
        formatTag = formatTag_;
        // A picture submitted for H.264/HEVC that waited here while the user switched to JPEG:
        // encoding it now would send the session codec's bytes to devices told to expect JPEG.
        if (submission == Submission::transmit && format_ == VideoCodecFormat::jpeg) {
            submission = Submission::skipped;
        } else {
            try {
                frame = encodeNow(picture, captureTimestampNs);
            } catch (const Error& error) {
                // A session that cannot be built fails the synchronous caller; a refused picture
                // yields no frame.
                if (submission == Submission::preview && error.domain == "VTH264H265Encoder") throw;
                if (submission == Submission::preview)
                    Log::error("[VTH264H265Encoder] %s", error.message.c_str());
                else
                    Log::error("[VTH264H265Encoder] VTCompressionSessionEncodeFrame failed: %d (%s)", error.code,
                               error.message.c_str());
            }
        }
    } else {
        formatTag = currentFormatTag();
    }
    deliver(submission, frame, formatTag);
    return frame;
}

std::optional<EncodedFrame> VTH264H265Encoder::encode(const VideoFrame& picture, std::uint64_t captureTimestampNs) {
    return outputQueue_.sync([&] { return encodeAndDeliver(picture, captureTimestampNs, Submission::preview); });
}

void VTH264H265Encoder::encodeAsync(const VideoFrame& picture, std::uint64_t captureTimestampNs) {
    if (picture) {
        // A session that cannot be built is reported to the caller. The caller is the capture
        // road, so it never waits for an encode under way to release the session: then the
        // output thread builds the session and logs a failure instead. Normally the session
        // was prepared before the first picture and this finds it ready.
        std::unique_lock lock(sessionLock_, std::try_to_lock);
        if (lock.owns_lock() && format_ != VideoCodecFormat::jpeg) ensureSession(picture);
    }
    if (!picture) {
        // Nothing to encode: it ends at once, in turn, and never overtakes a waiting picture.
        outputQueue_.post([this] { deliver(Submission::skipped, std::nullopt, currentFormatTag()); });
        return;
    }
    std::uint64_t number = 0;
    {
        // Only the newest picture waits: one that a newer picture overtakes before its encode
        // starts is finished without a frame, so a slow encoder lowers the frame rate instead
        // of making every picture wait behind the ones before it.
        std::lock_guard lock(waitingLock_);
        number = ++submissions_;
        waiting_ = Waiting{picture, captureTimestampNs, number};
    }
    outputQueue_.post([this, number] {
        std::optional<Waiting> mine;
        {
            std::lock_guard lock(waitingLock_);
            if (waiting_ && waiting_->number == number) mine.swap(waiting_);
        }
        if (!mine) {
            deliver(Submission::skipped, std::nullopt, currentFormatTag());
            return;
        }
        encodeAndDeliver(mine->picture, mine->captureTimestampNs, Submission::transmit);
    });
}

void VTH264H265Encoder::prepareSession() {
    outputQueue_.post([this] {
        std::lock_guard lock(sessionLock_);
        if (session_ || !targetDimensions_ || targetDimensions_->width < 1 || targetDimensions_->height < 1) return;
        const auto side = [](std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 2, 16384)); };
        try {
            // A stand-in of the expected size: the session is opened, no picture is encoded.
            ensureSession(side(targetDimensions_->width), side(targetDimensions_->height));
        } catch (const Error& error) {
            Log::error("[VTH264H265Encoder] Preparing the session failed: %s", error.message.c_str());
        }
    });
}

}  // namespace ulvano
