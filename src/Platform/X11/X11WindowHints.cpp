/*
 * Reads a window's WM_HINTS, changes only the initial state and writes the whole set back, so the
 * other hints survive.
 */
#include "Platform/X11/X11WindowHints.h"

#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

namespace ulvano {

void setInitialStateNormal(xcb_connection_t* connection, std::uint32_t window) {
    if (connection == nullptr || window == XCB_WINDOW_NONE) return;
    xcb_icccm_wm_hints_t hints{};
    if (!xcb_icccm_get_wm_hints_reply(connection, xcb_icccm_get_wm_hints(connection, window), &hints, nullptr)) return;
    // initial_state counts only while its flag is set, so both are tested before skipping the
    // write.
    if ((hints.flags & XCB_ICCCM_WM_HINT_STATE) != 0 && hints.initial_state == XCB_ICCCM_WM_STATE_NORMAL) return;
    xcb_icccm_wm_hints_set_normal(&hints);
    xcb_icccm_set_wm_hints(connection, window, &hints);
    xcb_flush(connection);
}

}  // namespace ulvano
