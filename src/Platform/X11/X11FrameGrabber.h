#pragma once

#include <memory>

#include "Platform/Display/ScreenSource.h"
#include "Platform/X11/X11Connection.h"

namespace ulvano {

// Grabs one root-window area or one window into BGRA VideoFrames. Pictures are read through
// MIT-SHM into a pool of shared-memory segments as deep as the capture queue; when no scaling
// is needed the segment itself becomes the frame (no copy) and returns to the pool when the last
// copy of the frame goes. Without MIT-SHM a plain GetImage is used. A window is read from its
// XComposite pixmap, so windows on top of it do not show; the cursor is blended in from XFixes.
class X11FrameGrabber final : public FrameGrabber {
public:
    X11FrameGrabber(std::shared_ptr<X11Connection> connection, const CaptureSpec& spec);
    ~X11FrameGrabber() override;
    X11FrameGrabber(const X11FrameGrabber&) = delete;
    X11FrameGrabber& operator=(const X11FrameGrabber&) = delete;

    GrabOutcome grab(std::uint64_t timestampNs) override;
    void reconfigure(const CaptureSpec& spec) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ulvano
