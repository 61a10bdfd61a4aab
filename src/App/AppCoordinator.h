#pragma once

#include <functional>
#include <memory>

#include "App/OrderlyQuit.h"
#include "App/StatusMenu.h"
#include "Features/Settings/ViewModels/SettingsViewModel.h"
#include "Platform/Observable/Published.h"
#include "Platform/Observable/Subscription.h"
#include "Shared/CommonTypes/SidebarItem.h"

namespace ulvano {

class AppPreferencesManager;
class DeviceHubManager;

// The composition root: the only code that names the process-wide instances and the concrete
// backends, and the one owner of the view models, created once. Main thread only; it goes
// before the application object does.
class AppCoordinator {
public:
    struct Backends {
        std::shared_ptr<AppPreferencesManager> preferences;
        std::shared_ptr<DeviceHubManager> hub;
        AppVersion version;
    };
    // The product's: the preferences in the user's settings file and the device hub over adb,
    // the USB accessory link and usbmuxd.
    static Backends systemBackends(AppVersion version);

    explicit AppCoordinator(Backends backends);
    ~AppCoordinator();
    AppCoordinator(const AppCoordinator&) = delete;
    AppCoordinator& operator=(const AppCoordinator&) = delete;

    // The page the sidebar shows; the streaming page at every start.
    Published<SidebarItem> selectedSidebarItem{SidebarItem::ulvano};

    const std::shared_ptr<SettingsViewModel>& settingsViewModel() const { return settingsViewModel_; }
    const std::shared_ptr<AppPreferencesManager>& preferences() const { return backends_.preferences; }
    const AppVersion& version() const { return backends_.version; }

    // What the tray menu shows now, and a notice on every change of it.
    StatusMenuState statusMenuState() const;
    [[nodiscard]] Subscription observeStatusMenu(std::function<void()> changed) const;
    // The tray's start/stop entry.
    void toggleTransmission();

    // The steps of the one orderly quit over this coordinator's parts.
    OrderlyQuit orderlyQuit();

private:
    void stopDeviceLinks();
    void flushPreferences();

    const Backends backends_;
    std::shared_ptr<SettingsViewModel> settingsViewModel_;
};

}  // namespace ulvano
