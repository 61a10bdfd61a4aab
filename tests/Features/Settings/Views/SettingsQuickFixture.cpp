/*
 * Builds the settings objects for the Qt Quick tests from the bottom up: a defaults store in the
 * temporary folder, the preferences on it, then the view model and its face. Teardown runs the
 * other way and ends with a flush.
 */
#include "SettingsQuickFixture.h"

#include "Platform/Defaults/DefaultsStore.h"
#include "Shared/Configuration/AppPreferencesManager.h"
#include "Shared/Theme/AppTheme.h"
#include "Shared/Theme/ThemeManager.h"

namespace ulvano::testing {

SettingsQuickFixture::SettingsQuickFixture(QObject* parent) : QObject(parent), dir_("ulvano-settings") {
    auto defaults = DefaultsStore::forFile(dir_ / "ulvano" / "defaults.json");
    prefs_ = std::make_shared<AppPreferencesManager>(defaults, [this, defaults] {
        // Made on the first request and kept, so later requests get the same theme manager.
        if (!theme_) theme_ = ThemeManager::create(defaults);
        return theme_;
    });
    face_ = new SettingsViewModelObject(std::make_shared<SettingsViewModel>(prefs_, AppVersion{"0.1.0", "7"}), this);
}

SettingsQuickFixture::~SettingsQuickFixture() {
    // Everything that writes to the folder goes, and writes, before the folder does.
    delete face_;
    prefs_.reset();
    theme_.reset();
    // The folder is a member and goes only after this body, so the last writes still find it.
    DefaultsStore::flushAll();
}

bool SettingsQuickFixture::preferencesWritten() const {
    // Saves what is pending first, so a change not yet on disk counts as written.
    DefaultsStore::flushAll();
    return std::filesystem::exists(dir_ / "ulvano" / "defaults.json");
}

QString SettingsQuickFixture::storedTheme() const {
    return QString::fromStdString(std::string(rawValue(prefs_->themeMode())));
}

}  // namespace ulvano::testing
