#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Core/Capture/Protocols/ScreenCaptureProvider.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Dispatch/Timer.h"
#include "Platform/Display/ScreenSource.h"

namespace ulvano {

// Captures one display or one application window and hands every picture, paced to the frame
// rate, to its delegate with a host-clock timestamp. A picture's output size
// (VideoFrame::outputWidth()) is the wanted size; its pixels stay at the grabbed size so that the
// video encoder scales them in the pass that converts them, and they are opaque with an
// unset fourth byte (read them as BGRX). Failures are Errors of domain "SCKCaptureEngine".
class SCKCaptureEngine final : public FrameProducer {
public:
    // What can be captured right now: displays and on-screen windows, read afresh each time.
    struct ShareableContent {
        std::vector<MonitorInfo> displays;
        std::vector<WindowInfo> windows;
        std::uint32_t mainDisplayID = 0;
    };

    // How the capture stream is set up.
    struct StreamConfiguration {
        int width = 0;
        int height = 0;
        // One frame per minimumFrameIntervalValue / minimumFrameIntervalTimescale seconds.
        std::int64_t minimumFrameIntervalValue = 1;
        std::int32_t minimumFrameIntervalTimescale = 0;
        int queueDepth = 5;
        bool scalesToFit = true;
        bool showsCursor = true;
        friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
    };

    // Opens the display server; throws Error when capture is impossible (no X display, or a
    // Wayland session).
    using ScreenSourceOpener = std::function<std::shared_ptr<ScreenSource>()>;

    // `targetFPS` must be positive.
    explicit SCKCaptureEngine(std::int32_t targetFPS);
    SCKCaptureEngine(std::int32_t targetFPS, ScreenSourceOpener opener);
    ~SCKCaptureEngine() override;
    SCKCaptureEngine(const SCKCaptureEngine&) = delete;
    SCKCaptureEngine& operator=(const SCKCaptureEngine&) = delete;

    bool isRunning() const override;
    std::optional<StreamSourceDescriptor> currentSource() const override;

    Task<void> startCapture() override;
    Task<void> stopCapture() override;
    Task<void> setSource(StreamSourceDescriptor source) override;
    Task<void> updateConfiguration(std::int64_t width, std::int64_t height, std::int64_t fps) override;

    std::int32_t targetFPS() const;
    std::optional<std::int64_t> targetWidth() const;
    std::optional<std::int64_t> targetHeight() const;
    // The running stream's configuration; none when no stream runs.
    std::optional<StreamConfiguration> streamConfiguration() const;

    // Displays, then eligible windows; never fails (an unreadable screen gives an empty list).
    static Task<std::vector<StreamSourceDescriptor>> fetchAvailableSources();
    // Whether capture is possible: an X11 session whose display opens.
    static bool checkScreenCapturePermission();
    // X11 has nothing to grant; kept so callers read as on any platform.
    static void requestScreenCapturePermission();

    // The listing rules over given content; `ownPid` is this process, whose windows are left out.
    static std::vector<StreamSourceDescriptor> sourcesIn(const ShareableContent& content, std::uint32_t ownPid);
    // Displays and on-screen windows of `screen`; throws what the screen throws.
    static ShareableContent readContent(ScreenSource& screen);
    // The even output size for a source of sourceWidth x sourceHeight and the wanted size.
    static std::pair<int, int> outputSize(std::int64_t sourceWidth, std::int64_t sourceHeight,
                                          std::int64_t wantedWidth, std::int64_t wantedHeight);
    static int queueDepth(std::int32_t fps) { return fps >= 120 ? 8 : 5; }
    // The area or window to capture and the stream configuration for `source`; throws code 3, 4
    // or 5.
    std::pair<CaptureSpec, StreamConfiguration> makeFilterAndConfig(const StreamSourceDescriptor& source,
                                                                    const ShareableContent& content) const;

    // The name of the main display.
    static constexpr const char* kMainDisplayName = "Built-in Display";

private:
    std::shared_ptr<ScreenSource> screen();
    // On captureQueue: grabs one picture and hands it out.
    void tick();
    void startTimer(std::int32_t fps);

    ScreenSourceOpener opener_;
    mutable std::mutex mutex_;
    bool isRunning_ = false;
    std::optional<StreamSourceDescriptor> currentSource_;
    std::int32_t targetFPS_;
    std::optional<std::int64_t> targetWidth_;
    std::optional<std::int64_t> targetHeight_;
    std::shared_ptr<ScreenSource> screen_;
    std::optional<StreamConfiguration> streamConfiguration_;

    // The stream: touched only on captureQueue.
    std::unique_ptr<FrameGrabber> grabber_;
    std::unique_ptr<Timer> timer_;
    CaptureSpec liveSpec_;
    bool streamOpen_ = false;

    SerialQueue captureQueue_{"com.ulvano.sck.captureQueue"};
};

}  // namespace ulvano
