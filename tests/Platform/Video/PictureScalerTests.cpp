#include <gtest/gtest.h>

#include <cstdint>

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
    PictureScaler scaler;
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
