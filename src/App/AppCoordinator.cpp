#include "App/AppCoordinator.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"
#include "Core/Transport/DeviceHubManager.h"
#include "Core/Transport/Protocols/TouchInjectionManager.h"
#include "Features/StreamControl/ViewModels/QtScreenChanges.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Log/Log.h"
#include "Platform/Video/VideoEncoder.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11ScreenSource.h"
#include "Shared/Configuration/AppPreferencesManager.h"
#include "Shared/Utils/PlatformHardwareUtils.h"

namespace ulvano {
namespace {

// The RandR output of the primary monitor: the main display.
std::optional<std::uint32_t> mainDisplayID() {
    try {
        X11ScreenSource screen(X11Connection::open());
        const auto monitors = screen.monitors();
        const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
        if (primary != monitors.end()) return primary->displayID;
        if (!monitors.empty()) return monitors.front().displayID;
    } catch (const Error& error) {
        Log::error("[AppCoordinator] The main display cannot be read: %s", error.message.c_str());
    }
    return std::nullopt;
}

// Opens the GPU's HEVC encoder and encodes a test picture: a driver load of a moment, or
// longer, that the window does not wait for.
Task<bool> probeHardwareHEVC(EncoderOption option) {
    co_await WorkerPool::shared().schedule();
    if (!option.isHardware) co_return false;
    const auto node = PlatformHardwareUtils::getMetalDevice(option.id, HardwareRoots{});
    co_return node && VideoEncoder::hardwareEncodes(VideoCodec::hevc, node->string());
}

}  // namespace

AppCoordinator::Backends AppCoordinator::systemBackends(AppVersion version) {
    StreamControlViewModel::Dependencies deps;
    deps.preferences = AppPreferencesManager::shared();
    deps.deviceHub = DeviceHubManager::shared();
    // The pipeline's own defaults are the product's (X11 capture, FFmpeg encoders).
    deps.injectTouch = [](const TouchInputEvent& event, const std::optional<DisplaySourceItem>& target) {
        TouchInjectionManager::shared().injectTouchEvent(event, target);
    };
    deps.fetchAvailableSources = [] { return SCKCaptureEngine::fetchAvailableSources(); };
    deps.screenRefreshRates = qtScreenRefreshRates;
    deps.observeScreenChanges = observeQtScreenChanges;
    deps.detectEncoders = [] { return PlatformHardwareUtils::detectAllEncoders(); };
    deps.cpuBrandString = [] { return PlatformHardwareUtils::cpuBrandString(); };
    deps.hardwareEncodesHEVC = [](const EncoderOption& option) { return probeHardwareHEVC(option); };
    deps.mainDisplayID = mainDisplayID;
    return Backends{std::move(deps), std::move(version)};
}

AppCoordinator::AppCoordinator(Backends backends)
    : preferences_(backends.streamControl.preferences),
      hub_(backends.streamControl.deviceHub),
      version_(std::move(backends.version)) {
    previewViewModel_ = PreviewViewModel::create();
    streamControlViewModel_ = StreamControlViewModel::create(std::move(backends.streamControl), previewViewModel_);
    settingsViewModel_ = std::make_shared<SettingsViewModel>(preferences_, version_);
}

AppCoordinator::~AppCoordinator() = default;

StatusMenuState AppCoordinator::statusMenuState() const {
    const auto& model = *streamControlViewModel_;
    StatusMenuState state;
    state.hasCoordinator = true;
    state.isSending = model.isSending().get();
    state.isCheckingConnection = model.isCheckingConnection().get();
    const ResolutionOption target = model.selectedResolution().get();
    state.targetWidth = target.width();
    state.targetHeight = target.height();
    state.jpegQuality = model.jpegQuality().get();
    // The encoder at work, once it has made frames; before that the one chosen.
    if (std::string active = model.activeEncoderName().get(); !active.empty()) {
        state.encoderName = std::move(active);
    } else if (const auto chosen = model.selectedEncoder().get()) {
        state.encoderName = chosen->name;
    }
    return state;
}

Subscription AppCoordinator::observeStatusMenu(std::function<void()> changed) const {
    // Each notice comes after the value has changed, so the menu reads the new one.
    auto notify = std::make_shared<std::function<void()>>(std::move(changed));
    auto subscriptions = std::make_shared<std::vector<Subscription>>();
    const auto& model = *streamControlViewModel_;
    const auto watch = [&](const auto& published) {
        subscriptions->push_back(published.subscribe([notify](const auto&) { (*notify)(); }));
    };
    watch(model.isSending());
    watch(model.isCheckingConnection());
    watch(model.selectedResolution());
    watch(model.jpegQuality());
    watch(model.activeEncoderName());
    watch(model.selectedEncoder());
    return Subscription([subscriptions] { subscriptions->clear(); });
}

void AppCoordinator::checkInitialPermission() {
    if (SCKCaptureEngine::checkScreenCapturePermission()) return;
    Log::info("[AppCoordinator] Screen capture is not allowed; showing the permission guide");
    // The coordinator outlives the main queue's jobs: both end only after the event loop has.
    postToMainAfter(permissionGuideDelay, [this] { showPermissionGuide.set(true); });
}

bool AppCoordinator::isScreenCaptureAllowed() const { return SCKCaptureEngine::checkScreenCapturePermission(); }

void AppCoordinator::toggleTransmission() { streamControlViewModel_->toggleTransmission(); }

OrderlyQuit AppCoordinator::orderlyQuit() {
    std::weak_ptr<StreamPipelineCoordinator> pipeline = streamControlViewModel_->pipeline();
    return OrderlyQuit{
        .stopDeviceLinks = [hub = hub_] { hub->stopPollingDevices(); hub->stopAll(); },
        .stopPipeline = [pipeline]() -> Task<void> {
            if (auto running = pipeline.lock()) return running->stopAll();
            return []() -> Task<void> { co_return; }();
        },
        // Writes run on the settings store's own thread and may still be pending, or waiting
        // for their next try.
        .flushPreferences = [] { DefaultsStore::finishAll(OrderlyQuit::preferencesLimit); },
    };
}

}  // namespace ulvano
