#pragma once

// A screen and a pointer injector where no display can be read reliably: the screen is made
// up, the injector records what it is asked to do.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Display/InputInjector.h"
#include "Platform/Display/ScreenSource.h"

namespace ulvano::testing {

// Two monitors side by side, the second one primary, and one window.
class FakeScreen final : public ScreenSource {
public:
    std::vector<MonitorInfo> monitors() override { return monitorList; }
    std::vector<WindowInfo> windows() override { return {}; }
    std::optional<ScreenRect> windowBounds(std::uint32_t id) override {
        if (id == 77) return ScreenRect{300, 200, 800, 600};
        return std::nullopt;
    }
    std::unique_ptr<FrameGrabber> makeGrabber(const CaptureSpec&) override { return nullptr; }

    std::vector<MonitorInfo> monitorList = {
        {65, "DP-1", {1920, 0, 2560, 1440}, false},
        {66, "eDP-1", {0, 0, 1920, 1080}, true},
    };
};

class RecordingInjector final : public InputInjector {
public:
    bool available() override { return present; }
    bool moveTo(int x, int y) override {
        log.push_back("move " + std::to_string(x) + "," + std::to_string(y));
        return true;
    }
    bool button(std::uint8_t button, bool press) override {
        log.push_back((press ? "press " : "release ") + std::to_string(button));
        return true;
    }
    bool flush() override {
        ++flushes;
        return true;
    }
    bool present = true;
    int flushes = 0;
    std::vector<std::string> log;
};

}  // namespace ulvano::testing
