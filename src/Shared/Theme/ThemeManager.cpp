#include "Shared/Theme/ThemeManager.h"

#include <algorithm>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "Shared/Theme/AppearanceSink.h"

namespace ulvano {

ThemeManager::ThemeManager(std::shared_ptr<DefaultsStore> store, AppTheme initial)
    : store_(std::move(store)), currentTheme_(initial) {}

namespace {

AppTheme storedTheme(const DefaultsStore& store) {
    const auto stored = store.string(ThemeManager::storageKey);
    return stored ? fromRawValue<AppTheme>(*stored).value_or(AppTheme::dark) : AppTheme::dark;
}

}  // namespace

std::shared_ptr<ThemeManager> ThemeManager::create(std::shared_ptr<DefaultsStore> store) {
    const AppTheme initial = storedTheme(*store);
    std::shared_ptr<ThemeManager> manager(new ThemeManager(std::move(store), initial));
    manager->otherCopyChanges_ = manager->store_->otherCopyChanges().subscribe(
        [weak = std::weak_ptr<ThemeManager>(manager)](const std::vector<std::string>& keys) {
            const auto self = weak.lock();
            if (!self || std::find(keys.begin(), keys.end(), storageKey) == keys.end()) return;
            // Applied, not written back: the store holds it already.
            self->currentTheme_.set(storedTheme(*self->store_));
            self->applyAppKitAppearance();
        });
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
