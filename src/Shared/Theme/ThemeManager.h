#pragma once

#include <memory>

#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Observable/Published.h"
#include "Shared/Theme/AppTheme.h"

namespace ulvano {

// Holds the theme in force, remembers it under "com.ulvano.theme_mode" and hands it to the
// installed AppearanceSink. A theme another running copy stores is applied here too. Read and
// assigned on the main thread.
class ThemeManager : public std::enable_shared_from_this<ThemeManager> {
public:
    // Reads the stored theme ("Dark" when none or an unknown text is stored), writes nothing,
    // and schedules one appearance job. `shared()` is the process's instance; tests create
    // their own on a store of their own.
    static std::shared_ptr<ThemeManager> create(std::shared_ptr<DefaultsStore> store);
    static std::shared_ptr<ThemeManager> shared();

    ThemeManager(const ThemeManager&) = delete;
    ThemeManager& operator=(const ThemeManager&) = delete;

    AppTheme currentTheme() const { return currentTheme_.get(); }
    // Every assignment, also of the current theme, stores the raw text and schedules one
    // appearance job on the main queue; each job applies the theme current when it runs.
    void setCurrentTheme(AppTheme theme);
    // The same as an assignment; the shell animates the change of colours itself.
    void setTheme(AppTheme theme) { setCurrentTheme(theme); }
    const Published<AppTheme>& currentThemePublisher() const { return currentTheme_; }

    static constexpr const char* storageKey = "com.ulvano.theme_mode";

private:
    ThemeManager(std::shared_ptr<DefaultsStore> store, AppTheme initial);
    void applyAppKitAppearance();

    const std::shared_ptr<DefaultsStore> store_;
    Published<AppTheme> currentTheme_;
    Subscription otherCopyChanges_;
};

}  // namespace ulvano
