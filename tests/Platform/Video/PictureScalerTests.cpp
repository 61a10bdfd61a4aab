#include <gtest/gtest.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "Platform/Video/PictureScaler.h"
#include "Platform/Video/VideoFrame.h"

using namespace ulvano;

namespace {

// Left half one colour, right half another; the fourth byte left at 0 as a capture leaves it.
VideoFrame halves(int width, int height) {
    VideoFrame frame = VideoFrame::allocate(width, height, 77);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = frame.mutableData() + y * frame.stride() + x * 4;
            const bool left = x < width / 2;
            p[0] = left ? 200 : 10;
            p[1] = left ? 20 : 120;
            p[2] = left ? 40 : 230;
            p[3] = 0;
        }
    return frame;
}

// Noise over a given row length, so rows do not start where a whole number of pixels would put
// them; the fourth byte is noise too, as an unscaled capture may leave it.
VideoFrame noise(int width, int height, int stride, unsigned seed) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = width;
    frame->height = height;
    frame->buf[0] = av_buffer_alloc(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    frame->data[0] = frame->buf[0]->data;
    frame->linesize[0] = stride;
    std::mt19937 random(seed);
    for (int i = 0; i < stride * height; ++i) frame->data[0][i] = static_cast<std::uint8_t>(random());
    VideoFrame picture = VideoFrame::wrap(frame, 9);
    av_frame_free(&frame);
    return picture;
}

// The exact mean of the source pixels an output pixel covers, per channel.
double boxMean(const VideoFrame& source, int width, int height, int x, int y, int channel) {
    const auto start = [](int index, int from, int to) { return static_cast<int>(static_cast<long>(index) * from / to); };
    double sum = 0;
    int count = 0;
    for (int sy = start(y, source.height(), height); sy < start(y + 1, source.height(), height); ++sy)
        for (int sx = start(x, source.width(), width); sx < start(x + 1, source.width(), width); ++sx) {
            sum += source.data()[sy * source.stride() + sx * 4 + channel];
            ++count;
        }
    return sum / count;
}

}  // namespace

TEST(PictureScaler, ShrinkingByBoxesGivesEachBoxsMeanAtOddSizesAndStrides) {
    struct Case {
        int sourceWidth, sourceHeight, sourceStride, width, height;
    };
    const Case cases[] = {
        {1920, 1080, 1920 * 4, 1280, 720},       // the maximised preview
        {1920, 1080, 1920 * 4 + 64, 680, 383},   // the default window's preview
        {642, 362, 642 * 4 + 36, 321, 181},      // exactly half, odd output
        {1921, 1081, 1921 * 4 + 4, 681, 383},    // odd source
        {101, 77, 101 * 4 + 12, 100, 76},        // barely smaller
        {37, 23, 37 * 4 + 20, 5, 3},             // boxes of several sizes both ways
        {64, 40, 64 * 4, 1, 1},                  // one box over everything
        {3840, 2160, 3840 * 4 + 52, 1920, 1080}, // a 4K screen at 1080p
    };
    PictureScaler scaler(1, PictureScaler::Shrinking::box);
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + " stride " +
                     std::to_string(c.sourceStride) + " -> " + std::to_string(c.width) + "x" + std::to_string(c.height));
        VideoFrame picture = noise(c.sourceWidth, c.sourceHeight, c.sourceStride, seed++);
        picture.setOutputSize(c.width, c.height);
        const VideoFrame out = scaler.toOutputSize(picture);
        ASSERT_TRUE(out);
        ASSERT_EQ(out.width(), c.width);
        ASSERT_EQ(out.height(), c.height);
        EXPECT_EQ(out.timestampNs(), 9u);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const std::uint8_t* p = out.data() + y * out.stride() + x * 4;
                for (int channel = 0; channel < 3; ++channel) {
                    // Within rounding of the exact mean: a half may round either way.
                    const double mean = boxMean(picture, c.width, c.height, x, y, channel);
                    if (std::abs(p[channel] - mean) > 0.5 + 1e-3 && wrong++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << channel << ": " << int(p[channel])
                                      << " for a mean of " << mean;
                }
                if (p[3] != 255 && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y << " not opaque";
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(PictureScaler, APictureWithoutAnOutputSizeComesBackItself) {
    PictureScaler scaler;
    VideoFrame picture = halves(64, 32);
    EXPECT_FALSE(picture.needsScaling());
    EXPECT_EQ(scaler.toOutputSize(picture).data(), picture.data());
    picture.setOutputSize(64, 32);
    EXPECT_EQ(scaler.toOutputSize(picture).data(), picture.data());
    EXPECT_FALSE(scaler.toOutputSize(VideoFrame{}));
}

TEST(PictureScaler, ScalesToTheOutputSizeOpaqueAndKeepsTheTimestamp) {
  for (const auto shrinking : {PictureScaler::Shrinking::bilinear, PictureScaler::Shrinking::box}) {
    SCOPED_TRACE(static_cast<int>(shrinking));
    PictureScaler scaler(0, shrinking);
    VideoFrame picture = halves(256, 128);
    picture.setOutputSize(64, 32);
    EXPECT_TRUE(picture.needsScaling());
    for (int round = 0; round < 2; ++round) {  // the second reuses the context
        const VideoFrame out = scaler.toOutputSize(picture);
        ASSERT_TRUE(out);
        EXPECT_EQ(out.width(), 64);
        EXPECT_EQ(out.height(), 32);
        EXPECT_FALSE(out.needsScaling());
        EXPECT_EQ(out.timestampNs(), 77u);
        const std::uint8_t* left = out.data() + 16 * out.stride() + 8 * 4;
        const std::uint8_t* right = out.data() + 16 * out.stride() + 56 * 4;
        EXPECT_NEAR(left[0], 200, 3);
        EXPECT_NEAR(left[2], 40, 3);
        EXPECT_NEAR(right[1], 120, 3);
        EXPECT_NEAR(right[2], 230, 3);
        EXPECT_EQ(left[3], 255);
        EXPECT_EQ(right[3], 255);
    }
  }
}

TEST(PictureScaler, ShrinkingByBoxesAveragesFineDetailAtAnyRatio) {
    // Columns alternating black and white: each output pixel covers several of them and shows
    // their mean, a mid grey, where sampling would pick one column or the other.
    PictureScaler scaler(1, PictureScaler::Shrinking::box);
    VideoFrame stripes = VideoFrame::allocate(1920, 1080, 5);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x) {
            std::uint8_t* p = stripes.mutableData() + y * stripes.stride() + x * 4;
            p[0] = p[1] = p[2] = x % 2 == 0 ? 0 : 255;
            p[3] = 0;
        }
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{480, 270}, Case{680, 383}, Case{1919, 1079}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        VideoFrame picture = stripes;
        picture.setOutputSize(c.width, c.height);
        const VideoFrame out = scaler.toOutputSize(picture);
        ASSERT_TRUE(out);
        EXPECT_EQ(out.width(), c.width);
        EXPECT_EQ(out.height(), c.height);
        EXPECT_EQ(out.timestampNs(), 5u);
        if (c.width > 960) continue;  // under two source pixels per output pixel: no mean to look at
        for (const int x : {0, c.width / 3, c.width - 1}) {
            const std::uint8_t* p = out.data() + (c.height / 2) * out.stride() + x * 4;
            EXPECT_NEAR(p[0], 128, 43) << "x " << x;
            EXPECT_EQ(p[3], 255);
        }
    }
}

TEST(PictureScaler, WritesAgainOnlyIntoABufferNoPictureHolds) {
    PictureScaler scaler;
    VideoFrame picture = halves(256, 128);
    picture.setOutputSize(64, 32);
    const VideoFrame held = scaler.toOutputSize(picture);
    ASSERT_TRUE(held);
    const std::uint8_t* heldPixels = held.data();
    const std::uint8_t heldLeft = heldPixels[16 * held.stride() + 8 * 4];

    // The first picture is still held: the next one gets a buffer of its own.
    VideoFrame other = halves(256, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 256 * 4; ++x) other.mutableData()[y * other.stride() + x] = 0;
    other.setOutputSize(64, 32);
    const std::uint8_t* secondPixels = nullptr;
    {
        const VideoFrame second = scaler.toOutputSize(other);
        ASSERT_TRUE(second);
        secondPixels = second.data();
        EXPECT_NE(secondPixels, heldPixels);
        EXPECT_EQ(held.data()[16 * held.stride() + 8 * 4], heldLeft);
    }
    // The second is gone: its buffer is written again, the held one still is not.
    const VideoFrame third = scaler.toOutputSize(picture);
    ASSERT_TRUE(third);
    EXPECT_EQ(third.data(), secondPixels);
    EXPECT_EQ(third.timestampNs(), 77u);
    EXPECT_NEAR(third.data()[16 * third.stride() + 8 * 4], 200, 3);
    EXPECT_EQ(held.data()[16 * held.stride() + 8 * 4], heldLeft);
}
