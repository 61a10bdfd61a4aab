/*
 * Pins down the small base types that other code builds on: errors, shared byte buffers, the
 * clock, log capture and video frames. Each test stands alone and builds its own objects. The
 * sharing tests compare data pointers, since equal contents would not tell a shared buffer from a
 * copy.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "Platform/Base/Bytes.h"
#include "Platform/Base/Error.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Log/Log.h"
#include "Platform/Video/VideoFrame.h"

using namespace ulvano;

TEST(Error, PosixErrorsCarryTheLinuxNumberAndText) {
    const Error refused = Error::posix(ECONNREFUSED);
    EXPECT_EQ(refused.domain, "POSIX");
    // The literal 111 ties the test to Linux, where ECONNREFUSED has that value.
    EXPECT_EQ(refused.code, 111);
    EXPECT_EQ(refused.message, "Connection refused");
    EXPECT_STREQ(refused.what(), "Connection refused");
    try {
        throw Error("ADBProcessManager", 3, "adb not found");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "adb not found");
    }
}

TEST(Bytes, SharesOnePayloadAcrossHolders) {
    Bytes a = makeBytes(std::vector<std::uint8_t>{1, 2, 3});
    Bytes b = a;
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(view(a).size(), 3u);
    // A null handle gives an empty view, so a caller can view it without a check.
    EXPECT_TRUE(view(Bytes{}).empty());
}

TEST(Clock, IsMonotonicNanoseconds) {
    const auto first = hostTimeNs();
    const auto second = hostTimeNs();
    EXPECT_GT(first, 0u);
    // Equality is allowed because two reads may fall on the same clock value.
    EXPECT_GE(second, first);
}

TEST(Log, CaptureSeesFormattedLinesIncludingLongOnes) {
    Log::Capture capture;
    Log::info("[Test] %s=(%.3f, %.3f)", "touch", 0.5, 0.25);
    const std::string longText(3000, 'x');
    Log::error("[Test] %s", longText.c_str());
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0], "[Test] touch=(0.500, 0.250)");
    // The 7 is the length of "[Test] ", so the captured line must hold 3007 characters, with
    // nothing cut off.
    EXPECT_EQ(capture.lines()[1].size(), 7 + longText.size());
}

TEST(VideoFrame, CopiesShareThePictureAndSizesAreChecked) {
    VideoFrame frame = VideoFrame::allocate(33, 17, 1234);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame.width(), 33);
    EXPECT_EQ(frame.height(), 17);
    EXPECT_GE(frame.stride(), 33 * 4);
    // Rows are padded: 33 pixels take 132 bytes, so the smallest stride that passes is 192.
    EXPECT_EQ(frame.stride() % 64, 0);
    EXPECT_EQ(frame.timestampNs(), 1234u);
    frame.mutableData()[0] = 0xAB;
    VideoFrame copy = frame;
    EXPECT_EQ(copy.data(), frame.data());
    EXPECT_EQ(copy.data()[0], 0xAB);
    EXPECT_EQ(frame.useCount(), 2);

    VideoFrame wrapped = VideoFrame::wrap(frame.avFrame(), 99);
    EXPECT_EQ(wrapped.data(), frame.data());  // a new reference, not a copy
    EXPECT_EQ(wrapped.timestampNs(), 99u);

    EXPECT_FALSE(VideoFrame{});
    // Each pair has one bad side beside a valid one, so neither the width check nor the height
    // check can stand in for the other.
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}, {16385, 2}, {2, 16385}})
        EXPECT_THROW(VideoFrame::allocate(w, h), Error) << w << "x" << h;
}
