#include "App/AppCoordinator.h"

#include <utility>
#include <vector>

#include "Core/Transport/DeviceHubManager.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Shared/Configuration/AppPreferencesManager.h"

namespace ulvano {

AppCoordinator::Backends AppCoordinator::systemBackends(AppVersion version) {
    return Backends{AppPreferencesManager::shared(), DeviceHubManager::shared(), std::move(version)};
}

AppCoordinator::AppCoordinator(Backends backends)
    : backends_(std::move(backends)),
      settingsViewModel_(std::make_shared<SettingsViewModel>(backends_.preferences, backends_.version)) {}

AppCoordinator::~AppCoordinator() = default;

StatusMenuState AppCoordinator::statusMenuState() const {
    const auto& prefs = *backends_.preferences;
    StatusMenuState state;
    state.hasCoordinator = true;
    const ResolutionOption target = prefs.targetResolution();
    state.targetWidth = target.width();
    state.targetHeight = target.height();
    state.jpegQuality = prefs.jpegQuality();
    return state;
}

Subscription AppCoordinator::observeStatusMenu(std::function<void()> changed) const {
    // Each notice comes after the value has changed, so the menu reads the new one.
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    auto subscriptions = std::make_shared<std::vector<Subscription>>();
    const auto& prefs = *backends_.preferences;
    subscriptions->push_back(prefs.targetResolutionPublisher().subscribe([shared](const auto&) { (*shared)(); }));
    subscriptions->push_back(prefs.jpegQualityPublisher().subscribe([shared](const auto&) { (*shared)(); }));
    return Subscription([subscriptions] { subscriptions->clear(); });
}

void AppCoordinator::toggleTransmission() {}

OrderlyQuit AppCoordinator::orderlyQuit() {
    return OrderlyQuit{
        .stopDeviceLinks = [this] { stopDeviceLinks(); },
        .stopPipeline = {},
        .flushPreferences = [this] { flushPreferences(); },
    };
}

void AppCoordinator::stopDeviceLinks() {
    auto& hub = *backends_.hub;
    hub.stopPollingDevices();
    for (const ConnectedDeviceItem& device : hub.connectedDevices.get()) hub.stopStreaming(device.id());
}

void AppCoordinator::flushPreferences() {
    // The one place the settings file is brought up to date before the process ends: writes
    // run on the store's own thread and may still be pending.
    DefaultsStore::flushAll();
}

}  // namespace ulvano
