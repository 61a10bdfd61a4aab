#include "Shared/Theme/ThemeManager.h"

#include <algorithm>

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "Shared/Theme/AppearanceSink.h"

namespace ulvano {

ThemeManager::ThemeManager(std::shared_ptr<DefaultsStore> store, AppTheme initial)
    : store_(std::move(store)), currentTheme_(initial) {}

namespace {

// Nothing for a key that is absent or holds a value that is not a theme.
std::optional<AppTheme> storedTheme(const DefaultsStore& store) {
    const auto stored = store.string(ThemeManager::storageKey);
    return stored ? fromRawValue<AppTheme>(*stored) : std::nullopt;
}

}  // namespace

std::shared_ptr<ThemeManager> ThemeManager::create(std::shared_ptr<DefaultsStore> store) {
    const AppTheme initial = storedTheme(*store).value_or(AppTheme::dark);
    std::shared_ptr<ThemeManager> manager(new ThemeManager(std::move(store), initial));
    manager->otherCopyChanges_ = manager->store_->otherCopyChanges().subscribe(
        [weak = std::weak_ptr<ThemeManager>(manager)](const std::vector<std::string>& keys) {
            const auto self = weak.lock();
            if (!self || std::find(keys.begin(), keys.end(), storageKey) == keys.end()) return;
            // Applied, not written back: the store holds it already. A theme removed or edited
            // into something else by hand is no choice: the one shown stays (and the
            // preferences store it again).
            const auto theme = storedTheme(*self->store_);
            if (!theme) return;
            self->currentTheme_.set(*theme);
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
