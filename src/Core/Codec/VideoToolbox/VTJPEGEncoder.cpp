/*
 * Turns one picture at a time into JPEG bytes under settings that may change meanwhile. Setters
 * and getters touch the shared settings under a lock, and encode copies them once, so size,
 * rotation and quality stay consistent for that picture. The copy goes to compressPixelBuffer,
 * which works out the output size as seen after turning, scales if needed, turns, then compresses.
 * The scaler is kept between calls and has no lock, so encodes must not overlap. A picture that
 * cannot be handled comes back as no value.
 */
#include "Core/Codec/VideoToolbox/VTJPEGEncoder.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Base/Error.h"
#include "Shared/Utils/PlatformHardwareUtils.h"

namespace ulvano {

namespace {

// Drops the odd unit, so 1081 becomes 1080; 1, 0 and negative values all become 2.
std::int64_t evenAtLeastTwo(std::int64_t value) { return std::max<std::int64_t>(2, value - value % 2); }

// A quarter turn clockwise (90), a half turn (180) or a quarter turn anticlockwise (270) of a
// BGRA picture, walked in square tiles so both pictures are read and written near their rows.
VideoFrame turned(const VideoFrame& source, std::int64_t degrees) {
    const int w = source.width();
    const int h = source.height();
    const bool quarter = degrees == 90 || degrees == 270;
    // A quarter turn swaps the sides, and the timestamp goes along because encode takes the pts
    // from the unturned frame but other callers get this picture directly.
    VideoFrame out = VideoFrame::allocate(quarter ? h : w, quarter ? w : h, source.timestampNs());
    const std::uint8_t* src = source.data();
    std::uint8_t* dst = out.mutableData();
    const std::ptrdiff_t srcStride = source.stride();
    const std::ptrdiff_t dstStride = out.stride();
    const int outW = out.width();
    const int outH = out.height();
    constexpr int tile = 32;
    for (int ty = 0; ty < outH; ty += tile) {
        for (int tx = 0; tx < outW; tx += tile) {
            // Tiles at the right and bottom edges are cut short: with 1080 rows the last one
            // covers 1056 to 1079, not 1087.
            const int yEnd = std::min(outH, ty + tile);
            const int xEnd = std::min(outW, tx + tile);
            for (int y = ty; y < yEnd; ++y) {
                std::uint8_t* row = dst + y * dstStride;
                for (int x = tx; x < xEnd; ++x) {
                    int sx, sy;
                    // The loops walk the output and look up the source pixel for each position.
                    // For 90 degrees, output (0, 0) comes from source (0, h - 1), so the
                    // bottom-left corner moves to the top left.
                    if (degrees == 90) {
                        sx = y;
                        sy = h - 1 - x;
                    } else if (degrees == 270) {
                        sx = w - 1 - y;
                        sy = x;
                    } else {
                        sx = w - 1 - x;
                        sy = h - 1 - y;
                    }
                    // One pixel is four bytes. Rows are addressed by each picture's own stride,
                    // which need not equal four times its width.
                    std::memcpy(row + 4 * x, src + sy * srcStride + 4 * sx, 4);
                }
            }
        }
    }
    return out;
}

bool isTurn(std::int64_t degrees) { return degrees == 90 || degrees == 180 || degrees == 270; }

}  // namespace

EncoderOption VTJPEGEncoder::fallbackEncoderOption() {
    return EncoderOption{"encoder_default", "Default Hardware Encoder", "Auto", true, "cpu.fill", std::nullopt};
}

VTJPEGEncoder::VTJPEGEncoder(double initialQuality, std::optional<EncoderOption> encoderOption,
                             std::optional<Dimensions> targetDimensions, const HardwareRoots& roots) {
    if (!encoderOption) {
        auto options = PlatformHardwareUtils::detectAllEncoders(roots);
        encoderOption = options.empty() ? fallbackEncoderOption() : options.front();
    }
    // The argument order matters for a NaN: std::min keeps 100 because the comparison is false, so
    // the stored quality is 100, not NaN.
    settings_.quality = std::max(1.0, std::min(100.0, initialQuality));
    settings_.option = std::move(*encoderOption);
    settings_.target = targetDimensions;
}

VTJPEGEncoder::~VTJPEGEncoder() = default;

// Returns a copy, so the lock is not held during compression and a setter never waits for a
// picture to finish.
VTJPEGEncoder::Settings VTJPEGEncoder::settings() const {
    std::lock_guard lock(settingsLock_);
    return settings_;
}

double VTJPEGEncoder::currentQuality() const {
    std::lock_guard lock(settingsLock_);
    return settings_.quality;
}

EncoderOption VTJPEGEncoder::currentEncoderOption() const {
    std::lock_guard lock(settingsLock_);
    return settings_.option;
}

std::optional<VTJPEGEncoder::Dimensions> VTJPEGEncoder::targetDimensions() const {
    std::lock_guard lock(settingsLock_);
    return settings_.target;
}

std::int64_t VTJPEGEncoder::rotationAngle() const {
    std::lock_guard lock(settingsLock_);
    return settings_.rotation;
}

void VTJPEGEncoder::updateQuality(double quality) {
    // Lowered to 100 first, then raised to 1.
    const double clamped = std::max(1.0, std::min(100.0, quality));
    std::lock_guard lock(settingsLock_);
    settings_.quality = clamped;
}

void VTJPEGEncoder::setEncoderOption(const EncoderOption& option) {
    std::lock_guard lock(settingsLock_);
    settings_.option = option;
}

void VTJPEGEncoder::updateRotation(std::int64_t degrees) {
    // The remainder keeps the sign of the input: -90 stays -90 and becomes 270 below, while 450
    // becomes 90.
    std::int64_t angle = degrees % 360;
    if (angle < 0) angle += 360;
    std::lock_guard lock(settingsLock_);
    settings_.rotation = angle;
}

void VTJPEGEncoder::setTargetDimensions(std::int64_t width, std::int64_t height) {
    std::lock_guard lock(settingsLock_);
    if (width <= 0 || height <= 0)
        settings_.target.reset();
    else
        settings_.target = Dimensions{width, height};
}

VTJPEGEncoder::Dimensions VTJPEGEncoder::outputSize(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                                    std::optional<Dimensions> target) {
    if (!target) return {evenAtLeastTwo(sourceWidth), evenAtLeastTwo(sourceHeight)};
    const double sw = static_cast<double>(sourceWidth);
    const double sh = static_cast<double>(sourceHeight);
    // The smaller ratio wins so that neither side exceeds the target, and a small source is
    // enlarged. For 1366 × 768 into 1920 × 1080 the width ratio, about 1.4056, is chosen; the
    // height comes to 1079.47, rounds to 1079 and ends as 1078.
    const double s = std::min(static_cast<double>(target->height) / sh, static_cast<double>(target->width) / sw);
    // std::llround rounds halves away from zero.
    return {evenAtLeastTwo(std::llround(sw * s)), evenAtLeastTwo(std::llround(s * sh))};
}

VideoFrame VTJPEGEncoder::scaled(const VideoFrame& frame, int width, int height) {
    // The converter is rebuilt only when a source or output size changes, so a steady stream
    // reuses it.
    if (!scaler_ || !scaler_->matches(frame.width(), frame.height(), AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA))
        scaler_ = std::make_unique<ColorConverter>(frame.width(), frame.height(), AV_PIX_FMT_BGRA, width, height,
                                                   AV_PIX_FMT_BGRA, 0);
    VideoFrame out = VideoFrame::allocate(width, height, frame.timestampNs());
    scaler_->convert(frame.avFrame(), const_cast<AVFrame*>(out.avFrame()));
    return out;
}

std::optional<std::pair<std::vector<std::uint8_t>, VTJPEGEncoder::Dimensions>> VTJPEGEncoder::compressPixelBuffer(
    const VideoFrame& frame, const Settings& settings) {
    // An angle that is not a quarter or half turn, such as 45, is stored by updateRotation but
    // compressed here as upright.
    const std::int64_t rotation = isTurn(settings.rotation) ? settings.rotation : 0;
    const bool quarter = rotation == 90 || rotation == 270;
    // The sides are swapped before fitting, so the target applies to the picture as it looks after
    // the turn.
    const std::int64_t sourceWidth = quarter ? frame.height() : frame.width();
    const std::int64_t sourceHeight = quarter ? frame.width() : frame.height();
    if (sourceWidth <= 0 || sourceHeight <= 0) return std::nullopt;

    const Dimensions out = outputSize(sourceWidth, sourceHeight, settings.target);
    // Checked before any scaling or turning, so an oversized output costs no work; exactly 16384
    // still passes.
    if (out.width > 16384 || out.height > 16384) return std::nullopt;

    // When the output is the source or the source less one odd row or column, the picture is
    // compressed in place from its top-left corner (the size reported is the size written);
    // otherwise it is scaled first, before turning, so the turn moves the smaller picture.
    const bool crop = out.width <= sourceWidth && out.height <= sourceHeight && sourceWidth - out.width <= 1 &&
                      sourceHeight - out.height <= 1;
    VideoFrame picture = frame;
    if (!crop) {
        // Scaling happens before the turn, so its sides are swapped back: a 1080 × 1920 output
        // after a quarter turn needs a 1920 × 1080 scaled picture. A source side of 1 also comes
        // through here, since its output side of 2 would otherwise read past the picture.
        const int scaledWidth = static_cast<int>(quarter ? out.height : out.width);
        const int scaledHeight = static_cast<int>(quarter ? out.width : out.height);
        picture = scaled(picture, scaledWidth, scaledHeight);
    }
    if (rotation != 0) picture = turned(picture, rotation);

    const int quality = static_cast<int>(std::lround(settings.quality));
    // The width and height are the output's but the stride is the picture's, which is how an odd
    // column is skipped: a 1367-pixel row is read for 1366 pixels and the stride still leads to
    // the next row.
    auto bytes = compressor_.compress(picture.data(), static_cast<int>(out.width), static_cast<int>(out.height),
                                      picture.stride(), quality);
    if (!bytes) return std::nullopt;
    return std::make_pair(std::move(*bytes), out);
}

std::optional<EncodedFrame> VTJPEGEncoder::encode(const VideoFrame& frame, std::uint64_t captureTimestampNs) {
    if (!frame) return std::nullopt;
    const Settings current = settings();
    try {
        auto result = compressPixelBuffer(frame, current);
        if (!result) return std::nullopt;
        // Only the bytes are moved out of the result, so the size beside them stays valid whatever
        // order the arguments are evaluated in. The quality reported is the setting before
        // rounding.
        return EncodedFrame(makeBytes(std::move(result->first)), MediaTime::nanoseconds(frame.timestampNs()),
                            captureTimestampNs, EncodedFrame::mach_absolute_time_to_nanoseconds(),
                            result->second.width, result->second.height, current.quality, 1, true);
    } catch (const std::exception&) {
        // Out of memory or a scaler that cannot be built: the pipeline counts the picture as dropped.
        return std::nullopt;
    }
}

// Uses neither the scaler nor the compressor, and reads the rotation under the lock, so it does
// not disturb an encode in progress.
VideoFrame VTJPEGEncoder::createRawCGImage(const VideoFrame& frame) const {
    if (!frame) return {};
    const std::int64_t rotation = rotationAngle();
    if (!isTurn(rotation)) return frame;
    try {
        return turned(frame, rotation);
    } catch (const Error&) {
        return {};
    }
}

}  // namespace ulvano
