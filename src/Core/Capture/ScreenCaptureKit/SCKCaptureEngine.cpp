/*
 * Grabs pictures of an X11 display or window at a steady rate and hands them to the delegate. A
 * start reads the present displays and windows, turns the source into a spec and a configuration,
 * builds a grabber from the spec and starts a timer whose ticks grab on captureQueue_. Changes to
 * a running stream take the same path but reconfigure the existing grabber. Timer, grabber, live
 * spec and open flag are used on captureQueue_; mutex_ guards the source, targets and running
 * state. Never wait on the queue while holding mutex_, because a tick may need it.
 */
#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Clock/Clock.h"
#include "Platform/Log/Log.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11ScreenSource.h"

namespace ulvano {
namespace {

constexpr const char* kDomain = "SCKCaptureEngine";

Error permissionError() {
    return Error(kDomain, 1,
                 "Screen capture needs an X11 session. Please log in to an X11 session (Xorg) to let Ulvano capture "
                 "the screen.");
}
Error windowGone() { return Error(kDomain, 4, "Application window not found or closed."); }

// A Wayland session only shows X clients through XWayland, so a capture there would succeed and
// show black or the wrong picture.
bool waylandSession() {
    // Either variable is enough: XDG_SESSION_TYPE=x11 with WAYLAND_DISPLAY=wayland-0 still counts
    // as Wayland. An empty WAYLAND_DISPLAY counts as unset.
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (type && std::strcmp(type, "wayland") == 0) || (wayland && *wayland);
}

std::shared_ptr<ScreenSource> openX11Screen() {
    if (waylandSession()) throw permissionError();
    return std::make_shared<X11ScreenSource>(X11Connection::open());
}

// Empty text counts as blank too. The unsigned char parameter matters: isspace is undefined for
// negative values, which UTF-8 bytes above 127 would be where char is signed.
bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char ch) { return std::isspace(ch) != 0; });
}

std::string externalName(const MonitorInfo& display) {
    return "External Display (" + std::to_string(display.bounds.width) + "\u00D7" +
           std::to_string(display.bounds.height) + ")";
}

}  // namespace

SCKCaptureEngine::SCKCaptureEngine(std::int32_t targetFPS) : SCKCaptureEngine(targetFPS, openX11Screen) {}

// Only stores the opener. The screen is opened on the first call of screen(), so constructing the
// engine does not fail for want of a session.
SCKCaptureEngine::SCKCaptureEngine(std::int32_t targetFPS, ScreenSourceOpener opener)
    : opener_(std::move(opener)), targetFPS_(targetFPS) {}

// Timer and grabber are torn down on captureQueue_, after any tick under way has ended, because
// the timer's callback holds a bare this pointer.
SCKCaptureEngine::~SCKCaptureEngine() {
    captureQueue_.sync([this] {
        timer_.reset();
        grabber_.reset();
    });
    captureQueue_.stop();
}

bool SCKCaptureEngine::isRunning() const {
    std::lock_guard lock(mutex_);
    return isRunning_;
}
std::optional<StreamSourceDescriptor> SCKCaptureEngine::currentSource() const {
    std::lock_guard lock(mutex_);
    return currentSource_;
}
std::int32_t SCKCaptureEngine::targetFPS() const {
    std::lock_guard lock(mutex_);
    return targetFPS_;
}
std::optional<std::int64_t> SCKCaptureEngine::targetWidth() const {
    std::lock_guard lock(mutex_);
    return targetWidth_;
}
std::optional<std::int64_t> SCKCaptureEngine::targetHeight() const {
    std::lock_guard lock(mutex_);
    return targetHeight_;
}
std::optional<SCKCaptureEngine::StreamConfiguration> SCKCaptureEngine::streamConfiguration() const {
    std::lock_guard lock(mutex_);
    return streamConfiguration_;
}

// Opens the screen on first use and keeps it. If opening throws, nothing is stored and the next
// call tries again.
std::shared_ptr<ScreenSource> SCKCaptureEngine::screen() {
    {
        std::lock_guard lock(mutex_);
        if (screen_) return screen_;
    }
    auto opened = opener_();  // may throw; opened outside the lock
    std::lock_guard lock(mutex_);
    // Another thread may have stored its screen while this one was opening; the first one stored
    // wins and the later one is dropped.
    if (!screen_) screen_ = std::move(opened);
    return screen_;
}

SCKCaptureEngine::ShareableContent SCKCaptureEngine::readContent(ScreenSource& screen) {
    ShareableContent content;
    content.displays = screen.monitors();
    // Only hidden windows are dropped here. Untitled or small ones stay, so a source that names
    // one by its ID can still be found although sourcesIn() would not list it.
    for (WindowInfo& window : screen.windows())
        if (window.viewable) content.windows.push_back(std::move(window));
    const auto primary = std::find_if(content.displays.begin(), content.displays.end(),
                                      [](const MonitorInfo& m) { return m.primary; });
    // Without a primary monitor the first one becomes the main display; without monitors
    // mainDisplayID keeps its initial value.
    if (primary != content.displays.end()) content.mainDisplayID = primary->displayID;
    else if (!content.displays.empty()) content.mainDisplayID = content.displays.front().displayID;
    return content;
}

// Lists displays first, then the windows worth offering: titled, owned by a named application,
// viewable, of normal type and not belonging to ownPid.
std::vector<StreamSourceDescriptor> SCKCaptureEngine::sourcesIn(const ShareableContent& content, std::uint32_t ownPid) {
    std::vector<StreamSourceDescriptor> sources;
    for (const MonitorInfo& display : content.displays) {
        const bool isMain = display.displayID == content.mainDisplayID;
        sources.push_back(StreamSourceDescriptor::display(display.displayID,
                                                          isMain ? kMainDisplayName : externalName(display), isMain));
    }
    for (const WindowInfo& window : content.windows) {
        if (!window.title || blank(*window.title)) continue;
        if (!window.appName || window.appName->empty()) continue;
        // A window that does not report its pid is kept, since it cannot be told to be our own.
        if (window.pid && *window.pid == ownPid) continue;
        if (!window.viewable) continue;
        if (!window.normalType) continue;
        // Both sides must reach 100: a window of 100×100 is listed, one of 99×800 is not.
        if (window.bounds.width < 100 || window.bounds.height < 100) continue;
        sources.push_back(StreamSourceDescriptor::window(window.windowID, *window.title, *window.appName));
    }
    return sources;
}

// Opens a screen of its own, apart from the one a running engine keeps. An Error is logged and
// gives an empty list, so callers cannot tell failure from having no sources except by the log.
Task<std::vector<StreamSourceDescriptor>> SCKCaptureEngine::fetchAvailableSources() {
    try {
        auto screen = openX11Screen();
        co_return sourcesIn(readContent(*screen), static_cast<std::uint32_t>(getpid()));
    } catch (const Error& error) {
        if (!checkScreenCapturePermission()) requestScreenCapturePermission();
        Log::error("[SCKCaptureEngine] Cannot list capture sources: %s", error.message.c_str());
        co_return std::vector<StreamSourceDescriptor>{};
    }
}

bool SCKCaptureEngine::checkScreenCapturePermission() {
    if (waylandSession()) return false;
    try {
        // The connection is only a probe and is dropped at once; being able to open it is the
        // answer.
        X11Connection::open();
        return true;
    } catch (const Error&) {
        return false;
    }
}

void SCKCaptureEngine::requestScreenCapturePermission() {}

// Fits the source into the wanted box without distorting it, using the smaller of the two ratios.
// For 1920×1080 into 1280×1280 the ratios are about 0.667 and 1.185, so the result is 1280×720. A
// source side below 1 has no usable ratio, and the wanted size is then taken as it stands.
std::pair<int, int> SCKCaptureEngine::outputSize(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                                 std::int64_t wantedWidth, std::int64_t wantedHeight) {
    double width = static_cast<double>(wantedWidth);
    double height = static_cast<double>(wantedHeight);
    if (sourceWidth >= 1 && sourceHeight >= 1) {
        const double scale = std::min(static_cast<double>(wantedWidth) / static_cast<double>(sourceWidth),
                                      static_cast<double>(wantedHeight) / static_cast<double>(sourceHeight));
        width = std::round(static_cast<double>(sourceWidth) * scale);
        height = std::round(static_cast<double>(sourceHeight) * scale);
    }
    const auto even = [](double value) {
        // Clamping comes before the cast because converting an out-of-range double to an integer
        // is undefined. Halving and doubling then rounds down to even, so 101 becomes 100; 0 and 1
        // are raised to 2.
        const auto whole = static_cast<std::int64_t>(std::clamp(value, 0.0, 65534.0));
        return static_cast<int>(std::max<std::int64_t>(whole / 2 * 2, 2));
    };
    return {even(width), even(height)};
}

// Turns a source and a reading of the screen into the grabber's spec and the matching
// configuration. It locks mutex_ itself, so callers must have released it.
std::pair<CaptureSpec, SCKCaptureEngine::StreamConfiguration> SCKCaptureEngine::makeFilterAndConfig(
    const StreamSourceDescriptor& source, const ShareableContent& content) const {
    CaptureSpec spec;
    std::int64_t sourceWidth = 0, sourceHeight = 0;
    const auto useDisplay = [&](const MonitorInfo& display) {
        spec.area = display.bounds;
        sourceWidth = display.bounds.width;
        sourceHeight = display.bounds.height;
    };
    if (const auto* display = source.asDisplay()) {
        if (content.displays.empty()) throw Error(kDomain, 3, "Display not found.");
        const auto match = std::find_if(content.displays.begin(), content.displays.end(),
                                        [&](const MonitorInfo& m) { return m.displayID == display->displayID; });
        // A display that is no longer connected falls back to the first one, whereas a window that
        // has gone is an error.
        useDisplay(match != content.displays.end() ? *match : content.displays.front());
    } else if (const auto* window = source.asWindow()) {
        const auto match = std::find_if(content.windows.begin(), content.windows.end(),
                                        [&](const WindowInfo& w) { return w.windowID == window->windowID; });
        if (match == content.windows.end()) throw windowGone();
        spec.window = match->windowID;
        spec.area = match->bounds;
        sourceWidth = match->bounds.width;
        sourceHeight = match->bounds.height;
    } else {
        // Video files and still images end up here and capture the first display.
        if (content.displays.empty()) throw Error(kDomain, 5, "No display available.");
        useDisplay(content.displays.front());
    }

    std::lock_guard lock(mutex_);
    // A missing target falls back to the source's own side. For a 1920×1080 source, a target width
    // of 1280 alone gives 1280×720, while 3840 alone changes nothing because the height ratio
    // stays 1.
    const auto [width, height] =
        outputSize(sourceWidth, sourceHeight, targetWidth_.value_or(sourceWidth), targetHeight_.value_or(sourceHeight));
    StreamConfiguration config;
    config.width = width;
    config.height = height;
    config.minimumFrameIntervalValue = 1;
    config.minimumFrameIntervalTimescale = targetFPS_;
    config.queueDepth = queueDepth(targetFPS_);
    spec.outputWidth = width;
    spec.outputHeight = height;
    spec.poolDepth = config.queueDepth;
    spec.showsCursor = config.showsCursor;
    // The pictures leave at the grabbed size with the output size attached: the video encoder
    // scales while it converts, and the other consumers scale for themselves.
    spec.defersScaling = true;
    return {spec, config};
}

// Replaces any earlier timer. A rate of 60 gives 16,666,666 ns; rates below 1 count as 1, which
// also avoids dividing by zero.
void SCKCaptureEngine::startTimer(std::int32_t fps) {
    // On captureQueue. Runs keep to the steady clock's schedule.
    const auto interval = std::chrono::nanoseconds(1'000'000'000LL / std::max<std::int32_t>(fps, 1));
    timer_ = captureQueue_.repeating(interval, [this] { tick(); });
}

void SCKCaptureEngine::tick() {
    if (!streamOpen_ || !grabber_) return;
    GrabOutcome outcome = grabber_->grab(hostTimeNs());
    if (outcome.status == GrabOutcome::Status::sourceGone) {
        // The captured window has closed: the stream stops on its own.
        streamOpen_ = false;
        // Cancelled rather than destroyed, because this code runs inside the timer's own callback.
        // Timer and grabber stay until the next start or the destructor, since stopCapture()
        // returns early once isRunning_ is false.
        if (timer_) timer_->cancel();
        {
            std::lock_guard lock(mutex_);
            isRunning_ = false;
            streamConfiguration_.reset();
        }
        // The lock is already released and the state already reads as stopped, so the delegate can
        // query the engine from this call.
        if (auto target = delegate()) target->frameProducer(*this, windowGone());
        return;
    }
    if (outcome.status != GrabOutcome::Status::frame || !outcome.frame) return;
    // The clock is read again after the grab, so the timestamp tells when the picture is handed
    // out and not when grabbing began.
    const std::uint64_t now = hostTimeNs();
    outcome.frame.setTimestampNs(now);
    if (auto target = delegate()) target->frameProducer(*this, outcome.frame, now);
}

Task<void> SCKCaptureEngine::startCapture() {
    if (isRunning()) co_return;
    ShareableContent content;
    try {
        content = readContent(*screen());
    } catch (const Error&) {
        if (!checkScreenCapturePermission()) requestScreenCapturePermission();
        // Whatever Error the opening or reading gave, the caller gets the permission error in its
        // place.
        throw permissionError();
    }
    StreamSourceDescriptor source = [&] {
        // The lock lasts only until this lambda returns, which must come before
        // makeFilterAndConfig() takes it again.
        std::lock_guard lock(mutex_);
        if (currentSource_) return *currentSource_;
        if (content.displays.empty()) throw Error(kDomain, 2, "No active display or window found.");
        const auto main = std::find_if(content.displays.begin(), content.displays.end(),
                                       [&](const MonitorInfo& m) { return m.displayID == content.mainDisplayID; });
        const MonitorInfo& chosen = main != content.displays.end() ? *main : content.displays.front();
        // The choice is recorded, so currentSource() reports it and later starts use the same
        // display.
        currentSource_ = StreamSourceDescriptor::display(chosen.displayID, kMainDisplayName, true);
        return *currentSource_;
    }();
    const auto [spec, config] = makeFilterAndConfig(source, content);
    // Built before anything on the queue changes: if this throws, the engine stays stopped.
    auto grabber = screen()->makeGrabber(spec);
    const std::int32_t fps = config.minimumFrameIntervalTimescale;
    captureQueue_.sync([&] {
        timer_.reset();
        grabber_ = std::move(grabber);
        liveSpec_ = spec;
        streamOpen_ = true;
        startTimer(fps);
    });
    std::lock_guard lock(mutex_);
    isRunning_ = true;
    streamConfiguration_ = config;
}

Task<void> SCKCaptureEngine::stopCapture() {
    if (!isRunning()) co_return;
    // Waits for a tick under way, so no picture is sent after this returns. mutex_ is taken only
    // afterwards, because that tick may need it to report a closed window.
    captureQueue_.sync([this] {
        streamOpen_ = false;
        timer_.reset();
        grabber_.reset();
    });
    std::lock_guard lock(mutex_);
    isRunning_ = false;
    streamConfiguration_.reset();
}

Task<void> SCKCaptureEngine::setSource(StreamSourceDescriptor source) {
    {
        std::lock_guard lock(mutex_);
        if (!isRunning_) {
            // While stopped, the source is stored unchecked; whether it exists shows at the next
            // start.
            currentSource_ = std::move(source);
            co_return;
        }
    }
    // The new source becomes current only once the live stream shows it: a switch to a window
    // that has just closed fails here, and the old source keeps streaming under its own name.
    const ShareableContent content = readContent(*screen());
    const auto [spec, config] = makeFilterAndConfig(source, content);
    captureQueue_.sync([&] {
        // The stream may have been stopped since the check above; there is then no grabber to
        // switch.
        if (!grabber_) return;
        // liveSpec_ must match what the grabber uses, since updateConfiguration() edits it and
        // passes it back.
        liveSpec_ = spec;
        grabber_->reconfigure(spec);
    });
    std::lock_guard lock(mutex_);
    currentSource_ = std::move(source);
    if (isRunning_) streamConfiguration_ = config;
}

Task<void> SCKCaptureEngine::updateConfiguration(std::int64_t width, std::int64_t height, std::int64_t fps) {
    std::optional<StreamSourceDescriptor> source;
    {
        std::lock_guard lock(mutex_);
        // The targets are stored before the running check, so values set while stopped apply at
        // the next start. A side below 1 clears its target, and the rate is limited to 1 or more:
        // 0 becomes 1.
        targetWidth_ = width >= 1 ? std::optional<std::int64_t>(width) : std::nullopt;
        targetHeight_ = height >= 1 ? std::optional<std::int64_t>(height) : std::nullopt;
        targetFPS_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(fps, 1, INT32_MAX));
        if (!isRunning_) co_return;
        source = currentSource_;
    }
    if (!source) co_return;
    const ShareableContent content = readContent(*screen());
    const auto [spec, config] = makeFilterAndConfig(*source, content);
    const std::int32_t newFps = config.minimumFrameIntervalTimescale;
    captureQueue_.sync([&] {
        if (!grabber_ || !streamOpen_) return;
        // Only the configuration changes: the stream keeps capturing what it captured.
        liveSpec_.outputWidth = spec.outputWidth;
        liveSpec_.outputHeight = spec.outputHeight;
        liveSpec_.poolDepth = spec.poolDepth;
        grabber_->reconfigure(liveSpec_);
        // A timer's interval is fixed when it is made, so a new rate needs a new timer.
        startTimer(newFps);
    });
    std::lock_guard lock(mutex_);
    // The stream can have ended in the meantime, and a stopped engine reports no configuration.
    if (isRunning_) streamConfiguration_ = config;
}

}  // namespace ulvano
