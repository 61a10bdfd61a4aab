#pragma once

#include <cstdint>

struct xcb_connection_t;

namespace ulvano {

// Makes the next map of a top-level window come up normal rather than iconic: the initial
// state of its ICCCM WM_HINTS. A window minimised once keeps the iconic initial state there,
// and a window manager maps a withdrawn window in that state, so a window shown again after
// being hidden would come back minimised. The request goes out on `connection` ahead of
// whatever the caller sends next (the map). A window without WM_HINTS is left as it is.
void setInitialStateNormal(xcb_connection_t* connection, std::uint32_t window);

}  // namespace ulvano
