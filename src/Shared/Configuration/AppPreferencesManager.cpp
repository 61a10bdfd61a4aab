/*
 * Holds the user's preferences in observable properties and mirrors them to a key-value store. At
 * construction each property is loaded from the store, with a default where nothing usable is
 * found. A setter assigns the property first, which tells the subscribers, and then writes the
 * key. Changes made by another running copy come in through takeStoredValues, which assigns them
 * without writing; where the stored value is unusable, storeCurrent puts this copy's own value
 * back.
 */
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

// Used whatever the codec is, unlike defaultBitrateMbps(): a first start has HEVC at 15, not at
// that function's 12.
constexpr double kDefaultBitrateMbps = 15;
constexpr double kDefaultJpegQuality = 80;

const ResolutionOption& defaultResolution() { return ResolutionOption::fhd1080p(); }

// Both limits are inclusive. The loader and the setter share this check, so a size the setter
// stores also passes the range check at the next start.
bool isUsableResolution(const ResolutionOption& option) {
    const auto inRange = [](std::int64_t side) {
        return side >= AppPreferencesManager::minimumResolutionSide &&
               side <= AppPreferencesManager::maximumResolutionSide;
    };
    return inRange(option.width()) && inRange(option.height());
}

// Smaller of the value and 100, then at least 1.
double clampPercent(double value) { return std::max(std::min(value, 100.0), 1.0); }

// Each loader gives nothing for a value the application cannot use: the key is absent, holds
// another type (a hand edit: a codec of 42, a quality of "loud") or text it does not know. At
// start that is the first-run choice; while running this copy keeps what it had. A number of
// the right type is used, brought into its setting's range.

std::optional<double> loadPercent(const DefaultsStore& store, const char* key) {
    const auto stored = store.number(key);
    if (!stored) return std::nullopt;
    // A stored 0 becomes 1 and a stored 250 becomes 100.
    return clampPercent(*stored);
}

// A size is a pair: bringing one side into range would change its shape, so a size outside
// the range is refused as a whole.
std::optional<ResolutionOption> loadResolution(const DefaultsStore& store) {
    const auto text = store.string(AppPreferencesManager::targetResolutionKey);
    if (!text) return std::nullopt;
    const auto parsed = ResolutionOption::fromRawValue(*text);
    if (!parsed) return std::nullopt;
    if (!isUsableResolution(*parsed)) {
        Log::error("[AppPreferencesManager] Stored target resolution %s is outside %lld...%lld",
                   parsed->rawValue().c_str(), static_cast<long long>(AppPreferencesManager::minimumResolutionSide),
                   static_cast<long long>(AppPreferencesManager::maximumResolutionSide));
        return std::nullopt;
    }
    return *parsed;
}

// Item by item: one bad entry must not cost the user the rest of the library, which the next
// assignment would otherwise overwrite with an empty list.
std::optional<std::vector<SavedMediaItem>> loadMediaLibrary(const DefaultsStore& store) {
    const auto stored = store.value(AppPreferencesManager::savedMediaLibraryKey);
    if (!stored) return std::nullopt;
    // Only a value that is not a list is refused as a whole; an empty list is a valid library.
    if (!stored->is_array()) {
        Log::error("[AppPreferencesManager] Stored media library is not a list; it is not used");
        return std::nullopt;
    }
    std::vector<SavedMediaItem> items;
    items.reserve(stored->size());
    // The index logged is the position in the stored list, which differs from the position in the
    // result once an entry has been skipped.
    for (size_t index = 0; index < stored->size(); ++index) {
        try {
            items.push_back((*stored)[index].get<SavedMediaItem>());
        } catch (const Error& error) {
            Log::error("[AppPreferencesManager] Skipped stored media item %zu: %s", index, error.message.c_str());
        }
    }
    // The result has a value even when every entry was skipped, so takeStoredValues then assigns
    // an empty library instead of keeping its own.
    return items;
}

// The older codec names are accepted too, so a stored "H.264" still counts as a chosen codec.
std::optional<VideoCodecFormat> loadVideoCodec(const DefaultsStore& store) {
    const auto text = store.string(AppPreferencesManager::selectedVideoCodecKey);
    return text ? videoCodecFormatFromText(*text) : std::nullopt;
}

// Any number: the nearest rate offered, a tie going to the higher one (45 gives 60, 240 gives 120).
std::optional<FrameRateOption> loadFrameRate(const DefaultsStore& store) {
    const auto stored = store.number(AppPreferencesManager::targetFrameRateKey);
    if (!stored) return std::nullopt;
    std::optional<FrameRateOption> nearest;
    double nearestDistance = 0;
    for (const FrameRateOption option : allFrameRateOptions()) {
        const double distance = std::abs(*stored - static_cast<double>(rawValue(option)));
        // The "or equal" lets a later option replace an earlier one at the same distance, so a tie
        // goes to the higher rate only while the options are listed in ascending order. For 45,
        // the rates 30 and 60 are both 15 away, and 60 wins by coming second.
        if (!nearest || distance <= nearestDistance) {
            nearest = option;
            nearestDistance = distance;
        }
    }
    return nearest;
}

// For the enums stored as their raw text. An absent key and an unknown text give the same empty
// result, and the caller picks the default.
template <class E>
std::optional<E> loadRawText(const DefaultsStore& store, const char* key) {
    const auto text = store.string(key);
    if (!text) return std::nullopt;
    return fromRawValue<E>(*text);
}

}  // namespace

// The store must not be null, as the initializers dereference it. Members are initialized in the
// order the class declares them: defaults_ has to come before everything loaded from it, and the
// subscription after the properties its callback assigns. The codec is loaded twice because the
// property alone cannot tell a chosen HEVC from the default one.
AppPreferencesManager::AppPreferencesManager(std::shared_ptr<DefaultsStore> defaults, ThemeManagerProvider themeManager)
    : defaults_(std::move(defaults)),
      themeManager_(themeManager ? std::move(themeManager) : ThemeManagerProvider([] { return ThemeManager::shared(); })),
      videoCodecChosen_(loadVideoCodec(*defaults_).has_value()),
      targetResolution_(loadResolution(*defaults_).value_or(defaultResolution())),
      selectedVideoCodec_(loadVideoCodec(*defaults_).value_or(VideoCodecFormat::h265)),
      targetBitrateMbps_(loadPercent(*defaults_, targetBitrateMbpsKey).value_or(kDefaultBitrateMbps)),
      targetFrameRate_(loadFrameRate(*defaults_).value_or(FrameRateOption::fps60)),
      jpegQuality_(loadPercent(*defaults_, jpegQualityKey).value_or(kDefaultJpegQuality)),
      selectedEncoderID_(defaults_->string(selectedEncoderIDKey).value_or("")),
      lastSelectedCategory_(loadRawText<SourceCategory>(*defaults_, lastSelectedCategoryKey).value_or(SourceCategory::display)),
      lastSelectedSourceID_(defaults_->string(lastSelectedSourceIDKey)),
      savedMediaLibrary_(loadMediaLibrary(*defaults_).value_or(std::vector<SavedMediaItem>{})),
      themeMode_(loadRawText<AppTheme>(*defaults_, themeModeKey).value_or(AppTheme::dark)),
      closeWindowAction_(
          loadRawText<CloseWindowAction>(*defaults_, closeWindowActionKey).value_or(CloseWindowAction::minimizeToTray)),
      jpegCompressionPreviewEnabled_(defaults_->boolean(jpegCompressionPreviewEnabledKey).value_or(false)),
      otherCopyChanges_(defaults_->otherCopyChanges().subscribe(
          [this](const std::vector<std::string>& keys) { takeStoredValues(keys); })) {
    // Two copies editing the library at once each keep the other's edits.
    defaults_->setMerger(savedMediaLibraryKey, mergeMediaLibrary);
}

// Each key is handled on its own: `take` assigns a usable value, and otherwise has storeCurrent
// write this copy's value back. A key that matches no branch is ignored.
void AppPreferencesManager::takeStoredValues(const std::vector<std::string>& keys) {
    // Loaded as at start, and told to the subscribers, but not written back: the store holds
    // them already. The theme manager takes the theme from the store itself.
    const DefaultsStore& store = *defaults_;
    for (const auto& key : keys) {
        // A key gone from the file, or holding a value this copy cannot use (edited by hand,
        // say), is not a choice of the user's: this copy keeps its value and stores it again.
        // Only the last source is removed on purpose.
        const auto take = [&](auto& property, const auto& loaded) {
            if (loaded) {
                // This must not be the public setter, which would write the value to the store
                // again and, for the theme, also call the theme manager.
                assign(property, *loaded);
                return;
            }
            // A key that has merely disappeared is stored again without a log line; only a value
            // that is present but unusable is reported.
            if (store.contains(key))
                Log::error("[AppPreferencesManager] Stored %s cannot be used; this copy keeps its own and stores it "
                           "again",
                           key.c_str());
            storeCurrent(key);
        };
        if (key == targetResolutionKey)
            take(targetResolution_, loadResolution(store));
        else if (key == selectedVideoCodecKey) {
            const auto codec = loadVideoCodec(store);
            // The flag is only ever raised. If the codec key vanishes after a choice was made, the
            // flag is still set and storeCurrent restores the choice; if none was made, the key
            // stays absent.
            if (codec) videoCodecChosen_ = true;
            take(selectedVideoCodec_, codec);
        } else if (key == targetBitrateMbpsKey)
            take(targetBitrateMbps_, loadPercent(store, targetBitrateMbpsKey));
        else if (key == targetFrameRateKey)
            take(targetFrameRate_, loadFrameRate(store));
        else if (key == jpegQualityKey)
            take(jpegQuality_, loadPercent(store, jpegQualityKey));
        else if (key == selectedEncoderIDKey)
            take(selectedEncoderID_, store.string(selectedEncoderIDKey));
        else if (key == lastSelectedCategoryKey)
            take(lastSelectedCategory_, loadRawText<SourceCategory>(store, lastSelectedCategoryKey));
        else if (key == lastSelectedSourceIDKey) {
            // Three outcomes are kept apart. A text is assigned, and an absent key assigns "no
            // source", since clearing the selection removes the key. A key holding another type
            // passes an empty outer optional to `take`, which means "unusable" rather than "no
            // source", so this copy's value is kept and stored again.
            const auto id = store.string(key);
            if (id || !store.contains(key)) assign(lastSelectedSourceID_, id);
            else take(lastSelectedSourceID_, std::optional<std::optional<std::string>>());
        } else if (key == savedMediaLibraryKey)
            take(savedMediaLibrary_, loadMediaLibrary(store));
        else if (key == themeModeKey)
            take(themeMode_, loadRawText<AppTheme>(store, themeModeKey));
        else if (key == closeWindowActionKey)
            take(closeWindowAction_, loadRawText<CloseWindowAction>(store, closeWindowActionKey));
        else if (key == jpegCompressionPreviewEnabledKey)
            take(jpegCompressionPreviewEnabled_, store.boolean(jpegCompressionPreviewEnabledKey));
    }
}

// The branches mirror those of takeStoredValues. A new preference needs one in both, because a key
// without a branch here is silently not restored.
void AppPreferencesManager::storeCurrent(const std::string& key) {
    if (key == targetResolutionKey)
        defaults_->setString(key, targetResolution().rawValue());
    else if (key == selectedVideoCodecKey) {
        // Before the user picks one there is no codec to store: the next start decides again.
        if (videoCodecChosen_) defaults_->setString(key, std::string(rawValue(selectedVideoCodec())));
    }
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
    else if (key == lastSelectedSourceIDKey) {
        // With no source selected here, the unusable entry is removed instead of replaced.
        if (const auto id = lastSelectedSourceID()) defaults_->setString(key, *id);
        else defaults_->remove(key);
    } else if (key == savedMediaLibraryKey)
        defaults_->setValue(key, nlohmann::json(savedMediaLibrary()));
    else if (key == themeModeKey)
        defaults_->setString(key, std::string(rawValue(themeMode())));
    else if (key == closeWindowActionKey)
        defaults_->setString(key, std::string(rawValue(closeWindowAction())));
    else if (key == jpegCompressionPreviewEnabledKey)
        defaults_->setBoolean(key, jpegCompressionPreviewEnabled());
}

// Reads the store, not the property. To edit the library, start from this list and pass it as
// `madeOn` along with the edited one. The fallback applies when the key is absent or holds no
// list; a stored empty list is returned as it is.
std::vector<SavedMediaItem> AppPreferencesManager::storedMediaLibrary() const {
    return loadMediaLibrary(*defaults_).value_or(savedMediaLibrary());
}

// Asks the store anew instead of using videoCodecChosen_. A stored text that names no known codec
// counts as none.
bool AppPreferencesManager::hasStoredVideoCodec() const { return loadVideoCodec(*defaults_).has_value(); }

// The language makes the first call create the instance exactly once, even when threads race for
// it. The static pointer keeps it alive until the process ends.
std::shared_ptr<AppPreferencesManager> AppPreferencesManager::shared() {
    static const std::shared_ptr<AppPreferencesManager> instance =
        std::make_shared<AppPreferencesManager>(DefaultsStore::standard());
    return instance;
}

// Only the stored number is clamped. After assigning 150 the property reads 150 for the rest of
// the run, while the store holds 100 and the next start loads 100.
void AppPreferencesManager::writeClamped(const char* key, double value) {
    // A value that is not finite goes to the store unclamped, which refuses it with a log line.
    defaults_->setNumber(key, std::isfinite(value) ? clampPercent(value) : value);
}

void AppPreferencesManager::setTargetResolution(ResolutionOption value) {
    // A refused size is still an assignment: the default replaces the current size, is published
    // and is stored. Asking for 8193 x 1080 while 1280 x 720 is set therefore ends at the default,
    // not at 1280 x 720.
    if (!isUsableResolution(value)) {
        Log::error("[AppPreferencesManager] Target resolution %s is outside %lld...%lld; using %s",
                   value.rawValue().c_str(), static_cast<long long>(minimumResolutionSide),
                   static_cast<long long>(maximumResolutionSide), defaultResolution().rawValue().c_str());
        value = defaultResolution();
    }
    // The text is taken first because the next line moves the value away.
    const std::string text = value.rawValue();
    assign(targetResolution_, std::move(value));
    defaults_->setString(targetResolutionKey, text);
}

void AppPreferencesManager::setSelectedVideoCodec(VideoCodecFormat value) {
    // From now on storeCurrent may write the codec back. Raised before the assignment, so the flag
    // already holds when subscribers are told.
    videoCodecChosen_ = true;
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
    // Passes a copy to the property, because the store takes the original by move afterwards.
    assign(selectedEncoderID_, value);
    defaults_->setString(selectedEncoderIDKey, std::move(value));
}

void AppPreferencesManager::setLastSelectedCategory(SourceCategory value) {
    assign(lastSelectedCategory_, value);
    defaults_->setString(lastSelectedCategoryKey, std::string(rawValue(value)));
}

void AppPreferencesManager::setLastSelectedSourceID(std::optional<std::string> value) {
    assign(lastSelectedSourceID_, value);
    // The property has its own copy by now, so the text can be moved out.
    if (value)
        defaults_->setString(lastSelectedSourceIDKey, std::move(*value));
    else
        defaults_->remove(lastSelectedSourceIDKey);
}

bool AppPreferencesManager::setSavedMediaLibrary(std::vector<SavedMediaItem> value) {
    // Encoded before the list is moved into the property. This form gives the store no base list,
    // so it suits replacing the library as a whole; an edit should use the overload with `madeOn`.
    nlohmann::json encoded = value;
    assign(savedMediaLibrary_, std::move(value));
    return defaults_->setValue(savedMediaLibraryKey, std::move(encoded));
}

bool AppPreferencesManager::setSavedMediaLibrary(std::vector<SavedMediaItem> value,
                                                 const std::vector<SavedMediaItem>& madeOn) {
    nlohmann::json encoded = value;
    assign(savedMediaLibrary_, std::move(value));
    // Passes along the list the edit began with, for joining by the merger the constructor
    // registered. The result speaks only for the store: the property already holds the new list
    // even when this returns false.
    return defaults_->setValue(savedMediaLibraryKey, std::move(encoded), nlohmann::json(madeOn));
}

void AppPreferencesManager::setThemeMode(AppTheme value) {
    assign(themeMode_, value);
    defaults_->setString(themeModeKey, std::string(rawValue(value)));
    // The provider is called at each assignment, not at construction, and must return a manager,
    // since the result is dereferenced at once.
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

// Runs through the public setters, so each default is stored and published in turn, and a
// subscriber called midway sees some preferences reset and others not yet. The values repeat the
// constructor's fallbacks, and the two must be changed together for a reset to match a first
// start.
void AppPreferencesManager::resetToDefaults() {
    setTargetResolution(defaultResolution());
    setTargetFrameRate(FrameRateOption::fps60);
    setJpegQuality(kDefaultJpegQuality);
    setSelectedEncoderID("");
    setLastSelectedCategory(SourceCategory::display);
    setLastSelectedSourceID(std::nullopt);
    // Empties the user's whole media library, not just a setting, and with no base list given.
    setSavedMediaLibrary({});
    setThemeMode(AppTheme::dark);
    setCloseWindowAction(CloseWindowAction::minimizeToTray);
    setJpegCompressionPreviewEnabled(false);
}

}  // namespace ulvano
