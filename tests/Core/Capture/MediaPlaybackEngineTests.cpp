/*
 * Plays still images and clips made by the fixtures through one engine per test, and checks
 * pacing, looping, seeking, failure codes and source switching. Pictures come in through the
 * delegate, which keeps a hash of each under a lock, so that the test thread can compare them
 * later. Progress reports come in through a callback and gather in a plain vector while the test
 * runs its manual main queue. A check on progress therefore has to pump that queue, while a check
 * on pictures only has to wait. The rate checks are upper bounds, so a slow machine that sends
 * fewer pictures still passes them.
 */
#include "Core/Capture/Media/MediaPlaybackEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Base/Error.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Media/MediaFixtures.h"

namespace ulvano {
namespace {

using namespace std::chrono_literals;
using testing::MediaFixtures;
using Clock = std::chrono::steady_clock;

// One delivered picture, with the time carried by the frame itself (presentedNs) beside the time
// handed to the delegate (timestampNs). The pixels pointer is kept for comparing addresses only:
// the record does not hold the frame, so nothing may be read through it.
struct Sent {
    int width, height;
    std::uint64_t presentedNs, timestampNs;
    std::size_t contentHash;
    const std::uint8_t* pixels;
};

class RecordingDelegate : public FrameProducerDelegate {
public:
    void frameProducer(FrameProducer&, const VideoFrame& frame, std::uint64_t timestampNs) override {
        std::size_t hash = 0;
        // Rows are stepped by stride but read only for width * 4 bytes, so padding at the end of a
        // row cannot make equal pictures look different.
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width() * 4; ++x)
                hash = hash * 131 + frame.data()[static_cast<std::ptrdiff_t>(y) * frame.stride() + x];
        // Taken after the hashing, so a test that asks for the count is not held up by a whole
        // picture.
        std::lock_guard lock(mutex_);
        sent_.push_back({frame.width(), frame.height(), frame.timestampNs(), timestampNs, hash, frame.data()});
    }
    void frameProducer(FrameProducer&, const Error&) override {}
    // Returns a copy, which the test can walk through while more pictures are being added.
    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

struct Progress {
    double current, duration;
    bool playing;
};

// Polls every 2 ms without running the main queue, so it suits conditions on the delegate and not
// on progress reports. The check after the loop catches a condition that came true during the last
// sleep.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

class MediaPlaybackEngineTests : public ::testing::Test {
protected:
    // Built on first use and then shared by the tests of the process, so the fixtures object is
    // set up once.
    static MediaFixtures& fixtures() {
        static MediaFixtures shared;
        return shared;
    }
    void SetUp() override {
        engine->setDelegate(delegate);
        // The callback writes into this fixture, which is why TearDown waits for the capture to
        // stop before the fixture goes away.
        engine->setOnPlaybackProgress([this](double current, double duration, bool playing) {
            progress.push_back({current, duration, playing});
        });
    }
    void TearDown() override { syncWait(engine->stopCapture()); }

    // The source is set first, because starting without one leaves the engine stopped.
    void start(const StreamSourceDescriptor& source) {
        syncWait(engine->setSource(source));
        syncWait(engine->startCapture());
    }
    StreamSourceDescriptor video(int fps, bool loop) { return StreamSourceDescriptor::videoFile(fixtures().clip(fps), "clip", loop); }
    StreamSourceDescriptor image() { return StreamSourceDescriptor::staticImage(fixtures().image("still.png", 32, 48), "still"); }
    // The last progress report after draining the main queue.
    std::optional<Progress> reportAfter(const std::function<void()>& action) {
        // Reports already queued are run and thrown away first, so what remains was caused by the
        // action. An empty result means that the action reported nothing.
        main->runUntilIdle();
        progress.clear();
        action();
        main->runUntilIdle();
        if (progress.empty()) return std::nullopt;
        return progress.back();
    }

    // Declared before the engine, so it is built earlier and destroyed later than the engine that
    // posts to it.
    ScopedManualMainQueue main;
    std::shared_ptr<MediaPlaybackEngine> engine = std::make_shared<MediaPlaybackEngine>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::vector<Progress> progress;
};

TEST_F(MediaPlaybackEngineTests, StartWithoutSourceStaysStoppedAndSendsNothing) {
    syncWait(engine->startCapture());
    EXPECT_FALSE(engine->isRunning());
    syncWait(engine->stopCapture());
    // Leaves time for a stray picture to turn up before the count is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(delegate->count(), 0u);
}

TEST_F(MediaPlaybackEngineTests, DisplayOrWindowSourceRunsAndSendsNothing) {
    for (const auto& source : {StreamSourceDescriptor::display(1, "Main", true), StreamSourceDescriptor::window(7, "w", "app")}) {
        start(source);
        EXPECT_TRUE(engine->isRunning());
        syncWait(engine->stopCapture());
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(delegate->count(), 0u);
}

TEST_F(MediaPlaybackEngineTests, StillImageIsSentAtOnceThenEverySecond) {
    // Read before the start, so the measured time can only be too long, which loosens the upper
    // bound below and never tightens it.
    const auto began = Clock::now();
    start(image());
    ASSERT_TRUE(eventually([&] { return delegate->count() >= 2; }));
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    auto sent = delegate->sent();
    // One picture at the start and one for each full second, with one to spare: after 1.0 s up to
    // 3 are accepted.
    EXPECT_LE(static_cast<double>(sent.size()), elapsed + 2);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].width, 32);
        EXPECT_EQ(sent[i].height, 48);
        EXPECT_EQ(sent[i].pixels, sent[0].pixels);  // decoded once, the same pixels every time
        EXPECT_LE(sent[i].presentedNs, sent[i].timestampNs);
        if (i > 0) {
            EXPECT_GT(sent[i].presentedNs, sent[i - 1].presentedNs);
        }
    }
    // Neither playing nor seeking applies to a still image.
    EXPECT_FALSE(engine->isPlaying());
    // Both calls run inside one action, so a report from either of them would make the result
    // non-empty.
    EXPECT_FALSE(reportAfter([&] { engine->togglePlayPause(); engine->seekToSeconds(1); }));
}

TEST_F(MediaPlaybackEngineTests, FailuresCarryTheirCodeAndFileName) {
    struct Case {
        StreamSourceDescriptor source;
        const char* message;
    };
    // The expected messages name the file without its directory. The inputs fail in different
    // ways: text under an image or video name, a clip cut short, and a PNG that declares 30000 by
    // 30000 pixels, which would need 3.6 GB at four bytes a pixel.
    const std::vector<Case> cases = {
        {StreamSourceDescriptor::staticImage(fixtures().text("notes.txt"), "n"), "Failed to load image at notes.txt"},
        {StreamSourceDescriptor::staticImage(fixtures().text("fake.png"), "n"), "Failed to load image at fake.png"},
        {StreamSourceDescriptor::staticImage(fixtures().pngDeclaring("huge.png", 30000, 30000), "n"),
         "Failed to load image at huge.png"},
        {StreamSourceDescriptor::videoFile(fixtures().truncatedClip(), "t", true), "Failed to load video at truncated.mp4"},
        {StreamSourceDescriptor::videoFile(fixtures().text("notes.mp4"), "t", false), "Failed to load video at notes.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            start(c.source);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "started";
        } catch (const Error& error) {
            EXPECT_EQ(error, Error("MediaPlaybackEngine", 1, c.message));
        }
        EXPECT_FALSE(engine->isRunning());
    }
    // A failed switch while running leaves the engine marked running, with nothing playing.
    start(image());
    EXPECT_THROW(syncWait(engine->setSource(cases[0].source)), Error);
    EXPECT_TRUE(engine->isRunning());
    // The source that failed is the current one all the same: setSource does not go back to the
    // image that was showing.
    EXPECT_EQ(engine->currentSource(), cases[0].source);
}

// Every picture once, never faster than the file's own rate nor than the 60 Hz poll.
void expectPaced(RecordingDelegate& delegate, Clock::time_point began, double maxRate) {
    // A failed ASSERT here returns from this helper only, not from the test that called it.
    ASSERT_TRUE(eventually([&] { return delegate.count() >= 20; }));
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    auto sent = delegate.sent();
    // The 3 extra pictures allow for the start and for rounding: at a rate of 30, 0.7 s lets 24
    // pass.
    EXPECT_LE(static_cast<double>(sent.size()), elapsed * maxRate + 3);
    for (std::size_t i = 1; i < sent.size(); ++i) {
        // Only neighbours are compared, since a looping clip rightly shows the same pictures again
        // later.
        EXPECT_NE(sent[i].contentHash, sent[i - 1].contentHash) << "picture " << i << " sent twice";
        EXPECT_EQ(sent[i].width, 64);
        EXPECT_EQ(sent[i].height, 64);
    }
}

TEST_F(MediaPlaybackEngineTests, VideoAt30FpsSendsEachPictureOnce) {
    const auto began = Clock::now();
    start(video(30, true));
    EXPECT_TRUE(engine->isPlaying());
    expectPaced(*delegate, began, 30);
}

TEST_F(MediaPlaybackEngineTests, VideoAt120FpsIsSentAtMostAtThePollRate) {
    const auto began = Clock::now();
    start(video(120, true));
    syncWait(engine->updateConfiguration(16, 16, 240));  // ignored: the file's size and pace stay
    // The limit is the poll rate and not the file's 120: after 0.5 s at most 33 pictures pass.
    expectPaced(*delegate, began, 60);
}

TEST_F(MediaPlaybackEngineTests, LoopingVideoStartsOverAndKeepsSending) {
    start(video(30, true));
    // The clip lasts about 2 s, so at 30 pictures a second about 3 remain from here.
    engine->seekToSeconds(1.9);
    const std::size_t before = delegate->count();
    // Only a few pictures are left before the end: many more mean it started over.
    ASSERT_TRUE(eventually([&] { return delegate->count() >= before + 20; }));
    EXPECT_TRUE(main->runUntil([&] { return !progress.empty() && progress.back().current < 1.0; }));
}

TEST_F(MediaPlaybackEngineTests, VideoWithoutLoopStopsAtTheEnd) {
    start(video(30, false));
    engine->seekToSeconds(1.9);
    ASSERT_TRUE(main->runUntil([&] { return !progress.empty() && progress.back().current >= progress.back().duration; }));
    std::this_thread::sleep_for(50ms);
    // Counted after a short pause, so a picture still on its way when the end was reported is
    // included.
    const std::size_t atEnd = delegate->count();
    // Long enough for 6 more pictures at 30 a second if playback had gone on.
    main->runFor(200ms);
    EXPECT_EQ(delegate->count(), atEnd);
    EXPECT_DOUBLE_EQ(progress.back().current, progress.back().duration);
}

TEST_F(MediaPlaybackEngineTests, ToggleAndSeekReportProgressOnce) {
    start(video(30, false));
    // Paused first, so the position stands still and the table can demand it to within 1e-9.
    auto paused = reportAfter([&] { engine->togglePlayPause(); });
    ASSERT_TRUE(paused);
    EXPECT_FALSE(paused->playing);
    EXPECT_FALSE(engine->isPlaying());
    const double duration = paused->duration;
    EXPECT_NEAR(duration, 2.0, 0.05);

    struct Case { std::function<void()> action; double landsAt; };
    // The rows run in order and each starts where the one before landed. From 1.0, -5 is held at
    // 0; +0.5 gives 0.5; +5 would be 5.5 and is held at the duration.
    const std::vector<Case> table = {
        {[&] { engine->seekToSeconds(1.0); }, 1.0},
        {[&] { engine->seekBy(-5); }, 0.0},
        {[&] { engine->seekBy(0.5); }, 0.5},
        {[&] { engine->seekBy(5); }, duration},
        {[&] { engine->seekToSeconds(1000); }, duration},
        {[&] { engine->seekToSeconds(-1); }, 0.0},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        auto report = reportAfter(table[i].action);
        ASSERT_TRUE(report);
        EXPECT_NEAR(report->current, table[i].landsAt, 1e-9);
        EXPECT_FALSE(report->playing);
    }
    // A position or step that is not finite is ignored, without even a report.
    EXPECT_FALSE(reportAfter([&] { engine->seekToSeconds(NAN); engine->seekBy(INFINITY); }));
    auto playing = reportAfter([&] { engine->togglePlayPause(); });
    ASSERT_TRUE(playing);
    EXPECT_TRUE(playing->playing);
}

TEST_F(MediaPlaybackEngineTests, ProgressIsReportedTenTimesASecondWhilePlaying) {
    start(video(30, true));
    main->runUntilIdle();
    progress.clear();
    const auto began = Clock::now();
    ASSERT_TRUE(main->runUntil([&] { return progress.size() >= 5; }));
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    // With 5 reports this holds only if at least 0.3 s have passed, since 0.3 * 10 + 2 = 5.
    EXPECT_LE(static_cast<double>(progress.size()), elapsed * 10 + 2);
    for (const auto& report : progress) EXPECT_TRUE(report.playing);
}

TEST_F(MediaPlaybackEngineTests, SwitchingFromVideoToImageLeavesNoVideoBehind) {
    start(video(30, true));
    ASSERT_TRUE(eventually([&] { return delegate->count() >= 3; }));
    syncWait(engine->setSource(image()));
    // Read once setSource has finished: from this index on a picture of the clip, 64 wide, counts
    // as left over, and the image is 32 wide.
    const std::size_t switchedAt = delegate->count();
    EXPECT_FALSE(engine->isPlaying());
    ASSERT_TRUE(eventually([&] { return delegate->count() >= switchedAt + 1; }));
    main->runUntilIdle();
    progress.clear();
    // Longer than the 100 ms between two progress reports, so a video still playing would give
    // itself away.
    main->runFor(150ms);
    EXPECT_TRUE(progress.empty());
    auto sent = delegate->sent();
    for (std::size_t i = switchedAt; i < sent.size(); ++i) EXPECT_EQ(sent[i].width, 32) << i;
}

TEST_F(MediaPlaybackEngineTests, FramesAreDroppedOnceTheDelegateIsGone) {
    start(video(30, true));
    ASSERT_TRUE(eventually([&] { return delegate->count() >= 2; }));
    // Drops the fixture's own reference while the clip is still playing. The next 100 ms cover
    // about 3 pictures that have nobody to go to.
    delegate.reset();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(engine->isRunning());
}

}  // namespace
}  // namespace ulvano
