/*
 * Injects touches into a test X11 desktop and checks what the server and a window really saw.
 * Normalised touch positions go through the manager, which maps them onto the window and drives
 * the XTest injector; the pointer is then queried from the server and the button events are read
 * from the window's own connection. A second test uses the injector directly to show that its
 * requests are held back until flush().
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "Core/Transport/Protocols/TouchInjectionManager.h"
#include "Platform/X11/TestDesktop.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11ScreenSource.h"
#include "Platform/X11/XTestInputInjector.h"

using namespace ulvano;
using ulvano::testing::TestDesktop;
using ulvano::testing::TestWindow;

namespace {

// Null when no desktop can be had; the tests check for that first and skip.
TestDesktop* desktop() { return TestDesktop::shared(false); }

// All touches carry the device id "adb_x", the same id that releaseAll is given below.
TouchInputEvent touch(TouchEventType type, double x, double y, double dy = 0) {
    TouchInputEvent event;
    event.deviceID = "adb_x";
    event.type = type;
    event.normX = x;
    event.normY = y;
    event.deltaY = dy;
    return event;
}

// Asks the server for the pointer's position in root coordinates, waiting for the answer. Without
// a reply it gives {-1, -1}, which matches none of the expected points; freeing a null reply is
// harmless.
std::pair<int, int> pointer(xcb_connection_t* c) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    std::pair<int, int> at{reply ? reply->root_x : -1, reply ? reply->root_y : -1};
    std::free(reply);
    return at;
}

// The buttons pressed and released on the window, in order (press as +n, release as -n).
std::vector<int> buttonEvents(xcb_connection_t* c) {
    std::vector<int> seen;
    // A round trip: events the server sent to this connection before handling the request arrive
    // ahead of the reply, so they are ready to be polled. The reply itself is not needed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // Ends after ten empty polls of 20 ms, about 200 ms in all. The count is not reset when an
    // event comes, and the events read are used up, so each call reports just what is new.
    for (int idle = 0; idle < 10;) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (!event) {
            ++idle;
            usleep(20000);
            continue;
        }
        // Clears the top bit, which marks events sent by another client, and leaves the event
        // type.
        const auto type = event->response_type & 0x7F;
        if (type == XCB_BUTTON_PRESS) seen.push_back(reinterpret_cast<xcb_button_press_event_t*>(event)->detail);
        if (type == XCB_BUTTON_RELEASE) seen.push_back(-reinterpret_cast<xcb_button_release_event_t*>(event)->detail);
        std::free(event);
    }
    return seen;
}

TEST(TouchInjectionOnX11, MovesThePointerAndClicksAndScrollsTheWindow) {
    if (!desktop()) GTEST_SKIP() << "no test desktop available";
    auto connection = X11Connection::open(desktop()->display());
    TouchInjectionManager manager(std::make_shared<X11ScreenSource>(connection),
                                  std::make_shared<XTestInputInjector>(connection));
    ASSERT_TRUE(manager.isAccessibilityTrusted(false));
    // Without this event mask the server would not report button events to the window's
    // connection.
    TestWindow window(desktop()->display(), {.x = 200, .y = 100, .width = 400, .height = 300,
                                             .eventMask = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE});
    ASSERT_TRUE(window.waitViewable());
    const DisplaySourceItem source("window_1", "W", "", false, "", false, "macwindow", window.id(), std::nullopt,
                                   std::nullopt, false, {}, 0);

    manager.injectTouchEvent(touch(TouchEventType::down, 0.5, 0.5), source);
    // The window's origin plus the fraction of its size: 200 + 0.5 * 400 = 400 and 100 + 0.5 * 300
    // = 250.
    EXPECT_EQ(pointer(connection->raw()), (std::pair<int, int>{400, 250}));
    manager.injectTouchEvent(touch(TouchEventType::moved, 0.75, 0.5), source);
    EXPECT_EQ(pointer(connection->raw()), (std::pair<int, int>{500, 250}));
    manager.injectTouchEvent(touch(TouchEventType::up, 1.0, 1.0), source);
    // 1.0 would give (600, 400), just outside the window, so the result is held to its last pixel,
    // (599, 399).
    EXPECT_EQ(pointer(connection->raw()), (std::pair<int, int>{599, 399}));
    manager.injectTouchEvent(touch(TouchEventType::scroll, 0.5, 0.5, 80), source);
    manager.injectTouchEvent(touch(TouchEventType::scroll, 0.5, 0.5, -40), source);
    manager.injectTouchEvent(touch(TouchEventType::rightClick, 0.5, 0.5), source);
    // Down and up give button 1, and the move adds no button event. A scroll of 80 gives two
    // clicks of button 4, one of -40 gives a single click of button 5, and the right click is
    // button 3.
    EXPECT_EQ(buttonEvents(window.connection()), (std::vector<int>{1, -1, 4, -4, 4, -4, 5, -5, 3, -3}));

    // A release whose coordinates are not numbers lets go where the pointer is.
    manager.injectTouchEvent(touch(TouchEventType::down, 0.25, 0.25), source);
    // Remembered so that the release below can be shown not to have moved the pointer.
    const auto pressedAt = pointer(connection->raw());
    manager.injectTouchEvent(touch(TouchEventType::up, std::nan(""), std::nan("")), source);
    EXPECT_EQ(buttonEvents(window.connection()), (std::vector<int>{1, -1}));
    EXPECT_EQ(pointer(connection->raw()), pressedAt);

    // A button left down when the device goes away is let go.
    manager.injectTouchEvent(touch(TouchEventType::down, 0.5, 0.5), source);
    // No up event was sent, so the -1 expected below can come from this call alone.
    manager.releaseAll("adb_x");
    EXPECT_EQ(buttonEvents(window.connection()), (std::vector<int>{1, -1}));
}

// The injector's requests wait for flush() and then go out together, with one wait for the
// server for all of them.
TEST(TouchInjectionOnX11, RequestsGoOutTogetherAtFlush) {
    if (!desktop()) GTEST_SKIP() << "no test desktop available";
    auto connection = X11Connection::open(desktop()->display());
    // The observer needs a connection of its own: waiting for a reply on the injector's connection
    // would push out its buffered requests and spoil the check.
    auto observer = X11Connection::open(desktop()->display());
    XTestInputInjector injector(connection);
    ASSERT_TRUE(injector.moveTo(10, 20));
    ASSERT_TRUE(injector.flush());
    // Fixes a known starting point, so that a move that slips out early can be told from one still
    // held back.
    ASSERT_EQ(pointer(observer->raw()), (std::pair<int, int>{10, 20}));

    ASSERT_TRUE(injector.moveTo(30, 40));
    ASSERT_TRUE(injector.moveTo(50, 60));
    EXPECT_EQ(pointer(observer->raw()), (std::pair<int, int>{10, 20})) << "a request went out before the flush";
    EXPECT_TRUE(injector.flush());
    // Handled by the server once flush() returns.
    EXPECT_EQ(pointer(observer->raw()), (std::pair<int, int>{50, 60}));
}

}  // namespace
