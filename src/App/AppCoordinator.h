#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "App/OrderlyQuit.h"
#include "App/StatusMenu.h"
#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Features/Settings/ViewModels/SettingsViewModel.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
#include "Platform/Observable/Published.h"
#include "Platform/Observable/Subscription.h"
#include "Shared/CommonTypes/SidebarItem.h"

namespace ulvano {

class AppPreferencesManager;

// The composition root: the only code that names the process-wide instances and the concrete
// backends (X11 capture and input, the device hub over adb, libusb and usbmuxd, the settings
// file), and the one owner of the view models, created once, in this order: preview, stream
// control, settings. Main thread only; it goes before the application object does.
class AppCoordinator {
public:
    struct Backends {
        StreamControlViewModel::Dependencies streamControl;
        AppVersion version;
    };
    // The product's. Needs the Qt application and the main queue in place.
    static Backends systemBackends(AppVersion version);

    explicit AppCoordinator(Backends backends);
    ~AppCoordinator();
    AppCoordinator(const AppCoordinator&) = delete;
    AppCoordinator& operator=(const AppCoordinator&) = delete;

    // The page the sidebar shows; the streaming page at every start.
    Published<SidebarItem> selectedSidebarItem{SidebarItem::ulvano};
    // While true the window shows the screen-capture permission sheet; the sheet sets it back.
    Published<bool> showPermissionGuide{false};

    // Once the main window is on screen: when capture is not allowed, the permission sheet
    // opens 350 ms later.
    void checkInitialPermission();
    // Whether screen capture works now (an X11 session whose display opens); never prompts.
    bool isScreenCaptureAllowed() const;
    static constexpr std::chrono::milliseconds permissionGuideDelay{350};

    const std::shared_ptr<PreviewViewModel>& previewViewModel() const { return previewViewModel_; }
    const std::shared_ptr<StreamControlViewModel>& streamControlViewModel() const { return streamControlViewModel_; }
    const std::shared_ptr<SettingsViewModel>& settingsViewModel() const { return settingsViewModel_; }
    const std::shared_ptr<AppPreferencesManager>& preferences() const { return preferences_; }
    // Its touches stop the moment a quit begins.
    const std::shared_ptr<DeviceHubManager>& deviceHub() const { return hub_; }
    const AppVersion& version() const { return version_; }

    // What the tray menu shows now, and a notice after every change of it.
    StatusMenuState statusMenuState() const;
    [[nodiscard]] Subscription observeStatusMenu(std::function<void()> changed) const;
    // The tray's start/stop entry.
    void toggleTransmission();

    // The steps of the one orderly quit over this coordinator's parts.
    OrderlyQuit orderlyQuit();

private:
    const std::shared_ptr<AppPreferencesManager> preferences_;
    const std::shared_ptr<DeviceHubManager> hub_;
    const AppVersion version_;
    std::shared_ptr<PreviewViewModel> previewViewModel_;
    std::shared_ptr<StreamControlViewModel> streamControlViewModel_;
    std::shared_ptr<SettingsViewModel> settingsViewModel_;
};

}  // namespace ulvano
