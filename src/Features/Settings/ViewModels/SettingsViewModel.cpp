#include "Features/Settings/ViewModels/SettingsViewModel.h"

#include <utility>

#include "Shared/Configuration/AppPreferencesManager.h"

namespace ulvano {

SettingsViewModel::SettingsViewModel(std::shared_ptr<AppPreferencesManager> prefs, AppVersion version)
    : prefs_(std::move(prefs)),
      version_(std::move(version)),
      themeMode_(prefs_->themeMode()),
      closeWindowAction_(prefs_->closeWindowAction()),
      jpegCompressionPreviewEnabled_(prefs_->jpegCompressionPreviewEnabled()) {
    // The preferences live as long as this object holds them, and both are used on the main
    // thread only, so the followers may refer to `this`.
    themeModeFollower_ = prefs_->themeModePublisher().subscribe([this](AppTheme value) { themeMode_.set(value); });
    closeWindowActionFollower_ = prefs_->closeWindowActionPublisher().subscribe(
        [this](CloseWindowAction value) { closeWindowAction_.set(value); });
    jpegCompressionPreviewFollower_ = prefs_->jpegCompressionPreviewEnabledPublisher().subscribe(
        [this](bool value) { jpegCompressionPreviewEnabled_.set(value); });
}

// The mirror changes through its follower, once, after the preference has taken the value.
void SettingsViewModel::setThemeMode(AppTheme value) { prefs_->setThemeMode(value); }

void SettingsViewModel::setCloseWindowAction(CloseWindowAction value) { prefs_->setCloseWindowAction(value); }

void SettingsViewModel::setJpegCompressionPreviewEnabled(bool value) {
    prefs_->setJpegCompressionPreviewEnabled(value);
}

}  // namespace ulvano
