#include "Shared/Theme/ThemeManager.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "Shared/Theme/AppearanceSink.h"

namespace ulvano {

ThemeManager::ThemeManager(std::shared_ptr<DefaultsStore> store, AppTheme initial)
    : store_(std::move(store)), currentTheme_(initial) {}

std::shared_ptr<ThemeManager> ThemeManager::create(std::shared_ptr<DefaultsStore> store) {
    const auto stored = store->string(storageKey);
    const AppTheme initial = stored ? fromRawValue<AppTheme>(*stored).value_or(AppTheme::dark) : AppTheme::dark;
    std::shared_ptr<ThemeManager> manager(new ThemeManager(std::move(store), initial));
    manager->applyAppKitAppearance();
    return manager;
}

std::shared_ptr<ThemeManager> ThemeManager::shared() {
    static const std::shared_ptr<ThemeManager> instance = create(DefaultsStore::standard());
    return instance;
}

void ThemeManager::setCurrentTheme(AppTheme theme) {
    currentTheme_.set(theme);
    store_->setString(storageKey, std::string(rawValue(theme)));
    applyAppKitAppearance();
}

void ThemeManager::applyAppKitAppearance() {
    if (!MainQueue::isInstalled()) {
        // Nothing draws yet; the shell installs the main queue before the first window.
        Log::debug("[ThemeManager] No main queue yet; the appearance is left as it is");
        return;
    }
    postToMain([self = shared_from_this()] {
        const auto sink = AppearanceSink::current();
        if (!sink) return;
        sink->applyAppearance(colorScheme(self->currentTheme()));
    });
}

}  // namespace ulvano
