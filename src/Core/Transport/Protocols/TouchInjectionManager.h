#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Platform/Display/InputInjector.h"
#include "Platform/Display/ScreenSource.h"
#include "Shared/CommonTypes/DisplaySourceItem.h"
#include "Shared/CommonTypes/TouchInputEvent.h"

namespace ulvano {

// Turns touches made on a device into pointer input at the matching point of what the device
// shows: the captured display, the captured window or the main display. Never reports an error:
// a touch that cannot be posted posts nothing.
class TouchInjectionManager {
public:
    // A point in root-window pixels (fractions allowed).
    struct Point {
        double x = 0;
        double y = 0;
    };

    // The process-wide instance on $DISPLAY, made on first use. Without a display it posts
    // nothing and warns for every touch.
    static TouchInjectionManager& shared();

    // Over a given screen and injector; either may be absent (no display).
    TouchInjectionManager(std::shared_ptr<ScreenSource> screen, std::shared_ptr<InputInjector> injector);
    TouchInjectionManager(const TouchInjectionManager&) = delete;
    TouchInjectionManager& operator=(const TouchInjectionManager&) = delete;

    // Whether pointer input can be posted: the display server has the XTest extension. There is
    // nothing to ask the user for, so `prompt` changes nothing.
    bool isAccessibilityTrusted(bool prompt);

    void injectTouchEvent(const TouchInputEvent& event, const std::optional<DisplaySourceItem>& targetSource);

    // Releases every button that `deviceID`'s touches left pressed and forgets its scroll
    // remainder; called when that device's link stops.
    void releaseAll(const std::string& deviceID);

    // Where a touch lands: the normalised point (already clamped to 0...1) on the bounds of the
    // source's display, of its window, or of the main display.
    Point resolveTargetPoint(double normX, double normY, const std::optional<DisplaySourceItem>& source);

    // The scroll units that make one wheel click.
    static constexpr std::int64_t kScrollUnitsPerClick = 40;
    // At most this many wheel clicks per touch; a larger amount is cut off there.
    static constexpr std::int64_t kMaxClicksPerScroll = 100;
    // The scroll amount that gives the most clicks one touch may post; a larger one means no more.
    static constexpr std::int64_t kMaxScrollUnits = kScrollUnitsPerClick * kMaxClicksPerScroll;

    // A scroll amount truncated toward zero; none when it is not finite or does not fit a
    // signed 32-bit integer (such a scroll posts nothing).
    static std::optional<std::int64_t> scrollUnits(double delta);
    // The most button clicks (presses with their releases, wheel clicks included) that posting
    // `event` can take: the measure of how much pointer work it is.
    static std::int64_t mostClicksOf(const TouchInputEvent& event);

private:
    struct DeviceState {
        std::set<std::uint8_t> heldButtons;
        std::int64_t scrollRemainderX = 0;
        std::int64_t scrollRemainderY = 0;
    };

    ScreenRect mainDisplayBounds();
    ScreenRect boundsFor(const std::optional<DisplaySourceItem>& source);
    // Posts at the pixel `at`; an up without one lets go where the pointer is.
    void post(const TouchInputEvent& event, const std::optional<std::pair<int, int>>& at);
    void wheel(std::int64_t& remainder, std::int64_t delta, std::uint8_t positiveButton, std::uint8_t negativeButton);

    std::shared_ptr<ScreenSource> screen_;
    std::shared_ptr<InputInjector> injector_;
    // Calls come from the main thread, releaseAll from wherever a link stops.
    std::mutex mutex_;
    std::map<std::string, DeviceState> devices_;
};

}  // namespace ulvano
