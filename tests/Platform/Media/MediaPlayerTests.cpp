/*
 * Runs a real MediaPlayer on a 2 s clip of 30 pictures a second and checks opening, seeking,
 * playing, looping, pausing and refusal. The position (currentTime) and the picture on show are
 * checked separately, because a picture may arrive later than the seek that asked for it; tests
 * therefore wait for pictures with eventually and pictureTime.
 */
#include "Platform/Media/MediaPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

#include "Platform/Base/Error.h"
#include "Platform/Media/MediaFixtures.h"

namespace ulvano {
namespace {

using namespace std::chrono_literals;
using testing::MediaFixtures;

// Polls until `done` holds; generous, so that a loaded machine only makes the test slower.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // One last look, in case the thread slept past the deadline while the condition became true.
    return done();
}

// Without a picture the result is -1, which lies before every time the tests wait for, so it never
// counts as a match.
double pictureTime(MediaPlayer& player) {
    auto picture = player.currentPicture();
    return picture ? picture->time : -1;
}

class MediaPlayerTests : public ::testing::Test {
protected:
    // Built on first use and kept until the program ends, so the tests in one run share a folder
    // and clip(30) is encoded only once.
    static MediaFixtures& fixtures() {
        static MediaFixtures shared;
        return shared;
    }
};

TEST_F(MediaPlayerTests, OpensPausedOnTheFirstPicture) {
    MediaPlayer player(fixtures().clip(30), false);
    EXPECT_NEAR(player.duration(), 2.0, 0.05);
    EXPECT_FALSE(player.isPlaying());
    auto picture = player.currentPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->frame.width(), 64);
    EXPECT_EQ(picture->frame.height(), 64);
    EXPECT_DOUBLE_EQ(picture->time, 0.0);
    EXPECT_DOUBLE_EQ(player.currentTime(), 0.0);
}

TEST_F(MediaPlayerTests, SeeksFrameExactlyFromTheKeyFrame) {
    MediaPlayer player(fixtures().clip(30), false);
    // The 60 pictures are numbered 0 to 59, so the last one starts at 59/30, about 1.967 s, before
    // the duration of about 2 s.
    const double last = 59.0 / 30.0;
    struct Case { double target, picture, position; };
    // The picture is the last one starting at or before the target, while the position keeps the
    // target itself: 0.51 shows picture 15, at 0.5 s. Targets outside the clip are clamped, 5.0 to
    // the duration and -3.0 to 0.
    for (Case c : {Case{1.0, 1.0, 1.0}, Case{0.51, 0.5, 0.51}, Case{1.99, last, 1.99}, Case{5.0, last, player.duration()},
                   Case{-3.0, 0.0, 0.0}, Case{0.0, 0.0, 0.0}}) {
        SCOPED_TRACE(c.target);
        player.seek(c.target);
        EXPECT_TRUE(eventually([&] { return std::fabs(pictureTime(player) - c.picture) < 1e-3; }))
            << pictureTime(player);
        EXPECT_NEAR(player.currentTime(), c.position, 1e-9);
    }
    // The last case left the position at 0, so staying there shows that both values are ignored;
    // clamping infinity would have moved it to the duration.
    player.seek(std::nan(""));
    player.seek(INFINITY);
    EXPECT_NEAR(player.currentTime(), 0.0, 1e-9);
}

TEST_F(MediaPlayerTests, PlaysEveryPictureOnceInOrder) {
    MediaPlayer player(fixtures().clip(30), false);
    player.play();
    std::vector<MediaPlayer::Picture> seen;
    ASSERT_TRUE(eventually([&] {
        auto picture = player.currentPicture();
        // Polling every 2 ms meets the same picture many times, as each lasts about 33 ms; the
        // serial tells a new one from a repeat.
        if (picture && (seen.empty() || seen.back().serial != picture->serial)) seen.push_back(*picture);
        return seen.size() >= 10;
    }));
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GT(seen[i].time, seen[i - 1].time);
        const double frames = seen[i].time * 30.0;
        EXPECT_NEAR(frames, std::round(frames), 1e-3);
    }
}

TEST_F(MediaPlayerTests, LoopsToTheStartAndKeepsGoing) {
    MediaPlayer player(fixtures().clip(30), true);
    player.seek(1.8);
    player.play();
    bool reachedEnd = false;
    EXPECT_TRUE(eventually([&] {
        const double time = pictureTime(player);
        // The end must be seen first: a picture near 0 may still be on show from opening, before
        // the seek to 1.8 takes effect, and would otherwise pass for the next lap.
        reachedEnd = reachedEnd || time > 1.9;
        return reachedEnd && time >= 0 && time < 0.5;
    }));
    EXPECT_TRUE(player.isPlaying());
    EXPECT_LT(player.currentTime(), 1.0);
}

TEST_F(MediaPlayerTests, WithoutLoopStaysOnTheLastPicture) {
    MediaPlayer player(fixtures().clip(30), false);
    player.seek(1.85);
    player.play();
    ASSERT_TRUE(eventually([&] { return player.currentTime() >= player.duration(); }));
    ASSERT_TRUE(eventually([&] { return std::fabs(pictureTime(player) - 59.0 / 30.0) < 1e-3; }));
    const auto serial = player.currentPicture()->serial;
    // About three picture lengths, time enough for a further picture to show up as a changed
    // serial.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(player.currentPicture()->serial, serial);
    EXPECT_DOUBLE_EQ(player.currentTime(), player.duration());
}

// Paused at the end of a looping video (a seek there, or the 5 s forward button), the player
// stays at the end with its last picture, so a step back starts from where it shows.
TEST_F(MediaPlayerTests, PausedAtTheEndOfALoopStaysThere) {
    MediaPlayer player(fixtures().clip(30), true);
    player.seek(5.0);
    ASSERT_TRUE(eventually([&] { return std::fabs(pictureTime(player) - 59.0 / 30.0) < 1e-3; }));
    // Time for the decode thread to queue the next lap's first picture.
    std::this_thread::sleep_for(200ms);
    EXPECT_NEAR(pictureTime(player), 59.0 / 30.0, 1e-3);
    EXPECT_DOUBLE_EQ(player.currentTime(), player.duration());
    player.seek(player.currentTime() - 1.0);
    EXPECT_NEAR(player.currentTime(), player.duration() - 1.0, 1e-9);
    // The new target need not fall on a picture's start, so the tolerance is a little over one
    // picture length, 1/30 = 0.033 s.
    EXPECT_TRUE(eventually([&] { return std::fabs(pictureTime(player) - (player.duration() - 1.0)) < 0.04; }));
}

TEST_F(MediaPlayerTests, PauseHoldsThePosition) {
    MediaPlayer player(fixtures().clip(30), false);
    player.seek(0.5);
    player.play();
    player.pause();
    const double held = player.currentTime();
    std::this_thread::sleep_for(50ms);
    EXPECT_DOUBLE_EQ(player.currentTime(), held);
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(MediaPlayerTests, RefusesFilesWithoutDecodablePictures) {
    for (const auto& path : {fixtures().truncatedClip(), fixtures().text("notes.mp4"), fixtures().dir() / "missing.mp4",
                             std::filesystem::path("http://127.0.0.1:9/clip.mp4")}) {
        SCOPED_TRACE(path.string());
        try {
            MediaPlayer player(path, true);
            // Records the failure without leaving the loop, so the remaining paths are still
            // tried.
            ADD_FAILURE() << "opened";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain, "MediaPlayer");
            EXPECT_EQ(error.code, 1);
        }
    }
}

}  // namespace
}  // namespace ulvano
