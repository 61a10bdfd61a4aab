#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Core/Codec/Models/EncodedFrame.h"
#include "Core/Codec/Models/ImageEncoderProvider.h"
#include "Platform/Hardware/HostHardware.h"
#include "Platform/Jpeg/JpegCompressor.h"
#include "Platform/Video/ColorConverter.h"
#include "Platform/Video/VideoFrame.h"
#include "Shared/CommonTypes/EncoderOption.h"

namespace ulvano {

// Compresses each picture into a self-contained JPEG file: turned by the source's rotation,
// fitted into the target size (aspect kept, even sides) and written at the user's quality with
// 4:2:0 chroma. Every frame is a key frame; nothing carries over between pictures.
//
// `encode` runs on the pipeline queue, one picture at a time; the settings are changed from the
// main thread. Each encode takes one consistent copy of the settings when it starts.
class VTJPEGEncoder final : public ImageEncoderProvider {
public:
    struct Dimensions {
        std::int64_t width = 0;
        std::int64_t height = 0;
        friend bool operator==(const Dimensions&, const Dimensions&) = default;
    };

    // The option used when none is given and the host lists no GPU.
    static EncoderOption fallbackEncoderOption();

    // Without an option, the first of the host's encoder options (read under `roots`), else the
    // fallback. The quality is clamped to 1...100; absent dimensions mean the picture's own size.
    explicit VTJPEGEncoder(double initialQuality = 80, std::optional<EncoderOption> encoderOption = std::nullopt,
                           std::optional<Dimensions> targetDimensions = Dimensions{1920, 1080},
                           const HardwareRoots& roots = {});
    ~VTJPEGEncoder() override;
    VTJPEGEncoder(const VTJPEGEncoder&) = delete;
    VTJPEGEncoder& operator=(const VTJPEGEncoder&) = delete;

    double currentQuality() const override;
    EncoderOption currentEncoderOption() const;
    std::optional<Dimensions> targetDimensions() const;
    // Degrees 0...359, clockwise.
    std::int64_t rotationAngle() const;

    // Stored clamped to 1...100.
    void updateQuality(double quality) override;
    // Only remembered: the compression runs on the processor whichever GPU is chosen.
    void setEncoderOption(const EncoderOption& option);
    // Stored as 0...359 (a negative angle counts back from 360).
    void updateRotation(std::int64_t degrees);
    // Absent when either side is 0 or less.
    void setTargetDimensions(std::int64_t width, std::int64_t height);

    // The JPEG frame of one BGRA picture; its pts is the picture's timestamp. No value for an
    // empty picture or one that could not be compressed; never throws.
    std::optional<EncodedFrame> encode(const VideoFrame& frame, std::uint64_t captureTimestampNs) override;
    // Nothing to drop: pictures are independent.
    void resetSession() override {}

    // The picture turned by the current rotation (the same picture when unturned); empty when
    // the picture is empty or cannot be turned.
    VideoFrame createRawCGImage(const VideoFrame& frame) const;

    // The output size for a source of the given size (after turning): fitted inside the target
    // keeping the aspect, halves rounded away from zero, then each side floored to even with a
    // minimum of 2; without a target the source size floored the same way.
    static Dimensions outputSize(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                 std::optional<Dimensions> target);

private:
    struct Settings {
        double quality = 80;
        EncoderOption option;
        std::optional<Dimensions> target;
        std::int64_t rotation = 0;
    };

    Settings settings() const;
    // The JPEG bytes and the size they hold.
    std::optional<std::pair<std::vector<std::uint8_t>, Dimensions>> compressPixelBuffer(const VideoFrame& frame,
                                                                                         const Settings& settings);
    VideoFrame scaled(const VideoFrame& frame, int width, int height);

    mutable std::mutex settingsLock_;
    Settings settings_;

    // Used only by the one encode in progress. Four strips bring a 1080p picture under a
    // frame time at 60 fps with room to spare; more gain little against their joining.
    JpegCompressor compressor_{4};
    std::unique_ptr<ColorConverter> scaler_;
};

}  // namespace ulvano
