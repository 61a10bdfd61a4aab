/*
 * Checks the JPEG encoder and decoder: the size, turn, quality and time stamps of encoded frames,
 * the encoder option in use, and what garbage decodes to. Sizes are compared with the header that
 * JpegDecompressor reads from the payload, and turns with the colours of a four-colour test
 * picture. The encoders get hardware roots inside a temporary folder, so the GPUs of the machine
 * running the tests do not affect the result. One test changes the settings from a second thread
 * while pictures are encoded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CodecTestSupport.h"
#include "Core/Codec/VideoToolbox/VTJPEGDecoder.h"
#include "Core/Codec/VideoToolbox/VTJPEGEncoder.h"
#include "Platform/Jpeg/JpegDecompressor.h"

namespace ulvano {
namespace {

using Dimensions = VTJPEGEncoder::Dimensions;

// The sys, proc and dev paths are only named here, not created, so a search for GPUs finds nothing
// whatever the machine holds.
HardwareRoots noGpuRoots(const testing::TempDir& dir) {
    HardwareRoots roots;
    roots.sys = dir.path() / "sys";
    roots.proc = dir.path() / "proc";
    roots.dev = dir.path() / "dev";
    roots.pciIds = {};
    return roots;
}

// A picture whose four quadrants have different colours, so any turn or mirror shows:
// top-left red, top-right green, bottom-left blue, bottom-right white.
VideoFrame quadrants(int width, int height) {
    VideoFrame frame = VideoFrame::allocate(width, height, 5'000);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.mutableData() + static_cast<std::ptrdiff_t>(y) * frame.stride();
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            std::uint8_t b = 0, g = 0, r = 0;
            if (!right && !bottom) r = 255;
            if (right && !bottom) g = 255;
            if (!right && bottom) b = 255;
            if (right && bottom) r = g = b = 255;
            // Bytes lie in blue, green, red, alpha order.
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

enum class Colour { red, green, blue, white, other };

// Names a pixel with wide limits, because JPEG coding shifts the values: above 180 counts as full
// and below 70 as none. Values between, such as a blend at a quadrant's edge, give other and fail
// the comparison.
Colour colourAt(const VideoFrame& frame, int x, int y) {
    const std::uint8_t* px = frame.data() + static_cast<std::ptrdiff_t>(y) * frame.stride() + 4 * x;
    const bool b = px[0] > 180, g = px[1] > 180, r = px[2] > 180;
    const bool b0 = px[0] < 70, g0 = px[1] < 70, r0 = px[2] < 70;
    if (r && g0 && b0) return Colour::red;
    if (g && r0 && b0) return Colour::green;
    if (b && r0 && g0) return Colour::blue;
    if (r && g && b) return Colour::white;
    return Colour::other;
}

// expectedWidth and expectedHeight describe the picture after turn, fit and crop; an empty target
// leaves out the fit.
struct SizeCase {
    int width, height;
    std::int64_t rotation;
    std::optional<Dimensions> target;
    std::int64_t expectedWidth, expectedHeight;
};

class JpegSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(JpegSizes, ReportedSizeIsTheSizeInTheJpegHeader) {
    const SizeCase c = GetParam();
    testing::TempDir dir;
    VTJPEGEncoder encoder(80, std::nullopt, c.target, noGpuRoots(dir));
    encoder.updateRotation(c.rotation);
    auto frame = encoder.encode(testing::movingPicture(c.width, c.height, 3), 1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), c.expectedWidth);
    EXPECT_EQ(frame->height(), c.expectedHeight);
    auto header = JpegDecompressor().header(view(frame->data()));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, frame->width());
    EXPECT_EQ(header->height, frame->height());
    EXPECT_EQ(header->subsampling, 2);  // 4:2:0
}

INSTANTIATE_TEST_SUITE_P(
    Table, JpegSizes,
    ::testing::Values(SizeCase{2560, 1440, 0, Dimensions{1920, 1080}, 1920, 1080},
                      // s = 0.421875; 1440 x s = 607.5 rounds away from zero to 608
                      SizeCase{1440, 2560, 0, Dimensions{1920, 1080}, 608, 1080},
                      SizeCase{1280, 720, 0, Dimensions{1920, 1080}, 1920, 1080},
                      SizeCase{1920, 1080, 0, Dimensions{1920, 1080}, 1920, 1080},
                      // odd sizes are cropped to even, never reported bigger than written
                      SizeCase{1001, 801, 0, std::nullopt, 1000, 800},
                      SizeCase{1001, 801, 0, Dimensions{1001, 801}, 1000, 800},
                      SizeCase{1, 1, 0, std::nullopt, 2, 2},
                      SizeCase{1920, 1080, 90, Dimensions{1920, 1080}, 608, 1080},
                      SizeCase{1920, 1080, 270, std::nullopt, 1080, 1920},
                      SizeCase{1920, 1080, 180, Dimensions{960, 960}, 960, 540},
                      SizeCase{641, 479, 90, std::nullopt, 478, 640}));

TEST(VTJPEGEncoder, TurnsClockwiseForNinetyAndAnticlockwiseForTwoSeventy) {
    struct Case {
        std::int64_t rotation;
        Colour topLeft, topRight, bottomLeft, bottomRight;
    };
    // Colours are listed by corner after the turn. At 90 clockwise the bottom-left corner moves to
    // the top left, so blue comes first. -90 must equal 270, and 45, which is no quarter turn,
    // leaves the picture as it is.
    const Case cases[] = {
        {0, Colour::red, Colour::green, Colour::blue, Colour::white},
        {90, Colour::blue, Colour::red, Colour::white, Colour::green},
        {180, Colour::white, Colour::blue, Colour::green, Colour::red},
        {270, Colour::green, Colour::white, Colour::red, Colour::blue},
        {-90, Colour::green, Colour::white, Colour::red, Colour::blue},
        {45, Colour::red, Colour::green, Colour::blue, Colour::white},
    };
    testing::TempDir dir;
    VTJPEGEncoder encoder(95, std::nullopt, std::nullopt, noGpuRoots(dir));
    VTJPEGDecoder decoder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        encoder.updateRotation(c.rotation);
        auto frame = encoder.encode(quadrants(128, 64), 1);
        ASSERT_TRUE(frame);
        VideoFrame picture = decoder.decodeToCGImage(*frame);
        ASSERT_TRUE(picture);
        const int w = picture.width(), h = picture.height();
        const bool quarter = c.rotation == 90 || c.rotation == 270 || c.rotation == -90;
        EXPECT_EQ(w, quarter ? 64 : 128);
        EXPECT_EQ(h, quarter ? 128 : 64);
        // The quarter points lie in the middle of each quadrant, away from the edges where 4:2:0
        // chroma mixes neighbouring colours.
        EXPECT_EQ(colourAt(picture, w / 4, h / 4), c.topLeft);
        EXPECT_EQ(colourAt(picture, 3 * w / 4, h / 4), c.topRight);
        EXPECT_EQ(colourAt(picture, w / 4, 3 * h / 4), c.bottomLeft);
        EXPECT_EQ(colourAt(picture, 3 * w / 4, 3 * h / 4), c.bottomRight);
    }
}

TEST(VTJPEGEncoder, SettingsAreClampedAndNormalised) {
    testing::TempDir dir;
    VTJPEGEncoder encoder(0, std::nullopt, Dimensions{1920, 1080}, noGpuRoots(dir));
    // Constructor and setter share the range 1 to 100, and a fraction such as 57.5 is kept.
    EXPECT_EQ(encoder.currentQuality(), 1);
    EXPECT_EQ(VTJPEGEncoder(250, std::nullopt, std::nullopt, noGpuRoots(dir)).currentQuality(), 100);
    encoder.updateQuality(250);
    EXPECT_EQ(encoder.currentQuality(), 100);
    encoder.updateQuality(0);
    EXPECT_EQ(encoder.currentQuality(), 1);
    encoder.updateQuality(57.5);
    EXPECT_EQ(encoder.currentQuality(), 57.5);

    encoder.updateRotation(450);
    // 450 - 360 = 90, -90 + 360 = 270, and two whole turns back give 0.
    EXPECT_EQ(encoder.rotationAngle(), 90);
    encoder.updateRotation(-90);
    EXPECT_EQ(encoder.rotationAngle(), 270);
    encoder.updateRotation(-720);
    EXPECT_EQ(encoder.rotationAngle(), 0);

    encoder.setTargetDimensions(0, 1080);
    EXPECT_FALSE(encoder.targetDimensions());
    encoder.setTargetDimensions(1280, 720);
    EXPECT_EQ(encoder.targetDimensions(), (Dimensions{1280, 720}));
}

TEST(VTJPEGEncoder, FramesAreKeyFramesCarryingTheQualitySettingAndThePictureTime) {
    testing::TempDir dir;
    VTJPEGEncoder encoder(80, std::nullopt, std::nullopt, noGpuRoots(dir));
    const VideoFrame picture = testing::movingPicture(320, 240, 1, 123'456'789);
    auto atEighty = encoder.encode(picture, 999);
    ASSERT_TRUE(atEighty);
    EXPECT_EQ(atEighty->codecType(), 1);
    EXPECT_TRUE(atEighty->isKeyFrame());
    EXPECT_EQ(atEighty->quality(), 80);
    // Two times are kept apart: the capture stamp is the argument, 999, while the pts comes from
    // the picture itself, 123,456,789.
    EXPECT_EQ(atEighty->captureTimestampNs(), 999u);
    EXPECT_EQ(atEighty->pts(), MediaTime::nanoseconds(123'456'789));
    EXPECT_GT(atEighty->encodeTimestampNs(), 0u);

    encoder.updateQuality(1);
    auto atOne = encoder.encode(picture, 1);
    encoder.updateQuality(100);
    auto atHundred = encoder.encode(picture, 1);
    ASSERT_TRUE(atOne && atHundred);
    EXPECT_EQ(atOne->quality(), 1);
    EXPECT_EQ(atHundred->quality(), 100);
    // The same picture is used for all three, so quality alone explains the order of the sizes.
    EXPECT_LT(atOne->data()->size(), atEighty->data()->size());
    EXPECT_LT(atEighty->data()->size(), atHundred->data()->size());

    EXPECT_FALSE(encoder.encode(VideoFrame(), 1));
}

TEST(VTJPEGEncoder, WithoutOptionOrGpuTheFallbackOptionIsUsed) {
    testing::TempDir dir;
    VTJPEGEncoder encoder(80, std::nullopt, std::nullopt, noGpuRoots(dir));
    const EncoderOption option = encoder.currentEncoderOption();
    EXPECT_EQ(option.id, "encoder_default");
    EXPECT_EQ(option.name, "Default Hardware Encoder");
    EXPECT_EQ(option.badge, "Auto");
    EXPECT_TRUE(option.isHardware);
    EXPECT_EQ(option.iconName, "cpu.fill");
    EXPECT_FALSE(option.gpuInfo);

    EncoderOption software{"software", "Software", "CPU", false, "cpu", std::nullopt};
    // An option set later replaces the fallback, and one given to the constructor is used from the
    // start.
    encoder.setEncoderOption(software);
    EXPECT_EQ(encoder.currentEncoderOption(), software);
    EXPECT_EQ(VTJPEGEncoder(80, software, std::nullopt, noGpuRoots(dir)).currentEncoderOption(), software);
}

TEST(VTJPEGEncoder, RawImageIsThePictureTurned) {
    testing::TempDir dir;
    VTJPEGEncoder encoder(80, std::nullopt, std::nullopt, noGpuRoots(dir));
    const VideoFrame picture = quadrants(16, 8);
    // Equal data pointers show that an unturned picture is handed back without copying its pixels.
    EXPECT_EQ(encoder.createRawCGImage(picture).data(), picture.data());
    encoder.updateRotation(90);
    VideoFrame turned = encoder.createRawCGImage(picture);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned.width(), 8);
    EXPECT_EQ(turned.height(), 16);
    // Turned clockwise, the red top-left corner of the 16x8 source ends at the top right of the
    // 8x16 result, whose last column is 7.
    EXPECT_EQ(colourAt(turned, 7, 0), Colour::red);
    EXPECT_FALSE(encoder.createRawCGImage(VideoFrame()));
}

// Settings change on one thread while pictures are encoded on another; every frame is whole
// and reports the size its JPEG holds.
TEST(VTJPEGEncoder, SettingsChangeWhileEncoding) {
    testing::TempDir dir;
    VTJPEGEncoder encoder(80, std::nullopt, Dimensions{320, 240}, noGpuRoots(dir));
    std::atomic<bool> done{false};
    std::thread changer([&] {
        // Quality runs through 10 to 99, rotation through the four quarter turns, and the target
        // alternates between 160x90 and 320x240.
        for (int i = 0; !done.load(); ++i) {
            encoder.updateQuality(10 + i % 90);
            encoder.updateRotation((i % 4) * 90);
            encoder.setTargetDimensions(i % 2 ? 320 : 160, i % 2 ? 240 : 90);
        }
    });
    const VideoFrame picture = testing::movingPicture(400, 300, 2);
    JpegDecompressor decompressor;
    for (int i = 0; i < 20; ++i) {
        auto frame = encoder.encode(picture, 1);
        ASSERT_TRUE(frame);
        auto header = decompressor.header(view(frame->data()));
        ASSERT_TRUE(header);
        // The settings in force for this frame are unknown here, so its size is checked against
        // the JPEG's own header. A size taken from one setting and pixels made with another would
        // differ.
        EXPECT_EQ(header->width, frame->width());
        EXPECT_EQ(header->height, frame->height());
    }
    // Must come before join, since the thread's loop ends only when it sees the flag.
    done = true;
    changer.join();
}

TEST(VTJPEGDecoder, RoundTripAndGarbage) {
    testing::TempDir dir;
    VTJPEGEncoder encoder(90, std::nullopt, std::nullopt, noGpuRoots(dir));
    auto frame = encoder.encode(quadrants(200, 100), 1);
    ASSERT_TRUE(frame);
    VTJPEGDecoder decoder;
    VideoFrame pixels = decoder.decodeToPixelBuffer(*frame);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels.width(), 200);
    EXPECT_EQ(pixels.height(), 100);
    // For 200x100, (50, 25) and (150, 75) are the centres of the top-left and bottom-right
    // quadrants.
    EXPECT_EQ(colourAt(pixels, 50, 25), Colour::red);
    EXPECT_EQ(colourAt(pixels, 150, 75), Colour::white);
    VideoFrame ready = decoder.decode(*frame);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready.timestampNs(), 5'000u);  // the picture's time, carried as the frame's pts

    std::vector<std::uint8_t> junk(1000, 0x5A);
    junk[0] = 0xFF;
    junk[1] = 0xD8;  // a JPEG start marker and nothing sensible after it
    // The fields claim an ordinary 10x10 key frame, so the decoder has to reject it by its
    // payload.
    const EncodedFrame garbage(makeBytes(junk), MediaTime::nanoseconds(1), 1, 1, 10, 10, 80, 1, true);
    EXPECT_FALSE(decoder.decode(garbage));
    EXPECT_FALSE(decoder.decodeToPixelBuffer(garbage));
    EXPECT_FALSE(decoder.decodeToCGImage(garbage));
    const EncodedFrame empty(makeBytes(std::vector<std::uint8_t>{}), MediaTime{}, 1, 1, 0, 0, 80, 1, true);
    EXPECT_FALSE(decoder.decode(empty));
}

}  // namespace
}  // namespace ulvano
