#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Platform/Observable/Published.h"
#include "Platform/Observable/Subscription.h"
#include "Shared/CommonTypes/CloseWindowAction.h"
#include "Shared/CommonTypes/SettingsModal.h"
#include "Shared/Theme/AppTheme.h"

namespace ulvano {

class AppPreferencesManager;

// The application's version as the build stamped it.
struct AppVersion {
    std::string version;      // the project's version, e.g. "0.1.0"
    std::string buildNumber;  // the build's number, e.g. "412"
};

// The state behind the settings page: mirrors of three preferences, the version of this build
// and the legal sheet that is open.
//
// The mirrors follow the preferences, whoever changes them (the close dialog's "Remember my
// choice" included): an assignment here writes the preference, and the preference's change
// comes back to the mirror. Created and used on the main thread.
class SettingsViewModel {
public:
    SettingsViewModel(std::shared_ptr<AppPreferencesManager> prefs, AppVersion version);
    SettingsViewModel(const SettingsViewModel&) = delete;
    SettingsViewModel& operator=(const SettingsViewModel&) = delete;

    // Every assignment, also of the value held, is written to the preference (which applies
    // the theme).
    AppTheme themeMode() const { return themeMode_.get(); }
    void setThemeMode(AppTheme value);
    const Published<AppTheme>& themeModePublisher() const { return themeMode_; }

    CloseWindowAction closeWindowAction() const { return closeWindowAction_.get(); }
    void setCloseWindowAction(CloseWindowAction value);
    const Published<CloseWindowAction>& closeWindowActionPublisher() const { return closeWindowAction_; }

    bool jpegCompressionPreviewEnabled() const { return jpegCompressionPreviewEnabled_.get(); }
    void setJpegCompressionPreviewEnabled(bool value);
    const Published<bool>& jpegCompressionPreviewEnabledPublisher() const { return jpegCompressionPreviewEnabled_; }

    const std::string& currentVersion() const { return version_.version; }
    const std::string& buildNumber() const { return version_.buildNumber; }

    // The legal sheet shown; none while no sheet is open.
    std::optional<SettingsModal> activeModal() const { return activeModal_.get(); }
    void setActiveModal(std::optional<SettingsModal> value) { activeModal_.set(value); }
    const Published<std::optional<SettingsModal>>& activeModalPublisher() const { return activeModal_; }

private:
    const std::shared_ptr<AppPreferencesManager> prefs_;
    const AppVersion version_;

    Published<AppTheme> themeMode_;
    Published<CloseWindowAction> closeWindowAction_;
    Published<bool> jpegCompressionPreviewEnabled_;
    Published<std::optional<SettingsModal>> activeModal_;

    // Last, so they end before the mirrors they write to.
    Subscription themeModeFollower_;
    Subscription closeWindowActionFollower_;
    Subscription jpegCompressionPreviewFollower_;
};

}  // namespace ulvano
