#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Observable/Published.h"
#include "Platform/Observable/Subject.h"
#include "Shared/CommonTypes/CloseWindowAction.h"
#include "Shared/CommonTypes/FrameRateOption.h"
#include "Shared/CommonTypes/ResolutionOption.h"
#include "Shared/CommonTypes/SavedMediaItem.h"
#include "Shared/CommonTypes/SourceCategory.h"
#include "Shared/CommonTypes/VideoCodecFormat.h"
#include "Shared/Theme/AppTheme.h"

namespace ulvano {

class ThemeManager;

// The user's persisted choices. Loaded at creation (validated and clamped, writing nothing);
// every assignment, also of the value already held, stores the value, tells the subscribers and
// hands its key to the store, whose writer thread puts it on disk (the assigning thread never
// waits for the disk). A value another running copy stores is loaded the same way when the
// store takes it, and told to the subscribers, without being written back; a key that disappears
// from the file, or holding a value this copy cannot use (another type, an unknown text), keeps
// its value here and is stored again. A stored number is brought into its setting's range. Two copies' edits of the media library
// are joined item by item. Used on the main thread.
class AppPreferencesManager {
public:
    using ThemeManagerProvider = std::function<std::shared_ptr<ThemeManager>()>;

    // `themeManager` gives the theme manager an assignment of `themeMode` hands the theme
    // to; by default the shared one.
    explicit AppPreferencesManager(std::shared_ptr<DefaultsStore> defaults, ThemeManagerProvider themeManager = {});
    AppPreferencesManager(const AppPreferencesManager&) = delete;
    AppPreferencesManager& operator=(const AppPreferencesManager&) = delete;

    // The process-wide instance on the standard store, created on first use.
    static std::shared_ptr<AppPreferencesManager> shared();

    static constexpr const char* targetResolutionKey = "com.ulvano.pref.target_resolution";
    static constexpr const char* selectedVideoCodecKey = "com.ulvano.pref.selected_video_codec";
    static constexpr const char* targetBitrateMbpsKey = "com.ulvano.pref.target_bitrate_mbps";
    static constexpr const char* targetFrameRateKey = "com.ulvano.pref.target_frame_rate";
    static constexpr const char* jpegQualityKey = "com.ulvano.pref.jpeg_quality";
    static constexpr const char* selectedEncoderIDKey = "com.ulvano.pref.selected_encoder_id";
    static constexpr const char* lastSelectedCategoryKey = "com.ulvano.pref.last_selected_category";
    static constexpr const char* lastSelectedSourceIDKey = "com.ulvano.pref.last_selected_source_id";
    static constexpr const char* savedMediaLibraryKey = "com.ulvano.pref.saved_media_library";
    static constexpr const char* themeModeKey = "com.ulvano.theme_mode";
    static constexpr const char* closeWindowActionKey = "com.ulvano.pref.close_window_action";
    static constexpr const char* jpegCompressionPreviewEnabledKey = "com.ulvano.pref.jpeg_preview_enabled";

    // A picture side outside this range is never used: the preference falls back to 1920 × 1080.
    static constexpr std::int64_t minimumResolutionSide = 16;
    static constexpr std::int64_t maximumResolutionSide = 8192;

    ResolutionOption targetResolution() const { return targetResolution_.get(); }
    // A size with a side outside 16...8192 is replaced by the default, with a log line.
    void setTargetResolution(ResolutionOption value);
    const Published<ResolutionOption>& targetResolutionPublisher() const { return targetResolution_; }

    VideoCodecFormat selectedVideoCodec() const { return selectedVideoCodec_.get(); }
    // Whether a codec was ever stored (else selectedVideoCodec() is the default, HEVC).
    bool hasStoredVideoCodec() const;
    void setSelectedVideoCodec(VideoCodecFormat value);
    const Published<VideoCodecFormat>& selectedVideoCodecPublisher() const { return selectedVideoCodec_; }

    // The property keeps the assigned value; the store keeps it clamped to 1...100. A value
    // that is not finite is not written.
    double targetBitrateMbps() const { return targetBitrateMbps_.get(); }
    void setTargetBitrateMbps(double value);
    const Published<double>& targetBitrateMbpsPublisher() const { return targetBitrateMbps_; }

    FrameRateOption targetFrameRate() const { return targetFrameRate_.get(); }
    void setTargetFrameRate(FrameRateOption value);
    const Published<FrameRateOption>& targetFrameRatePublisher() const { return targetFrameRate_; }

    // As the bit rate: clamped to 1...100 in the store only.
    double jpegQuality() const { return jpegQuality_.get(); }
    void setJpegQuality(double value);
    const Published<double>& jpegQualityPublisher() const { return jpegQuality_; }

    std::string selectedEncoderID() const { return selectedEncoderID_.get(); }
    void setSelectedEncoderID(std::string value);
    const Published<std::string>& selectedEncoderIDPublisher() const { return selectedEncoderID_; }

    SourceCategory lastSelectedCategory() const { return lastSelectedCategory_.get(); }
    void setLastSelectedCategory(SourceCategory value);
    const Published<SourceCategory>& lastSelectedCategoryPublisher() const { return lastSelectedCategory_; }

    // Assigning none removes the key.
    std::optional<std::string> lastSelectedSourceID() const { return lastSelectedSourceID_.get(); }
    void setLastSelectedSourceID(std::optional<std::string> value);
    const Published<std::optional<std::string>>& lastSelectedSourceIDPublisher() const { return lastSelectedSourceID_; }

    std::vector<SavedMediaItem> savedMediaLibrary() const { return savedMediaLibrary_.get(); }
    // False when the store refused the list (the settings would grow past what it reads back):
    // the property holds it, the store keeps the list it had.
    bool setSavedMediaLibrary(std::vector<SavedMediaItem> value);
    // The same for an edit of `madeOn`, a list storedMediaLibrary() gave: when the store took
    // another copy's list since, the edit is joined with that one item by item, so neither
    // copy's change is undone. The property holds `value` until the store's notice of the
    // joined list arrives.
    bool setSavedMediaLibrary(std::vector<SavedMediaItem> value, const std::vector<SavedMediaItem>& madeOn);
    const Published<std::vector<SavedMediaItem>>& savedMediaLibraryPublisher() const { return savedMediaLibrary_; }
    // The library as the store holds it this moment: one another copy wrote is there before its
    // notice reaches the main queue, so an edit of the list starts from this one. This copy's
    // own when the store holds none it can use.
    std::vector<SavedMediaItem> storedMediaLibrary() const;

    // After the key is written the theme manager applies the theme.
    AppTheme themeMode() const { return themeMode_.get(); }
    void setThemeMode(AppTheme value);
    const Published<AppTheme>& themeModePublisher() const { return themeMode_; }

    CloseWindowAction closeWindowAction() const { return closeWindowAction_.get(); }
    void setCloseWindowAction(CloseWindowAction value);
    const Published<CloseWindowAction>& closeWindowActionPublisher() const { return closeWindowAction_; }

    bool jpegCompressionPreviewEnabled() const { return jpegCompressionPreviewEnabled_.get(); }
    void setJpegCompressionPreviewEnabled(bool value);
    const Published<bool>& jpegCompressionPreviewEnabledPublisher() const { return jpegCompressionPreviewEnabled_; }

    // Fires before every change of any preference.
    const Subject<std::monostate>& objectWillChange() const { return objectWillChange_; }

    // Assigns the defaults to every preference but the codec and the bit rate.
    void resetToDefaults();

    const std::shared_ptr<DefaultsStore>& defaults() const { return defaults_; }

private:
    template <class T>
    void assign(Published<T>& property, T value) {
        objectWillChange_.send(std::monostate{});
        property.set(std::move(value));
    }
    void writeClamped(const char* key, double value);
    void takeStoredValues(const std::vector<std::string>& keys);
    // Writes the value this copy holds for `key` to the store, without telling anyone.
    void storeCurrent(const std::string& key);

    const std::shared_ptr<DefaultsStore> defaults_;
    const ThemeManagerProvider themeManager_;
    Subject<std::monostate> objectWillChange_;
    // Whether the codec is one the user chose (stored, loaded or taken from another copy),
    // not the default standing in for none.
    bool videoCodecChosen_ = false;

    Published<ResolutionOption> targetResolution_;
    Published<VideoCodecFormat> selectedVideoCodec_;
    Published<double> targetBitrateMbps_;
    Published<FrameRateOption> targetFrameRate_;
    Published<double> jpegQuality_;
    Published<std::string> selectedEncoderID_;
    Published<SourceCategory> lastSelectedCategory_;
    Published<std::optional<std::string>> lastSelectedSourceID_;
    Published<std::vector<SavedMediaItem>> savedMediaLibrary_;
    Published<AppTheme> themeMode_;
    Published<CloseWindowAction> closeWindowAction_;
    Published<bool> jpegCompressionPreviewEnabled_;
    // Declared last: cancelled before any property it assigns goes.
    Subscription otherCopyChanges_;
};

}  // namespace ulvano
