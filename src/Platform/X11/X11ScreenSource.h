#pragma once

#include <memory>

#include "Platform/Display/ScreenSource.h"
#include "Platform/X11/X11Connection.h"

namespace ulvano {

// The X server as a ScreenSource: RandR 1.5 monitors, the EWMH client list, and grabbers that
// read the screen through MIT-SHM (XComposite for single windows, XFixes for the cursor).
// X errors come back per request and end only that request.
class X11ScreenSource final : public ScreenSource {
public:
    explicit X11ScreenSource(std::shared_ptr<X11Connection> connection);
    ~X11ScreenSource() override;
    X11ScreenSource(const X11ScreenSource&) = delete;
    X11ScreenSource& operator=(const X11ScreenSource&) = delete;

    std::vector<MonitorInfo> monitors() override;
    std::vector<WindowInfo> windows() override;
    std::optional<ScreenRect> windowBounds(std::uint32_t windowID) override;
    std::unique_ptr<FrameGrabber> makeGrabber(const CaptureSpec& spec) override;

    const std::shared_ptr<X11Connection>& connection() const { return connection_; }

private:
    struct Atoms;
    std::shared_ptr<X11Connection> connection_;
    std::unique_ptr<Atoms> atoms_;
};

}  // namespace ulvano
