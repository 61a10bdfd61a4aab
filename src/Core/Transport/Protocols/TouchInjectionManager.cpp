/*
 * Maps a normalised touch to a pixel of the shown display or window and posts it as X pointer
 * motion and button clicks. A touch is checked, clamped, placed on bounds looked up afresh and
 * handed to the posting step, which flushes once per touch. Held buttons and unspent scroll
 * amounts are kept per device under one mutex, so a stopping link can release what its own touches
 * pressed. Failed monitor lookups fall back instead of reaching the caller.
 */
#include "Core/Transport/Protocols/TouchInjectionManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Base/Error.h"
#include "Platform/Log/Log.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11ScreenSource.h"
#include "Platform/X11/XTestInputInjector.h"

namespace ulvano {
namespace {

// X core pointer button numbers. Wheel movement has no request of its own: one step is a press and
// release of button 4 to 7.
constexpr std::uint8_t kLeftButton = 1;
constexpr std::uint8_t kRightButton = 3;
constexpr std::uint8_t kWheelUp = 4;
constexpr std::uint8_t kWheelDown = 5;
constexpr std::uint8_t kWheelLeft = 6;
constexpr std::uint8_t kWheelRight = 7;

// A touch coordinate the device may send: finite and no further than one picture beyond an edge.
bool acceptable(double norm) { return std::isfinite(norm) && norm >= -1.0 && norm <= 2.0; }

// The pixel that holds a point of the closed rectangle: the far edges belong to the last pixel.
int pixelOn(double coordinate, int origin, int size) {
    // At least one pixel is assumed so that clamp never gets an upper limit below the lower one.
    // With origin 0 and size 1920, coordinate 1920.0 gives pixel 1919. Floor, unlike a plain cast,
    // also rounds negative coordinates down.
    const int last = origin + std::max(size, 1) - 1;
    return std::clamp(static_cast<int>(std::floor(coordinate)), origin, last);
}

}  // namespace

std::optional<std::int64_t> TouchInjectionManager::scrollUnits(double delta) {
    if (!std::isfinite(delta)) return std::nullopt;
    const double truncated = std::trunc(delta);
    // Checked before the cast, since converting a double that does not fit the integer type is
    // undefined. The 32-bit limit also leaves ample room for adding remainders in 64 bits.
    if (truncated < std::numeric_limits<std::int32_t>::min() || truncated > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

std::int64_t TouchInjectionManager::mostClicksOf(const TouchInputEvent& event) {
    if (event.type != TouchEventType::scroll) return 1;
    // What a device's carried remainder adds is at most one click per wheel.
    const auto wheelClicks = [](double delta) -> std::int64_t {
        const auto units = scrollUnits(delta);
        if (!units) return 0;
        return std::min(std::abs(*units) / kScrollUnitsPerClick + 1, kMaxClicksPerScroll);
    };
    // An upper bound, not the exact count: deltaY 100 with deltaX 0 gives 3 + 1 = 4. Both wheels
    // at their limit give 200.
    return std::max<std::int64_t>(1, wheelClicks(event.deltaX) + wheelClicks(event.deltaY));
}

TouchInjectionManager& TouchInjectionManager::shared() {
    // The lambda's result is built directly in the static, which the deleted copy constructor
    // requires. Null parts make isAccessibilityTrusted() false, so later touches stop there.
    static TouchInjectionManager instance = [] {
        try {
            auto connection = X11Connection::open();
            return TouchInjectionManager(std::make_shared<X11ScreenSource>(connection),
                                         std::make_shared<XTestInputInjector>(connection));
        } catch (const Error& error) {
            Log::error("[TouchInjectionManager] %s", error.message.c_str());
            return TouchInjectionManager(nullptr, nullptr);
        }
    }();
    return instance;
}

TouchInjectionManager::TouchInjectionManager(std::shared_ptr<ScreenSource> screen,
                                             std::shared_ptr<InputInjector> injector)
    : screen_(std::move(screen)), injector_(std::move(injector)) {}

// injectTouchEvent() depends on this test: boundsFor() and post() use the two pointers without
// checking them again.
bool TouchInjectionManager::isAccessibilityTrusted(bool) { return injector_ && screen_ && injector_->available(); }

// Prefers the primary monitor, then the first one listed; with no monitors or a failed query the
// result is a default ScreenRect.
ScreenRect TouchInjectionManager::mainDisplayBounds() {
    try {
        const auto monitors = screen_->monitors();
        const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; });
        if (primary != monitors.end()) return primary->bounds;
        if (!monitors.empty()) return monitors.front().bounds;
    } catch (const Error&) {
    }
    return {};
}

ScreenRect TouchInjectionManager::boundsFor(const std::optional<DisplaySourceItem>& source) {
    if (!source) return mainDisplayBounds();
    if (const auto displayID = source->displayID()) {
        try {
            for (const MonitorInfo& monitor : screen_->monitors())
                if (monitor.displayID == *displayID) return monitor.bounds;
        } catch (const Error&) {
        }
        // A display that has gone: the main display, as for a window that has gone.
        return mainDisplayBounds();
    }
    if (const auto windowID = source->windowID()) {
        const auto bounds = screen_->windowBounds(*windowID);
        // Empty bounds would collapse every touch onto one spot, so such a window is treated like
        // one that has gone.
        if (bounds && bounds->width > 0 && bounds->height > 0) return *bounds;
        return mainDisplayBounds();
    }
    return mainDisplayBounds();
}

TouchInjectionManager::Point TouchInjectionManager::resolveTargetPoint(double normX, double normY,
                                                                       const std::optional<DisplaySourceItem>& source) {
    const ScreenRect bounds = boundsFor(source);
    return {bounds.x + normX * bounds.width, bounds.y + normY * bounds.height};
}

void TouchInjectionManager::injectTouchEvent(const TouchInputEvent& event,
                                             const std::optional<DisplaySourceItem>& targetSource) {
    if (!isAccessibilityTrusted(true)) {
        Log::error(
            "[TouchInjectionManager] ⚠️ 模拟点击失败：X 显示服务器缺少 XTest 扩展！请在支持 XTest 的 X11 会话中运行当前应用。");
        return;
    }
    if (!acceptable(event.normX) || !acceptable(event.normY)) {
        // A touch that cannot be placed posts nothing, but a release must never be lost: the
        // button would stay held on the desktop. It lets go where the pointer is.
        if (event.type == TouchEventType::up) post(event, std::nullopt);
        return;
    }
    // A slight overshoot is pulled to the edge: 1.3 becomes 1.0, whereas 2.5 was already turned
    // away above.
    const double normX = std::clamp(event.normX, 0.0, 1.0);
    const double normY = std::clamp(event.normY, 0.0, 1.0);
    // Looked up for each touch, so a window that has moved or been resized is followed.
    const ScreenRect bounds = boundsFor(targetSource);
    const Point point{bounds.x + normX * bounds.width, bounds.y + normY * bounds.height};
    // The one line a touch writes, whichever link brought it.
    Log::debug("[TouchInjectionManager] 🎯 Injected %s at (%.1f, %.1f) [norm: (%.3f, %.3f)]", caseName(event.type),
               point.x, point.y, event.normX, event.normY);
    // For bounds starting at x 100 with width 800, normX 0.5 gives pixel 500, while normX 1.0
    // gives point 900 and is held to pixel 899.
    post(event, std::pair{pixelOn(point.x, bounds.x, bounds.width), pixelOn(point.y, bounds.y, bounds.height)});
}

void TouchInjectionManager::post(const TouchInputEvent& event, const std::optional<std::pair<int, int>>& at) {
    // Held through the flush, so releaseAll() on another thread cannot slip between a press and
    // its record in heldButtons.
    std::lock_guard lock(mutex_);
    // The (0, 0) is never used as a target: injectTouchEvent() leaves `at` empty only for an up,
    // which tests it before moving.
    const auto [x, y] = at.value_or(std::pair{0, 0});
    switch (event.type) {
        case TouchEventType::down:
            injector_->moveTo(x, y);
            // Recorded only when the injector reports success, so releaseAll() lets go only of
            // presses that were posted.
            if (injector_->button(kLeftButton, true)) devices_[event.deviceID].heldButtons.insert(kLeftButton);
            break;
        case TouchEventType::moved:
            // With the left button held this is a drag.
            injector_->moveTo(x, y);
            break;
        case TouchEventType::up:
            if (at) injector_->moveTo(x, y);
            injector_->button(kLeftButton, false);
            // The release above is posted even without a record; find() avoids creating an entry
            // for a device that has none.
            if (const auto it = devices_.find(event.deviceID); it != devices_.end())
                it->second.heldButtons.erase(kLeftButton);
            break;
        case TouchEventType::scroll: {
            const auto dx = scrollUnits(event.deltaX);
            const auto dy = scrollUnits(event.deltaY);
            // One unusable axis discards the whole scroll, before the pointer moves or a remainder
            // changes.
            if (!dx || !dy) break;
            injector_->moveTo(x, y);
            DeviceState& device = devices_[event.deviceID];
            wheel(device.scrollRemainderY, *dy, kWheelUp, kWheelDown);
            wheel(device.scrollRemainderX, *dx, kWheelLeft, kWheelRight);
            break;
        }
        case TouchEventType::rightClick:
            injector_->moveTo(x, y);
            injector_->button(kRightButton, true);
            injector_->button(kRightButton, false);
            break;
    }
    // One touch's requests go out together, and the next touch waits until the server has
    // handled them: pointer work cannot pile up in the server behind the application.
    injector_->flush();
}

// Turns scroll units into whole clicks and carries the rest to the next scroll. A remainder of 30
// plus 25 gives one click and leaves 15; division truncates toward zero, so -30 and -25 give one
// opposite click and leave -15.
void TouchInjectionManager::wheel(std::int64_t& remainder, std::int64_t delta, std::uint8_t positiveButton,
                                  std::uint8_t negativeButton) {
    remainder += delta;
    std::int64_t clicks = remainder / kScrollUnitsPerClick;
    remainder -= clicks * kScrollUnitsPerClick;
    // Clamped after the remainder is settled, so excess clicks are dropped rather than carried
    // over: 5000 units make 125 clicks, 100 are posted and the remainder is 0.
    clicks = std::clamp(clicks, -kMaxClicksPerScroll, kMaxClicksPerScroll);
    const std::uint8_t button = clicks > 0 ? positiveButton : negativeButton;
    for (std::int64_t i = 0; i < std::abs(clicks); ++i) {
        injector_->button(button, true);
        injector_->button(button, false);
    }
}

void TouchInjectionManager::releaseAll(const std::string& deviceID) {
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(deviceID);
    // No entry means no recorded press or scroll, so a repeated call does nothing.
    if (it == devices_.end()) return;
    if (injector_)
        for (const std::uint8_t button : it->second.heldButtons) injector_->button(button, false);
    if (injector_) injector_->flush();
    // Erased last, because the loop above reads the entry's buttons; the device's next press or
    // scroll starts with a fresh state.
    devices_.erase(it);
}

}  // namespace ulvano
