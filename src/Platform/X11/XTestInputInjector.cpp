/*
 * Turns pointer moves and button changes into XTest requests that are queued and counted, then
 * settled by one round trip in flush(). True from moveTo() or button() means only that the request
 * was queued; whether the server took it shows in the result of flush().
 */
#include "Platform/X11/XTestInputInjector.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace ulvano {

XTestInputInjector::XTestInputInjector(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

// xcb caches extension data, so asking before each request costs no further round trip.
bool XTestInputInjector::available() {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_->raw(), &xcb_test_id);
    return extension && extension->present;
}

bool XTestInputInjector::fakeInput(std::uint8_t type, std::uint8_t detail, int x, int y) {
    if (!available()) return false;
    xcb_test_fake_input(connection_->raw(), type, detail, XCB_CURRENT_TIME, connection_->rootWindow(),
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    ++unflushed_;
    return true;
}

// Detail 0 makes the motion absolute; 1 would make it relative.
bool XTestInputInjector::moveTo(int x, int y) { return fakeInput(XCB_MOTION_NOTIFY, 0, x, y); }

bool XTestInputInjector::button(std::uint8_t button, bool press) {
    return fakeInput(press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, 0, 0);
}

bool XTestInputInjector::flush() {
    if (unflushed_ == 0) return true;
    // Cleared before the outcome is known, so a failed batch is reported once.
    unflushed_ = 0;
    xcb_connection_t* c = connection_->raw();
    // The reply comes after the server has handled every request sent before it.
    xcb_generic_error_t* error = nullptr;
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &error));
    bool taken = error == nullptr && xcb_connection_has_error(c) == 0;
    std::free(error);
    // Errors of the unchecked requests arrive as events; nobody else reads them.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(c)) {
        // Response type 0 marks an error; other events are dropped.
        if (event->response_type == 0) taken = false;
        std::free(event);
    }
    return taken;
}

}  // namespace ulvano
