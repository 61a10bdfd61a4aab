/*
 * Runs the screen capture engine against a real X desktop shared by the tests, with windows of
 * known colours as the things to capture. Each test opens its windows, waits until they are
 * viewable, points the engine at a source and then judges the frames or errors that reach the
 * recorder. The recorder is filled by the engine's calls while the test waits on its condition
 * variable. The tests are skipped when no desktop can be had.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"
#include "Platform/Video/PictureScaler.h"
#include "Platform/Dispatch/Task.h"
#include "Platform/X11/TestDesktop.h"

using namespace ulvano;
using ulvano::testing::TestDesktop;
using ulvano::testing::TestWindow;

namespace {

// The engine finds the desktop through $DISPLAY.
TestDesktop* desktop() { return TestDesktop::shared(true, true); }

// The share of a frame's pixels that have the colour (the cursor may cover a few). The fourth
// byte of a captured picture is not set (the pictures are opaque): it is not compared.
double shareOf(const VideoFrame& frame, std::uint32_t rgb) {
    long hits = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const std::uint8_t* p = frame.data() + y * frame.stride() + x * 4;
            // The bytes lie in the order blue, green, red: 0x2050A0 is stored as A0, 50, 20.
            if (p[2] == ((rgb >> 16) & 0xFF) && p[1] == ((rgb >> 8) & 0xFF) && p[0] == (rgb & 0xFF))
                ++hits;
        }
    // A frame of size zero gives 0.0 / 0.0, which is not a number, so a check that the share is
    // greater than something fails as it should.
    return static_cast<double>(hits) / (static_cast<double>(frame.width()) * frame.height());
}

// Keeps the latest frame, a running count and the failures, all changed under one mutex, and wakes
// the waiting test at each change.
class Recorder final : public FrameProducerDelegate {
public:
    void frameProducer(FrameProducer&, const VideoFrame& frame, std::uint64_t timestampNs) override {
        std::lock_guard lock(mutex);
        last = frame;
        lastTimestamp = timestampNs;
        ++frames;
        changed.notify_all();
    }
    void frameProducer(FrameProducer&, const Error& error) override {
        std::lock_guard lock(mutex);
        failures.push_back(error);
        changed.notify_all();
    }
    // Waits (generously) until `predicate` holds for the latest frame.
    template <class P>
    bool waitFor(P predicate) {
        // The predicate runs with the mutex held, so it may read the fields directly but must not
        // call waitFor or nextFrame, which would lock the same mutex again.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return predicate(*this); });
    }
    // A frame taken after this call.
    VideoFrame nextFrame() {
        std::unique_lock lock(mutex);
        const long seen = frames;
        // Waits for two frames, because the first to arrive may have been grabbed before the call.
        // With 7 seen, the frame numbered 9 is the one returned.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return frames > seen + 1; });
        // After 10 seconds without enough frames the result is an empty frame, which the callers'
        // ASSERT_TRUE catches.
        return frames > seen + 1 ? last : VideoFrame();
    }

    std::mutex mutex;
    std::condition_variable changed;
    VideoFrame last;
    std::uint64_t lastTimestamp = 0;
    long frames = 0;
    std::vector<Error> failures;
};

class SCKCaptureEngineX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test meets the engine while it
        // is still null.
        if (!desktop()) GTEST_SKIP() << "no test desktop available";
        engine = std::make_unique<SCKCaptureEngine>(60);
        engine->setDelegate(recorder);
    }
    // Describes a window that passes the filter for listing: a normal type, a title, and a class
    // name that comes back as the application name.
    TestWindow::Options windowOptions(int x, int y, int w, int h, std::uint32_t colour, const char* title) {
        TestWindow::Options options;
        options.x = x;
        options.y = y;
        options.width = w;
        options.height = h;
        options.colour = colour;
        options.title = title;
        options.className = "Tester";
        options.type = "_NET_WM_WINDOW_TYPE_NORMAL";
        return options;
    }
    // Runs the task to its end and gives the code of its error, or 0 if it succeeded. Every error
    // that gets here must carry the engine's own domain.
    int errorCode(Task<void> task) {
        try {
            syncWait(std::move(task));
        } catch (const Error& error) {
            EXPECT_EQ(error.domain, "SCKCaptureEngine");
            return error.code;
        }
        return 0;
    }

    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::unique_ptr<SCKCaptureEngine> engine;
};

TEST_F(SCKCaptureEngineX11, ListsTheDisplayThenEligibleWindowsLeavingOutOurOwn) {
    TestWindow listed(desktop()->display(), windowOptions(50, 50, 300, 200, 0x808080, "Listed"));
    auto ownOptions = windowOptions(400, 50, 300, 200, 0x808080, "Ours");
    // The process number is what marks a window as ours; in size and type it is as eligible as the
    // first one.
    ownOptions.pid = static_cast<std::uint32_t>(getpid());
    TestWindow ours(desktop()->display(), ownOptions);
    // One pixel narrower than the smallest listed width of 100.
    TestWindow small(desktop()->display(), windowOptions(800, 50, 99, 200, 0x808080, "Small"));
    // Windows that are not viewable are left out of the list, so without this wait the checks for
    // absence could pass for the wrong reason.
    ASSERT_TRUE(listed.waitViewable() && ours.waitViewable() && small.waitViewable());

    const auto sources = syncWait(SCKCaptureEngine::fetchAvailableSources());
    ASSERT_FALSE(sources.empty());
    ASSERT_NE(sources[0].asDisplay(), nullptr);
    EXPECT_EQ(sources[0].asDisplay()->name, "Built-in Display");
    EXPECT_TRUE(sources[0].asDisplay()->isBuiltin);
    const auto has = [&](std::uint32_t id) {
        return std::any_of(sources.begin(), sources.end(), [&](const StreamSourceDescriptor& s) {
            // asWindow gives null for a display, so it is tested before the id is read.
            return s.asWindow() && s.asWindow()->windowID == id;
        });
    };
    EXPECT_TRUE(has(listed.id()));
    EXPECT_FALSE(has(ours.id()));
    EXPECT_FALSE(has(small.id()));
    EXPECT_TRUE(std::find(sources.begin(), sources.end(), StreamSourceDescriptor::window(listed.id(), "Listed", "Tester")) !=
                sources.end());
    EXPECT_TRUE(SCKCaptureEngine::checkScreenCapturePermission());
}

TEST_F(SCKCaptureEngineX11, WithoutASourceCapturesTheMainDisplayAtItsSize) {
    // As large as the whole screen, so a known colour fills the captured picture below the title
    // bar.
    TestWindow backdrop(desktop()->display(), windowOptions(0, 0, 1280, 720, 0x2050A0, "Backdrop"));
    ASSERT_TRUE(backdrop.waitViewable());
    syncWait(engine->startCapture());
    syncWait(engine->startCapture());  // a second start changes nothing
    EXPECT_TRUE(engine->isRunning());
    ASSERT_TRUE(engine->currentSource().has_value());
    ASSERT_NE(engine->currentSource()->asDisplay(), nullptr);
    EXPECT_EQ(engine->currentSource()->asDisplay()->name, "Built-in Display");
    EXPECT_TRUE(engine->currentSource()->asDisplay()->isBuiltin);

    const VideoFrame frame = recorder->nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame.width(), 1280);
    EXPECT_EQ(frame.height(), 720);
    EXPECT_FALSE(frame.needsScaling());
    EXPECT_EQ(frame.timestampNs(), recorder->lastTimestamp);
    // The window sits below the title bar: its middle is the known colour.
    const VideoFrame middle = frame;
    // The pixel at x 1000, y 400, at four bytes a pixel.
    const std::uint8_t* p = middle.data() + 400 * middle.stride() + 1000 * 4;
    EXPECT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{0xA0, 0x50, 0x20}));

    // A smaller size is the pictures' output size; the pixels stay as grabbed for the encoder
    // to scale, and a scaler gives them at that size, opaque.
    syncWait(engine->updateConfiguration(640, 640, 30));
    // 1280x720 fits into 640x640 at the smaller of the scales 0.5 and 0.89, which gives 640x360.
    // The wait is needed because frames made with the old size may still arrive.
    ASSERT_TRUE(recorder->waitFor([](Recorder& r) { return r.last.outputWidth() == 640; }));
    EXPECT_EQ(recorder->last.outputHeight(), 360);
    EXPECT_EQ(recorder->last.width(), 1280);
    const VideoFrame scaled = PictureScaler().toOutputSize(recorder->nextFrame());
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled.width(), 640);
    EXPECT_EQ(scaled.height(), 360);
    // Column 500, row 200 is the spot checked above at half the scale. The tolerance of 3 leaves
    // room for rounding in the scaler.
    const std::uint8_t* q = scaled.data() + 200 * scaled.stride() + 500 * 4;
    EXPECT_NEAR(q[0], 0xA0, 3);
    EXPECT_NEAR(q[1], 0x50, 3);
    EXPECT_NEAR(q[2], 0x20, 3);
    EXPECT_EQ(q[3], 0xFF);
    // The new rate has reached the running stream as well, without a stop and start.
    EXPECT_EQ(engine->streamConfiguration()->minimumFrameIntervalTimescale, 30);

    syncWait(engine->stopCapture());
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(recorder->failures.empty());
}

TEST_F(SCKCaptureEngineX11, ACoveredWindowIsCapturedAtItsSizeWithItsOwnContent) {
    // The odd size is deliberate: 401x301 must come out as 400x300.
    TestWindow target(desktop()->display(), windowOptions(100, 100, 401, 301, 0xC02020, "Target"));
    ASSERT_TRUE(target.waitViewable());
    // Covers the target completely: 900x600 from the corner reaches past 501 and 401, where the
    // target ends.
    TestWindow cover(desktop()->display(), windowOptions(0, 0, 900, 600, 0x20C020, "Cover"));
    ASSERT_TRUE(cover.waitViewable());
    cover.raise();

    syncWait(engine->setSource(StreamSourceDescriptor::window(target.id(), "Target", "Tester")));
    syncWait(engine->startCapture());
    const VideoFrame frame = recorder->nextFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame.outputWidth(), 400);
    EXPECT_EQ(frame.outputHeight(), 300);
    // Grabbing the screen area would give the green of the cover and a share near 0. The missing
    // tenth allows for the cursor and the like.
    EXPECT_GT(shareOf(frame, 0xC02020), 0.9);
}

TEST_F(SCKCaptureEngineX11, SetSourceRetargetsTheLiveStreamWithoutARestart) {
    TestWindow first(desktop()->display(), windowOptions(100, 100, 300, 200, 0x1010E0, "First"));
    TestWindow second(desktop()->display(), windowOptions(500, 100, 500, 400, 0xE0E010, "Second"));
    ASSERT_TRUE(first.waitViewable() && second.waitViewable());
    syncWait(engine->setSource(StreamSourceDescriptor::window(first.id(), "First", "Tester")));
    syncWait(engine->startCapture());
    // Makes sure that the first window is really streaming, so the switch below meets a live
    // stream.
    ASSERT_TRUE(recorder->waitFor([](Recorder& r) { return r.last.outputWidth() == 300; }));

    syncWait(engine->setSource(StreamSourceDescriptor::window(second.id(), "Second", "Tester")));
    EXPECT_TRUE(engine->isRunning());
    ASSERT_TRUE(
        recorder->waitFor([](Recorder& r) { return r.last.outputWidth() == 500 && r.last.outputHeight() == 400; }));
    // The size alone could be right with the wrong content, so the colour of a fresh frame is
    // checked too.
    EXPECT_GT(shareOf(recorder->nextFrame(), 0xE0E010), 0.9);
    EXPECT_TRUE(recorder->failures.empty());
}

TEST_F(SCKCaptureEngineX11, AFailedSwitchKeepsTheOldSourceStreamingUnderItsOwnName) {
    TestWindow first(desktop()->display(), windowOptions(100, 100, 300, 200, 0x1010E0, "First"));
    ASSERT_TRUE(first.waitViewable());
    const auto firstSource = StreamSourceDescriptor::window(first.id(), "First", "Tester");
    syncWait(engine->setSource(firstSource));
    syncWait(engine->startCapture());
    ASSERT_TRUE(recorder->waitFor([](Recorder& r) { return r.last.width() == 300; }));

    // Kept outside the block: the window is closed when the block ends, and its id is then one
    // that no longer leads to a window.
    std::uint32_t closedID = 0;
    {
        TestWindow closing(desktop()->display(), windowOptions(500, 100, 500, 400, 0xE0E010, "Closing"));
        ASSERT_TRUE(closing.waitViewable());
        closedID = closing.id();
    }
    EXPECT_EQ(errorCode(engine->setSource(StreamSourceDescriptor::window(closedID, "Closing", "Tester"))), 4);
    EXPECT_TRUE(engine->isRunning());
    ASSERT_TRUE(engine->currentSource());
    // Unlike a source set while stopped, one that fails on a live stream is not recorded. The name
    // and the pictures must both still belong to the first window.
    EXPECT_EQ(engine->currentSource()->id(), firstSource.id());
    const VideoFrame frame = recorder->nextFrame();
    EXPECT_EQ(frame.width(), 300);
    EXPECT_GT(shareOf(frame, 0x1010E0), 0.9);
}

TEST_F(SCKCaptureEngineX11, AWindowClosedMidCaptureStopsTheEngineWithCode4) {
    TestWindow window(desktop()->display(), windowOptions(100, 100, 300, 200, 0x404040, "Closing"));
    ASSERT_TRUE(window.waitViewable());
    syncWait(engine->setSource(StreamSourceDescriptor::window(window.id(), "Closing", "Tester")));
    syncWait(engine->startCapture());
    ASSERT_TRUE(recorder->nextFrame());
    window.destroy();
    // No call is waiting for a result at this point, so the error comes through the delegate
    // instead of being thrown.
    ASSERT_TRUE(recorder->waitFor([](Recorder& r) { return !r.failures.empty(); }));
    EXPECT_EQ(recorder->failures[0].code, 4);
    EXPECT_EQ(recorder->failures[0].message, "Application window not found or closed.");
    EXPECT_FALSE(engine->isRunning());
    syncWait(engine->stopCapture());  // nothing to stop

    // Starting on the closed window fails and stays stopped; a display starts a new stream.
    EXPECT_EQ(errorCode(engine->startCapture()), 4);
    EXPECT_FALSE(engine->isRunning());
    // No display has this number, so the start falls back to one that exists, seen below by its
    // width of 1280.
    syncWait(engine->setSource(StreamSourceDescriptor::display(424242, "Gone", false)));
    syncWait(engine->startCapture());
    EXPECT_TRUE(engine->isRunning());
    ASSERT_TRUE(recorder->waitFor([](Recorder& r) { return r.last.width() == 1280; }));
}

TEST_F(SCKCaptureEngineX11, AWaylandSessionCountsAsMissingPermission) {
    // $DISPLAY still leads to a working desktop here: this variable alone makes the engine refuse.
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    EXPECT_EQ(errorCode(engine->startCapture()), 1);
    EXPECT_FALSE(SCKCaptureEngine::checkScreenCapturePermission());
    EXPECT_TRUE(syncWait(SCKCaptureEngine::fetchAvailableSources()).empty());
    // The environment belongs to the whole process, so later tests would fail to start if this
    // stayed set. The checks above are EXPECT and not ASSERT, so a failed one still lets this line
    // run.
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(SCKCaptureEngineX11, AGoneDelegateReceivesNothing) {
    syncWait(engine->startCapture());
    ASSERT_TRUE(recorder->nextFrame());
    // Watches the recorder without keeping it alive.
    std::weak_ptr<Recorder> watch = recorder;
    // Lets go of the test's own reference. A delivery under way may hold the recorder a little
    // longer, hence the loop below, which waits up to 500 * 10 ms = 5 s.
    recorder.reset();
    // The engine holds the delegate only for the length of one call: it is not kept alive.
    for (int i = 0; i < 500 && !watch.expired(); ++i) usleep(10000);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(engine->delegate(), nullptr);
    // About 6 frame intervals at 60 a second with nobody to receive them; the engine must keep
    // running all the same.
    usleep(100000);
    EXPECT_TRUE(engine->isRunning());
}

}  // namespace
