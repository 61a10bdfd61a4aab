#include "Platform/X11/XTestInputInjector.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace ulvano {

XTestInputInjector::XTestInputInjector(std::shared_ptr<X11Connection> connection)
    : connection_(std::move(connection)) {}

bool XTestInputInjector::available() {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_->raw(), &xcb_test_id);
    return extension && extension->present;
}

namespace {

bool fakeInput(X11Connection& connection, std::uint8_t type, std::uint8_t detail, int x, int y) {
    xcb_connection_t* c = connection.raw();
    const xcb_void_cookie_t cookie =
        xcb_test_fake_input_checked(c, type, detail, XCB_CURRENT_TIME, connection.rootWindow(),
                                    static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    xcb_generic_error_t* error = xcb_request_check(c, cookie);
    if (!error) return true;
    std::free(error);
    return false;
}

}  // namespace

bool XTestInputInjector::moveTo(int x, int y) {
    if (!available()) return false;
    return fakeInput(*connection_, XCB_MOTION_NOTIFY, 0, x, y);
}

bool XTestInputInjector::button(std::uint8_t button, bool press) {
    if (!available()) return false;
    return fakeInput(*connection_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button, 0, 0);
}

}  // namespace ulvano
