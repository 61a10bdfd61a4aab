#include "Shared/Configuration/AppPreferencesManager.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Platform/Base/Error.h"
#include "Platform/Log/Log.h"
#include "Shared/Configuration/MediaLibraryMerge.h"
#include "Shared/Theme/ThemeManager.h"

namespace ulvano {
namespace {

constexpr double kDefaultBitrateMbps = 15;
constexpr double kDefaultJpegQuality = 80;

const ResolutionOption& defaultResolution() { return ResolutionOption::fhd1080p(); }

bool isUsableResolution(const ResolutionOption& option) {
    const auto inRange = [](std::int64_t side) {
        return side >= AppPreferencesManager::minimumResolutionSide &&
               side <= AppPreferencesManager::maximumResolutionSide;
    };
    return inRange(option.width()) && inRange(option.height());
}

// Smaller of the value and 100, then at least 1.
double clampPercent(double value) { return std::max(std::min(value, 100.0), 1.0); }

double loadPercent(const DefaultsStore& store, const char* key, double fallback) {
    const double stored = store.number(key).value_or(0);
    if (!(stored > 0)) return fallback;  // also not a number
    return clampPercent(stored);
}

ResolutionOption loadResolution(const DefaultsStore& store) {
    const auto text = store.string(AppPreferencesManager::targetResolutionKey);
    if (!text) return defaultResolution();
    const auto parsed = ResolutionOption::fromRawValue(*text);
    if (!parsed) return defaultResolution();
    if (!isUsableResolution(*parsed)) {
        Log::error("[AppPreferencesManager] Stored target resolution %s is outside %lld...%lld; using %s",
                   parsed->rawValue().c_str(), static_cast<long long>(AppPreferencesManager::minimumResolutionSide),
                   static_cast<long long>(AppPreferencesManager::maximumResolutionSide),
                   defaultResolution().rawValue().c_str());
        return defaultResolution();
    }
    return *parsed;
}

// Item by item: one bad entry must not cost the user the rest of the library, which the next
// assignment would otherwise overwrite with an empty list.
std::vector<SavedMediaItem> loadMediaLibrary(const DefaultsStore& store) {
    std::vector<SavedMediaItem> items;
    const auto stored = store.value(AppPreferencesManager::savedMediaLibraryKey);
    if (!stored) return items;
    if (!stored->is_array()) {
        Log::error("[AppPreferencesManager] Stored media library is not a list; it is left in place and ignored");
        return items;
    }
    for (size_t index = 0; index < stored->size(); ++index) {
        try {
            items.push_back((*stored)[index].get<SavedMediaItem>());
        } catch (const Error& error) {
            Log::error("[AppPreferencesManager] Skipped stored media item %zu: %s", index, error.message.c_str());
        }
    }
    return items;
}

VideoCodecFormat loadVideoCodec(const DefaultsStore& store) {
    const auto text = store.string(AppPreferencesManager::selectedVideoCodecKey);
    const auto codec = text ? videoCodecFormatFromText(*text) : std::nullopt;
    return codec.value_or(VideoCodecFormat::h265);
}

FrameRateOption loadFrameRate(const DefaultsStore& store) {
    const std::int64_t stored = store.integer(AppPreferencesManager::targetFrameRateKey).value_or(0);
    if (stored == 30) return FrameRateOption::fps30;
    if (stored == 120) return FrameRateOption::fps120;
    return FrameRateOption::fps60;
}

template <class E>
E loadRawText(const DefaultsStore& store, const char* key, E fallback) {
    const auto text = store.string(key);
    if (!text) return fallback;
    return fromRawValue<E>(*text).value_or(fallback);
}

}  // namespace

AppPreferencesManager::AppPreferencesManager(std::shared_ptr<DefaultsStore> defaults, ThemeManagerProvider themeManager)
    : defaults_(std::move(defaults)),
      themeManager_(themeManager ? std::move(themeManager) : ThemeManagerProvider([] { return ThemeManager::shared(); })),
      targetResolution_(loadResolution(*defaults_)),
      selectedVideoCodec_(loadVideoCodec(*defaults_)),
      targetBitrateMbps_(loadPercent(*defaults_, targetBitrateMbpsKey, kDefaultBitrateMbps)),
      targetFrameRate_(loadFrameRate(*defaults_)),
      jpegQuality_(loadPercent(*defaults_, jpegQualityKey, kDefaultJpegQuality)),
      selectedEncoderID_(defaults_->string(selectedEncoderIDKey).value_or("")),
      lastSelectedCategory_(loadRawText(*defaults_, lastSelectedCategoryKey, SourceCategory::display)),
      lastSelectedSourceID_(defaults_->string(lastSelectedSourceIDKey)),
      savedMediaLibrary_(loadMediaLibrary(*defaults_)),
      themeMode_(loadRawText(*defaults_, themeModeKey, AppTheme::dark)),
      closeWindowAction_(loadRawText(*defaults_, closeWindowActionKey, CloseWindowAction::minimizeToTray)),
      jpegCompressionPreviewEnabled_(defaults_->boolean(jpegCompressionPreviewEnabledKey).value_or(false)),
      otherCopyChanges_(defaults_->otherCopyChanges().subscribe(
          [this](const std::vector<std::string>& keys) { takeStoredValues(keys); })) {
    // Two copies editing the library at once each keep the other's edits.
    defaults_->setMerger(savedMediaLibraryKey, mergeMediaLibrary);
}

void AppPreferencesManager::takeStoredValues(const std::vector<std::string>& keys) {
    // Loaded as at start, and told to the subscribers, but not written back: the store holds
    // them already. The theme manager takes the theme from the store itself.
    const DefaultsStore& store = *defaults_;
    for (const auto& key : keys) {
        // A key gone from the file (edited by hand, say) is not a choice of the user's: this copy
        // keeps its value and stores it again. Only the last source is removed on purpose.
        if (!store.contains(key) && key != lastSelectedSourceIDKey) {
            storeCurrent(key);
            continue;
        }
        if (key == targetResolutionKey)
            assign(targetResolution_, loadResolution(store));
        else if (key == selectedVideoCodecKey)
            assign(selectedVideoCodec_, loadVideoCodec(store));
        else if (key == targetBitrateMbpsKey)
            assign(targetBitrateMbps_, loadPercent(store, targetBitrateMbpsKey, kDefaultBitrateMbps));
        else if (key == targetFrameRateKey)
            assign(targetFrameRate_, loadFrameRate(store));
        else if (key == jpegQualityKey)
            assign(jpegQuality_, loadPercent(store, jpegQualityKey, kDefaultJpegQuality));
        else if (key == selectedEncoderIDKey)
            assign(selectedEncoderID_, store.string(selectedEncoderIDKey).value_or(""));
        else if (key == lastSelectedCategoryKey)
            assign(lastSelectedCategory_, loadRawText(store, lastSelectedCategoryKey, SourceCategory::display));
        else if (key == lastSelectedSourceIDKey)
            assign(lastSelectedSourceID_, store.string(lastSelectedSourceIDKey));
        else if (key == savedMediaLibraryKey)
            assign(savedMediaLibrary_, loadMediaLibrary(store));
        else if (key == themeModeKey)
            assign(themeMode_, loadRawText(store, themeModeKey, AppTheme::dark));
        else if (key == closeWindowActionKey)
            assign(closeWindowAction_, loadRawText(store, closeWindowActionKey, CloseWindowAction::minimizeToTray));
        else if (key == jpegCompressionPreviewEnabledKey)
            assign(jpegCompressionPreviewEnabled_, store.boolean(jpegCompressionPreviewEnabledKey).value_or(false));
    }
}

void AppPreferencesManager::storeCurrent(const std::string& key) {
    if (key == targetResolutionKey)
        defaults_->setString(key, targetResolution().rawValue());
    else if (key == selectedVideoCodecKey)
        defaults_->setString(key, std::string(rawValue(selectedVideoCodec())));
    else if (key == targetBitrateMbpsKey)
        writeClamped(targetBitrateMbpsKey, targetBitrateMbps());
    else if (key == targetFrameRateKey)
        defaults_->setInteger(key, rawValue(targetFrameRate()));
    else if (key == jpegQualityKey)
        writeClamped(jpegQualityKey, jpegQuality());
    else if (key == selectedEncoderIDKey)
        defaults_->setString(key, selectedEncoderID());
    else if (key == lastSelectedCategoryKey)
        defaults_->setString(key, std::string(rawValue(lastSelectedCategory())));
    else if (key == savedMediaLibraryKey)
        defaults_->setValue(key, nlohmann::json(savedMediaLibrary()));
    else if (key == themeModeKey)
        defaults_->setString(key, std::string(rawValue(themeMode())));
    else if (key == closeWindowActionKey)
        defaults_->setString(key, std::string(rawValue(closeWindowAction())));
    else if (key == jpegCompressionPreviewEnabledKey)
        defaults_->setBoolean(key, jpegCompressionPreviewEnabled());
}

std::vector<SavedMediaItem> AppPreferencesManager::storedMediaLibrary() const { return loadMediaLibrary(*defaults_); }

bool AppPreferencesManager::hasStoredVideoCodec() const {
    const auto text = defaults_->string(selectedVideoCodecKey);
    return text && videoCodecFormatFromText(*text).has_value();
}

std::shared_ptr<AppPreferencesManager> AppPreferencesManager::shared() {
    static const std::shared_ptr<AppPreferencesManager> instance =
        std::make_shared<AppPreferencesManager>(DefaultsStore::standard());
    return instance;
}

void AppPreferencesManager::writeClamped(const char* key, double value) {
    // A value that is not finite goes to the store unclamped, which refuses it with a log line.
    defaults_->setNumber(key, std::isfinite(value) ? clampPercent(value) : value);
}

void AppPreferencesManager::setTargetResolution(ResolutionOption value) {
    if (!isUsableResolution(value)) {
        Log::error("[AppPreferencesManager] Target resolution %s is outside %lld...%lld; using %s",
                   value.rawValue().c_str(), static_cast<long long>(minimumResolutionSide),
                   static_cast<long long>(maximumResolutionSide), defaultResolution().rawValue().c_str());
        value = defaultResolution();
    }
    const std::string text = value.rawValue();
    assign(targetResolution_, std::move(value));
    defaults_->setString(targetResolutionKey, text);
}

void AppPreferencesManager::setSelectedVideoCodec(VideoCodecFormat value) {
    assign(selectedVideoCodec_, value);
    defaults_->setString(selectedVideoCodecKey, std::string(rawValue(value)));
}

void AppPreferencesManager::setTargetBitrateMbps(double value) {
    assign(targetBitrateMbps_, value);
    writeClamped(targetBitrateMbpsKey, value);
}

void AppPreferencesManager::setTargetFrameRate(FrameRateOption value) {
    assign(targetFrameRate_, value);
    defaults_->setInteger(targetFrameRateKey, rawValue(value));
}

void AppPreferencesManager::setJpegQuality(double value) {
    assign(jpegQuality_, value);
    writeClamped(jpegQualityKey, value);
}

void AppPreferencesManager::setSelectedEncoderID(std::string value) {
    assign(selectedEncoderID_, value);
    defaults_->setString(selectedEncoderIDKey, std::move(value));
}

void AppPreferencesManager::setLastSelectedCategory(SourceCategory value) {
    assign(lastSelectedCategory_, value);
    defaults_->setString(lastSelectedCategoryKey, std::string(rawValue(value)));
}

void AppPreferencesManager::setLastSelectedSourceID(std::optional<std::string> value) {
    assign(lastSelectedSourceID_, value);
    if (value)
        defaults_->setString(lastSelectedSourceIDKey, std::move(*value));
    else
        defaults_->remove(lastSelectedSourceIDKey);
}

bool AppPreferencesManager::setSavedMediaLibrary(std::vector<SavedMediaItem> value) {
    nlohmann::json encoded = value;
    assign(savedMediaLibrary_, std::move(value));
    return defaults_->setValue(savedMediaLibraryKey, std::move(encoded));
}

bool AppPreferencesManager::setSavedMediaLibrary(std::vector<SavedMediaItem> value,
                                                 const std::vector<SavedMediaItem>& madeOn) {
    nlohmann::json encoded = value;
    assign(savedMediaLibrary_, std::move(value));
    return defaults_->setValue(savedMediaLibraryKey, std::move(encoded), nlohmann::json(madeOn));
}

void AppPreferencesManager::setThemeMode(AppTheme value) {
    assign(themeMode_, value);
    defaults_->setString(themeModeKey, std::string(rawValue(value)));
    themeManager_()->setTheme(value);
}

void AppPreferencesManager::setCloseWindowAction(CloseWindowAction value) {
    assign(closeWindowAction_, value);
    defaults_->setString(closeWindowActionKey, std::string(rawValue(value)));
}

void AppPreferencesManager::setJpegCompressionPreviewEnabled(bool value) {
    assign(jpegCompressionPreviewEnabled_, value);
    defaults_->setBoolean(jpegCompressionPreviewEnabledKey, value);
}

void AppPreferencesManager::resetToDefaults() {
    setTargetResolution(defaultResolution());
    setTargetFrameRate(FrameRateOption::fps60);
    setJpegQuality(kDefaultJpegQuality);
    setSelectedEncoderID("");
    setLastSelectedCategory(SourceCategory::display);
    setLastSelectedSourceID(std::nullopt);
    setSavedMediaLibrary({});
    setThemeMode(AppTheme::dark);
    setCloseWindowAction(CloseWindowAction::minimizeToTray);
    setJpegCompressionPreviewEnabled(false);
}

}  // namespace ulvano
