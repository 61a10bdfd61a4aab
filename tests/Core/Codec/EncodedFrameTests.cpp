/*
 * Checks that the nanosecond clock never steps back, and that a copied frame points at the same
 * payload while its other fields keep their values.
 */
#include <gtest/gtest.h>

#include "Core/Codec/Models/EncodedFrame.h"
#include "Shared/CommonTypes/VideoCodecFormat.h"

namespace ulvano {
namespace {

TEST(EncodedFrame, HostClockNeverGoesBack) {
    std::uint64_t previous = EncodedFrame::mach_absolute_time_to_nanoseconds();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = EncodedFrame::mach_absolute_time_to_nanoseconds();
        // Equal readings pass, since two calls can fall within one clock tick.
        EXPECT_GE(now, previous);
        previous = now;
    }
}

TEST(EncodedFrame, CopiesShareThePayloadAndKeepEveryField) {
    const EncodedFrame frame(makeBytes(std::vector<std::uint8_t>{1, 2, 3}), MediaTime{5, 30}, 10, 20, 1920, 1080,
                             12.5, wireType(VideoCodecFormat::h265), true);
    const EncodedFrame copy = frame;
    // Comparing the pointers, not the bytes, proves that the copy did not duplicate the payload.
    EXPECT_EQ(copy.data().get(), frame.data().get());
    EXPECT_EQ(copy.pts(), (MediaTime{5, 30}));
    EXPECT_DOUBLE_EQ(copy.pts().seconds(), 5.0 / 30);
    EXPECT_EQ(copy.captureTimestampNs(), 10u);
    EXPECT_EQ(copy.encodeTimestampNs(), 20u);
    EXPECT_EQ(copy.width(), 1920);
    EXPECT_EQ(copy.height(), 1080);
    EXPECT_DOUBLE_EQ(copy.quality(), 12.5);
    EXPECT_EQ(copy.codecType(), 3);
    EXPECT_TRUE(copy.isKeyFrame());
    // A default-built time counts as unset.
    EXPECT_FALSE(MediaTime{}.isValid());
}

}  // namespace
}  // namespace ulvano
