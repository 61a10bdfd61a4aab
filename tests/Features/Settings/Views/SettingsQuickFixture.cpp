#include "SettingsQuickFixture.h"

#include <cstdlib>

#include "Platform/Defaults/DefaultsStore.h"
#include "Shared/Configuration/AppPreferencesManager.h"
#include "Shared/Theme/AppTheme.h"
#include "Shared/Theme/ThemeManager.h"

namespace ulvano::testing {

namespace {

std::filesystem::path makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ulvano-settings-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

}  // namespace

SettingsQuickFixture::SettingsQuickFixture(QObject* parent) : QObject(parent), dir_(makeTemporaryFolder()) {
    auto defaults = DefaultsStore::forFile(dir_ / "ulvano" / "defaults.json");
    prefs_ = std::make_shared<AppPreferencesManager>(defaults, [this, defaults] {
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
    DefaultsStore::flushAll();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

bool SettingsQuickFixture::preferencesWritten() const {
    DefaultsStore::flushAll();
    return std::filesystem::exists(dir_ / "ulvano" / "defaults.json");
}

QString SettingsQuickFixture::storedTheme() const {
    return QString::fromStdString(std::string(rawValue(prefs_->themeMode())));
}

}  // namespace ulvano::testing
