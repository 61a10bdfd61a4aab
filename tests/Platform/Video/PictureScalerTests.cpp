#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace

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
