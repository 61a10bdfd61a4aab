/*
 * Runs the screen source against a private X server with a window manager, checking what it lists
 * and what its grabbers capture. Tests put up windows of known colour, title and type over one
 * connection, wait until they are viewable, then query or grab through the source's own
 * connection. The server is shared by the whole executable, while the source is new for each test.
 * Grabbed frames hold on to their pool slots, so how long a test keeps a frame decides whether the
 * next grab succeeds.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/X11/TestDesktop.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11ScreenSource.h"

using namespace ulvano;
using ulvano::testing::TestDesktop;
using ulvano::testing::TestWindow;

namespace {

// The first call starts the server and later calls return the same one. Null means that no desktop
// could be had, and tests must skip.
TestDesktop* desktop() { return TestDesktop::shared(true); }

#define REQUIRE_DESKTOP()                                        \
    if (!desktop()) GTEST_SKIP() << "no test desktop available"; \
    static_assert(true)

// Field order is the byte order of a pixel in memory, blue first.
struct Pixel {
    std::uint8_t b, g, r, a;
};
Pixel pixelAt(const VideoFrame& frame, int x, int y) {
    // Rows are stride() bytes apart, which need not equal width * 4. The coordinates are not
    // checked, so callers must stay inside the grabbed size.
    const std::uint8_t* p = frame.data() + y * frame.stride() + x * 4;
    return {p[0], p[1], p[2], p[3]};
}
// Most of the picture has the colour: the cursor may sit anywhere on it.
double shareOf(const VideoFrame& frame, std::uint32_t rgb) {
    long hits = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const Pixel p = pixelAt(frame, x, y);
            // Alpha is left out of the match; the three colour channels have to be exact.
            if (p.r == ((rgb >> 16) & 0xFF) && p.g == ((rgb >> 8) & 0xFF) && p.b == (rgb & 0xFF)) ++hits;
        }
    // An empty frame gives 0 / 0, which is NaN and fails every EXPECT_GT made on it.
    return static_cast<double>(hits) / (static_cast<double>(frame.width()) * frame.height());
}

// Retries while the grabber skips, up to 50 times 20 ms apart, so for about a second. The result
// can still be skipped after that, so callers have to check the status.
GrabOutcome grabFrame(FrameGrabber& grabber) {
    GrabOutcome outcome;
    for (int i = 0; i < 50; ++i) {
        // The 7 is an arbitrary timestamp that a test can look for in the frame.
        outcome = grabber.grab(7);
        if (outcome.status != GrabOutcome::Status::skipped) break;
        usleep(20000);
    }
    return outcome;
}

class X11ScreenSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no test sees a null source.
        if (!desktop()) GTEST_SKIP() << "no test desktop available";
        // The display is named explicitly because $DISPLAY still points at the outer server:
        // desktop() does not ask for it to be exported.
        source = std::make_unique<X11ScreenSource>(X11Connection::open(desktop()->display()));
    }
    std::unique_ptr<X11ScreenSource> source;
};

TEST_F(X11ScreenSourceTest, TheOneMonitorIsTheMainDisplayNamedByItsFirstOutput) {
    const auto monitors = source->monitors();
    ASSERT_EQ(monitors.size(), 1u);
    // This is the size TestDesktop::shared() starts its server with.
    EXPECT_EQ(monitors[0].bounds, (ScreenRect{0, 0, 1280, 720}));
    const auto outputs = source->connection()->outputs();
    ASSERT_FALSE(outputs.empty());
    EXPECT_EQ(monitors[0].displayID, outputs[0].id);
}

TEST_F(X11ScreenSourceTest, ListsClientWindowsWithTheirNamesOwnersAndPlaces) {
    TestWindow normal(desktop()->display(), {.x = 100, .y = 120, .width = 300, .height = 200, .title = "Notes \xE2\x80\x94 1",
                                             .className = "Editor", .pid = 4242, .type = "_NET_WM_WINDOW_TYPE_NORMAL"});
    TestWindow dock(desktop()->display(), {.x = 0, .y = 600, .width = 400, .height = 100, .title = "Panel",
                                           .className = "Bar", .type = "_NET_WM_WINDOW_TYPE_DOCK"});
    TestWindow untyped(desktop()->display(), {.x = 500, .y = 100, .width = 150, .height = 150, .title = "Plain"});
    ASSERT_TRUE(normal.waitViewable());
    ASSERT_TRUE(dock.waitViewable());
    ASSERT_TRUE(untyped.waitViewable());

    // The list is a snapshot, taken only once all three windows are viewable. The iterators from
    // find() point into it.
    const auto windows = source->windows();
    const auto find = [&](std::uint32_t id) {
        return std::find_if(windows.begin(), windows.end(), [&](const WindowInfo& w) { return w.windowID == id; });
    };
    const auto n = find(normal.id());
    ASSERT_NE(n, windows.end());
    EXPECT_EQ(n->title, "Notes \xE2\x80\x94 1");
    EXPECT_EQ(n->appName, "Editor");
    EXPECT_EQ(n->pid, 4242u);
    EXPECT_TRUE(n->viewable);
    EXPECT_TRUE(n->normalType);
    // Size is that of the client area, without the frame, so it matches the request exactly while
    // the position below may not.
    EXPECT_EQ(n->bounds.width, 300);
    EXPECT_EQ(n->bounds.height, 200);
    // The window manager's frame moves the client down and right of where it asked to be.
    EXPECT_GE(n->bounds.x, 100);
    EXPECT_GE(n->bounds.y, 120);
    // The single-window lookup and the list have to agree on the same coordinates.
    EXPECT_EQ(source->windowBounds(normal.id()), n->bounds);

    const auto d = find(dock.id());
    ASSERT_NE(d, windows.end());
    EXPECT_FALSE(d->normalType);
    const auto u = find(untyped.id());
    ASSERT_NE(u, windows.end());
    // A window that states no type counts as a normal one, and its missing class and pid come back
    // as empty optionals, not as empty text or 0.
    EXPECT_TRUE(u->normalType);
    EXPECT_FALSE(u->appName.has_value());
    EXPECT_FALSE(u->pid.has_value());
}

// Each row sets WM_NAME alone, with the given property type, and expects the title in UTF-8. The
// same kind of byte is read differently by type: E9 in a STRING is Latin-1 and becomes C3 A9,
// while the cut-off sequence E2 80 in a C_STRING becomes one replacement character, EF BF BD.
TEST_F(X11ScreenSourceTest, ALegacyWindowNameIsReadInTheEncodingItsTypeNames) {
    struct Case {
        const char* type;
        std::string bytes;
        std::string title;
    } cases[] = {
        {"COMPOUND_TEXT", "Build log \x1B%G\xE2\x80\x94\x1B%@ \x1B-B\xB3", "Build log \xE2\x80\x94 \xC5\x82"},
        {"STRING", "Caf\xE9", "Caf\xC3\xA9"},
        {"UTF8_STRING", "Notes \xE2\x80\x94 2", "Notes \xE2\x80\x94 2"},
        {"C_STRING", "half \xE2\x80", "half \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // The window lives for one round of the loop, so each row is looked up by a window of its
        // own.
        TestWindow window(desktop()->display(), {.x = 40, .y = 40, .width = 120, .height = 80, .title = c.bytes,
                                                 .legacyTitleType = c.type});
        ASSERT_TRUE(window.waitViewable());
        const auto windows = source->windows();
        const auto found = std::find_if(windows.begin(), windows.end(),
                                        [&](const WindowInfo& w) { return w.windowID == window.id(); });
        // The type is printed to tell which row failed; a failed ASSERT also ends the test before
        // the remaining rows.
        ASSERT_NE(found, windows.end()) << c.type;
        EXPECT_EQ(found->title, c.title) << c.type;
    }
}

TEST_F(X11ScreenSourceTest, AGoneWindowHasNoBounds) {
    TestWindow window(desktop()->display(), {.title = "Brief"});
    ASSERT_TRUE(window.waitViewable());
    // Copied first because destroy() resets the window's id to 0.
    const std::uint32_t id = window.id();
    // destroy() waits for a reply from the server, so the window is gone before the source asks
    // over its other connection.
    window.destroy();
    EXPECT_FALSE(source->windowBounds(id).has_value());
}

TEST_F(X11ScreenSourceTest, GrabsAnAreaOfTheScreenAtItsSizeOrScaled) {
    TestWindow window(desktop()->display(), {.x = 0, .y = 0, .width = 1280, .height = 720, .colour = 0x3366CC,
                                             .title = "Backdrop", .type = "_NET_WM_WINDOW_TYPE_DESKTOP"});
    ASSERT_TRUE(window.waitViewable());
    // Lies well inside the backdrop, so every grabbed pixel should have its colour.
    const ScreenRect area{200, 200, 320, 240};
    auto grabber = source->makeGrabber({.area = area, .outputWidth = 320, .outputHeight = 240, .showsCursor = false});
    GrabOutcome outcome = grabFrame(*grabber);
    ASSERT_EQ(outcome.status, GrabOutcome::Status::frame);
    EXPECT_EQ(outcome.frame.width(), 320);
    EXPECT_EQ(outcome.frame.height(), 240);
    // The timestamp grabFrame() passed in comes back unchanged.
    EXPECT_EQ(outcome.frame.timestampNs(), 7u);
    const Pixel p = pixelAt(outcome.frame, 160, 120);
    EXPECT_EQ(p.r, 0x33);
    EXPECT_EQ(p.g, 0x66);
    EXPECT_EQ(p.b, 0xCC);
    EXPECT_EQ(p.a, 0xFF);

    // The same grabber goes on at half the size in each direction, without being made again.
    grabber->reconfigure({.area = area, .outputWidth = 160, .outputHeight = 120, .showsCursor = false});
    outcome = grabFrame(*grabber);
    ASSERT_EQ(outcome.status, GrabOutcome::Status::frame);
    EXPECT_EQ(outcome.frame.width(), 160);
    EXPECT_EQ(outcome.frame.height(), 120);
    // Scaling one flat colour should leave it as it is; of the 160 * 120 = 19200 pixels, fewer
    // than 192 may differ.
    EXPECT_GT(shareOf(outcome.frame, 0x3366CC), 0.99);
}

TEST_F(X11ScreenSourceTest, ADeferredScaleHandsOutTheGrabbedPixelsWithTheOutputSizeAttached) {
    TestWindow window(desktop()->display(), {.x = 0, .y = 0, .width = 1280, .height = 720, .colour = 0x3366CC,
                                             .title = "Backdrop", .type = "_NET_WM_WINDOW_TYPE_DESKTOP"});
    ASSERT_TRUE(window.waitViewable());
    const ScreenRect area{200, 200, 320, 240};
    auto grabber = source->makeGrabber(
        {.area = area, .outputWidth = 160, .outputHeight = 120, .poolDepth = 2, .showsCursor = false, .defersScaling = true});
    GrabOutcome first = grabFrame(*grabber);
    ASSERT_EQ(first.status, GrabOutcome::Status::frame);
    // No pass over the pixels: the shared-memory segment itself, at the grabbed size.
    EXPECT_EQ(first.frame.width(), 320);
    EXPECT_EQ(first.frame.height(), 240);
    EXPECT_EQ(first.frame.outputWidth(), 160);
    EXPECT_EQ(first.frame.outputHeight(), 120);
    EXPECT_TRUE(first.frame.needsScaling());
    // (160, 120) is the centre of the 320x240 grab. It would lie outside a picture already scaled
    // to 160x120.
    const Pixel p = pixelAt(first.frame, 160, 120);
    EXPECT_EQ(p.r, 0x33);
    EXPECT_EQ(p.g, 0x66);
    EXPECT_EQ(p.b, 0xCC);
    // The pool was built with the grabber: both segments are there for the first two grabs,
    // and a third waits for one to come back.
    GrabOutcome second = grabFrame(*grabber);
    ASSERT_EQ(second.status, GrabOutcome::Status::frame);
    EXPECT_NE(second.frame.data(), first.frame.data());
    // Both `first` and `second` are still alive here and hold the two segments. A plain grab() is
    // used because grabFrame() would only retry for a second with nothing being released.
    EXPECT_EQ(grabber->grab(1).status, GrabOutcome::Status::skipped);
}

TEST_F(X11ScreenSourceTest, PicturesInFlightAreBoundedByThePoolDepth) {
    auto grabber = source->makeGrabber({.area = {0, 0, 64, 64}, .outputWidth = 64, .outputHeight = 64, .poolDepth = 2});
    std::vector<VideoFrame> held;
    for (int i = 0; i < 2; ++i) {
        // Called without retries: as long as the pool has room, a grab has to succeed at once.
        GrabOutcome outcome = grabber->grab(1);
        ASSERT_EQ(outcome.status, GrabOutcome::Status::frame);
        // The copy keeps the picture in use after `outcome` goes out of scope, which is what fills
        // the pool.
        held.push_back(outcome.frame);
    }
    EXPECT_EQ(grabber->grab(1).status, GrabOutcome::Status::skipped);
    // Dropping one held frame frees one slot, enough for the next grab.
    held.pop_back();
    EXPECT_EQ(grabber->grab(1).status, GrabOutcome::Status::frame);
}

TEST_F(X11ScreenSourceTest, ACoveredWindowCapturesItsOwnContent) {
    TestWindow below(desktop()->display(), {.x = 100, .y = 100, .width = 240, .height = 180, .colour = 0xCC2211, .title = "Below"});
    ASSERT_TRUE(below.waitViewable());
    // Made while the window is still uncovered; the same grabber is used again after it has been
    // covered.
    auto grabber = source->makeGrabber({.window = below.id(), .outputWidth = 240, .outputHeight = 180});
    // Spans 600x500 from the corner, well past the lower window's 240x180 at (100, 100), which
    // leaves room for the shift caused by frames.
    TestWindow above(desktop()->display(), {.x = 0, .y = 0, .width = 600, .height = 500, .colour = 0x11CC22, .title = "Above"});
    ASSERT_TRUE(above.waitViewable());
    above.raise();
    // raise() sends its request without waiting for an answer, so this gives the new stacking
    // order time to take effect and be painted.
    usleep(100000);
    // The screen shows the covering window there...
    auto screen = source->makeGrabber({.area = source->windowBounds(below.id()).value(), .outputWidth = 240,
                                       .outputHeight = 180, .showsCursor = false});
    GrabOutcome onScreen = grabFrame(*screen);
    ASSERT_EQ(onScreen.status, GrabOutcome::Status::frame);
    EXPECT_GT(shareOf(onScreen.frame, 0x11CC22), 0.9);
    // ...and the window's own capture still shows the window.
    GrabOutcome own = grabFrame(*grabber);
    ASSERT_EQ(own.status, GrabOutcome::Status::frame);
    EXPECT_EQ(own.frame.width(), 240);
    EXPECT_EQ(own.frame.height(), 180);
    // The cursor is not turned off for this grabber, so up to a tenth of the picture may differ.
    EXPECT_GT(shareOf(own.frame, 0xCC2211), 0.9);
}

TEST_F(X11ScreenSourceTest, AWindowClosedMidCaptureReportsItsSourceGone) {
    TestWindow window(desktop()->display(), {.width = 120, .height = 100, .title = "Closing"});
    ASSERT_TRUE(window.waitViewable());
    auto grabber = source->makeGrabber({.window = window.id(), .outputWidth = 120, .outputHeight = 100});
    // One good frame first, so that the loss happens during a running capture and not at its
    // start.
    ASSERT_EQ(grabFrame(*grabber).status, GrabOutcome::Status::frame);
    window.destroy();
    // The very next grab has to report the loss; skipped would not do, as a caller would keep
    // retrying.
    EXPECT_EQ(grabber->grab(1).status, GrabOutcome::Status::sourceGone);
    // The connection lives on: the screen can still be read.
    EXPECT_EQ(source->monitors().size(), 1u);
}

}  // namespace
