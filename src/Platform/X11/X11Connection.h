#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Display/HostDisplay.h"

struct xcb_connection_t;

namespace ulvano {

// One output of the X screen as RandR reports it.
struct RandrOutput {
    std::uint32_t id = 0;    // the RandR output XID
    std::string name;        // "HDMI-1", "screen", ...
    bool connected = false;
    std::uint32_t crtc = 0;  // 0 when the output shows nothing
    // The highest refresh rate among the output's modes, in Hz; 0 when no mode gives one
    // (Xvfb's modes carry no dot clock).
    double maxRefreshRate = 0;
};

// A connection to the X server: owns the xcb connection and closes it. Shared by the parts
// that talk to the display (screens, capture, input); xcb connections are thread-safe and
// report errors per request, so nothing here can end the process.
class X11Connection final : public HostDisplay {
public:
    // Opens `displayName`, or $DISPLAY when it is empty. Throws Error (domain "X11Connection")
    // when no display can be opened.
    static std::shared_ptr<X11Connection> open(const std::string& displayName = {});

    ~X11Connection() override;
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* raw() const { return connection_; }
    int screenNumber() const { return screenNumber_; }
    std::uint32_t rootWindow() const { return root_; }

    // Whether the server offers RandR 1.2 or later.
    bool hasRandr() const;
    // Every output of the root window's screen resources, in the server's order; empty
    // without RandR.
    std::vector<RandrOutput> outputs() const;
    // The highest refresh rate of each connected output.
    std::vector<double> screenRefreshRates() const override;

private:
    X11Connection(xcb_connection_t* connection, int screenNumber, std::uint32_t root);

    xcb_connection_t* connection_;
    int screenNumber_;
    std::uint32_t root_;
};

// The refresh rate of an X mode line: dot clock / (htotal × vtotal), with the vertical total
// doubled for double-scan and halved for interlaced modes; 0 when any term is 0.
double modeRefreshRate(std::uint32_t dotClock, std::uint16_t htotal, std::uint16_t vtotal, std::uint32_t modeFlags);

}  // namespace ulvano
