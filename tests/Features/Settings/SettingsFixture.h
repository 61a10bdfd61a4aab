#pragma once

#include <memory>

#include "Platform/Defaults/DefaultsStore.h"
#include "Shared/Configuration/AppPreferencesManager.h"
#include "Shared/PreferencesFixture.h"
#include "Shared/Theme/ThemeManager.h"

namespace ulvano::testing {

// Preferences on the fixture's settings file, with a theme manager on the same store made when
// they first ask for it.
class SettingsFixture : public PreferencesFixture {
protected:
    std::shared_ptr<AppPreferencesManager> makePrefs() {
        auto defaults = store();
        return std::make_shared<AppPreferencesManager>(defaults, [this, defaults] {
            if (!theme_) theme_ = ThemeManager::create(defaults);
            return theme_;
        });
    }

    // A test that keeps preferences or view models of its own lets them go first.
    void TearDown() override {
        // The theme manager writes to the settings file too: it goes, and its writes land,
        // before the folder does.
        theme_.reset();
        DefaultsStore::flushAll();
        PreferencesFixture::TearDown();
    }

    std::shared_ptr<ThemeManager> theme_;
};

}  // namespace ulvano::testing
