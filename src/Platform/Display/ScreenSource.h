#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// A rectangle in root-window pixels: origin at the top-left of the X screen, y downward.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// One monitor of the X screen (a RandR 1.5 monitor, or the whole screen without RandR).
struct MonitorInfo {
    // The RandR output XID of the monitor's first output.
    std::uint32_t displayID = 0;
    // The monitor's RandR name ("HDMI-1", "screen", ...).
    std::string name;
    ScreenRect bounds{};
    // The primary output's monitor: the main display.
    bool primary = false;
};

// One client window from the window manager's list.
struct WindowInfo {
    std::uint32_t windowID = 0;
    // _NET_WM_NAME, else WM_NAME; none when the window has neither.
    std::optional<std::string> title{};
    // The class part of WM_CLASS; none when the window has no WM_CLASS.
    std::optional<std::string> appName{};
    // _NET_WM_PID, when the window sets it.
    std::optional<std::uint32_t> pid{};
    // Mapped and visible (not minimised, not withdrawn).
    bool viewable = false;
    // _NET_WM_WINDOW_TYPE is absent or holds _NET_WM_WINDOW_TYPE_NORMAL.
    bool normalType = true;
    // The client area in root coordinates.
    ScreenRect bounds{};
};

// What one capture session grabs and what it hands out.
struct CaptureSpec {
    // A window to capture on its own (its own content even when covered); none: `area` of the
    // root window.
    std::optional<std::uint32_t> window{};
    ScreenRect area{};
    // The size of the pictures handed out; the grab is scaled to it.
    int outputWidth = 0;
    int outputHeight = 0;
    // How many grabbed pictures may be in flight at once (the shared-memory pool's depth).
    int poolDepth = 5;
    bool showsCursor = true;
    // Hand the pictures out at the grabbed size with the output size attached
    // (VideoFrame::outputWidth()), and leave the fourth byte of each pixel as the server has
    // it (the pictures are opaque; read them as BGRX): the encoder scales and converts in one
    // pass, and no pass over the pixels happens here.
    bool defersScaling = false;
};

// The result of one grab.
struct GrabOutcome {
    enum class Status {
        frame,       // `frame` holds the picture
        skipped,     // nothing this time (window unmapped, every buffer in flight, a passing X error)
        sourceGone,  // the captured window no longer exists
    };
    Status status = Status::skipped;
    VideoFrame frame;
};

// Grabs pictures of one display area or window; used from one thread at a time.
class FrameGrabber {
public:
    virtual ~FrameGrabber() = default;
    virtual GrabOutcome grab(std::uint64_t timestampNs) = 0;
    // Retargets the session: new window or area, size, pool depth.
    virtual void reconfigure(const CaptureSpec& spec) = 0;
};

// What the display server offers to capture and where things are. The X11 implementation talks
// to the server; tests can stand in their own (several monitors, say).
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // Monitors in the server's order. Throws Error when the server cannot be asked.
    virtual std::vector<MonitorInfo> monitors() = 0;
    // The window manager's client windows, oldest first; empty without a window manager.
    virtual std::vector<WindowInfo> windows() = 0;
    // Where a window's client area is now, in root coordinates; none once it has gone.
    virtual std::optional<ScreenRect> windowBounds(std::uint32_t windowID) = 0;
    virtual std::unique_ptr<FrameGrabber> makeGrabber(const CaptureSpec& spec) = 0;
};

}  // namespace ulvano
