#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Core/Capture/Protocols/ScreenCaptureProvider.h"
#include "Core/Pipeline/KeyFrameRequestGate.h"
#include "Core/Pipeline/StreamPipelineCoordinator.h"
#include "Core/Transport/DeviceHubManager.h"
#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Platform/Base/Bytes.h"
#include "Platform/Base/Error.h"
#include "Platform/Dispatch/Task.h"
#include "Platform/Observable/Published.h"
#include "Platform/Observable/Subject.h"
#include "Platform/Observable/Subscription.h"
#include "Platform/Video/VideoFrame.h"
#include "Shared/CommonTypes/ConnectedDeviceItem.h"
#include "Shared/CommonTypes/DisplaySourceItem.h"
#include "Shared/CommonTypes/EncoderOption.h"
#include "Shared/CommonTypes/FrameRateOption.h"
#include "Shared/CommonTypes/ResolutionOption.h"
#include "Shared/CommonTypes/SavedMediaItem.h"
#include "Shared/CommonTypes/SourceCategory.h"
#include "Shared/CommonTypes/TouchInputEvent.h"
#include "Shared/CommonTypes/VideoCodecFormat.h"
#include "Shared/Configuration/AppPreferencesManager.h"

namespace ulvano {

class MediaThumbnailer;

// The one object that turns the user's choices into a running stream: the encoding settings,
// the capturable sources and the imported media, the sending state and the one user-visible
// error text. It owns the pipeline coordinator, drives the device hub and feeds the preview.
//
// Threads: every property belongs to the main thread and changes there; every operation is
// called there and returns at once, its waiting work running as tasks that continue on the main
// queue before they touch a property. The only code on other threads is the transmit handler
// (the encoder's output thread or the pipeline queue), which reads atomic mirrors of `isSending`
// and of the selected source's id and never waits for the main thread.
//
// Change reactions run on every assignment through a setter, also of the value already held.
class StreamControlViewModel final : public std::enable_shared_from_this<StreamControlViewModel> {
    struct Passkey {};

public:
    // The settings a pipeline is built with.
    struct PipelineSettings {
        VideoCodecFormat codec = VideoCodecFormat::h265;
        double bitrateMbps = 0;
        double jpegQuality = 0;
        std::optional<StreamPipelineCoordinator::Dimensions> targetDimensions;
        std::int64_t fps = 60;
    };

    // Everything the view model stands on. Only the composition root names the process-wide
    // instances and the concrete backends; tests bring fakes. An empty function means "nothing
    // there" (no encoders, no screens, no sources, touches dropped).
    struct Dependencies {
        std::shared_ptr<AppPreferencesManager> preferences;
        std::shared_ptr<DeviceHubManager> deviceHub;
        // Builds the one pipeline; by default StreamPipelineCoordinator::create with the product's
        // environment.
        std::function<std::shared_ptr<StreamPipelineCoordinator>(const PipelineSettings&)> makePipeline;
        // Posts a device's touch at the target source (absent: the main display).
        std::function<void(const TouchInputEvent&, const std::optional<DisplaySourceItem>&)> injectTouch;
        // Lists the capturable displays (first) and windows; may fail.
        std::function<Task<std::vector<StreamSourceDescriptor>>()> fetchAvailableSources;
        // The highest refresh rate of each screen now, in Hz (0: unknown).
        std::function<std::vector<double>()> screenRefreshRates;
        // Calls the handler on the main thread whenever the screen configuration changes, until
        // the returned subscription ends.
        std::function<Subscription(std::function<void()>)> observeScreenChanges;
        // One encoder option per GPU, in the order shown.
        std::function<std::vector<EncoderOption>()> detectEncoders;
        // Whether HEVC is encoded in hardware behind this encoder option (its encoder opens and
        // encodes a test picture, off the main thread). Unset: never.
        std::function<Task<bool>(const EncoderOption&)> hardwareEncodesHEVC;
        // The processor's name.
        std::function<std::string()> cpuBrandString;
        // The id of the main display, for a display item without one.
        std::function<std::optional<std::uint32_t>()> mainDisplayID;
    };

    // The importable media, by lower-case file extension.
    static const std::set<std::string>& supportedImageExtensions();
    static const std::set<std::string>& supportedVideoExtensions();
    // The file dialog's filters, in order ("Images (*.png *.jpg ...)", "Videos (...)").
    static const std::vector<std::string>& supportedContentTypes();

    static constexpr const char* noDeviceMessage =
        "未检测到外部设备。请先使用 USB 数据线连接 iPad (需打开 Yoxel Verdo) 或 Android 手机。";
    static constexpr const char* pipelineStartFailedPrefix = "启动本地编码推流管线失败: ";
    static constexpr const char* devicesDisconnectedMessage = "目标设备已断开连接，推流已自动停止。";

    // Builds the view model and starts the first source scan (on the main thread). The
    // preferences and the device hub are required (std::invalid_argument otherwise).
    static std::shared_ptr<StreamControlViewModel> create(Dependencies dependencies,
                                                          const std::shared_ptr<PreviewViewModel>& previewViewModel);
    StreamControlViewModel(Passkey, Dependencies dependencies);
    ~StreamControlViewModel();
    StreamControlViewModel(const StreamControlViewModel&) = delete;
    StreamControlViewModel& operator=(const StreamControlViewModel&) = delete;

    // ---- Properties (read them with get(), subscribe to follow them) ----

    const Published<std::vector<ResolutionOption>>& availableResolutions() const { return availableResolutions_; }
    const Published<ResolutionOption>& selectedResolution() const { return selectedResolution_; }
    const Published<VideoCodecFormat>& selectedVideoCodec() const { return selectedVideoCodec_; }
    const Published<double>& targetBitrateMbps() const { return targetBitrateMbps_; }
    const Published<double>& jpegQuality() const { return jpegQuality_; }
    const Published<FrameRateOption>& selectedFPS() const { return selectedFPS_; }
    const Published<std::vector<FrameRateOption>>& availableFPSOptions() const { return availableFPSOptions_; }
    const Published<bool>& is120HzSupportedByHost() const { return is120HzSupportedByHost_; }
    const Published<std::vector<EncoderOption>>& availableEncoders() const { return availableEncoders_; }
    const Published<std::optional<EncoderOption>>& selectedEncoder() const { return selectedEncoder_; }
    const Published<bool>& isIntelPlatform() const { return isIntelPlatform_; }
    const Published<std::string>& cpuBrandName() const { return cpuBrandName_; }
    const Published<bool>& isCheckingConnection() const { return isCheckingConnection_; }
    const Published<bool>& isSending() const { return isSending_; }
    const Published<bool>& isMuted() const { return isMuted_; }
    const Published<std::optional<std::string>>& errorMessage() const { return errorMessage_; }
    // The device the error message is about (a start to it failed), if it is about one: set
    // with the message, before it is published.
    const std::optional<std::string>& errorDeviceID() const { return errorDeviceID_; }
    const Published<SourceCategory>& selectedCategory() const { return selectedCategory_; }
    const Published<std::vector<DisplaySourceItem>>& availableDisplays() const { return availableDisplays_; }
    const Published<std::vector<DisplaySourceItem>>& availableWindows() const { return availableWindows_; }
    const Published<std::vector<DisplaySourceItem>>& availableMediaSources() const { return availableMediaSources_; }
    const Published<std::optional<DisplaySourceItem>>& selectedSource() const { return selectedSource_; }
    const Published<bool>& isScanningSources() const { return isScanningSources_; }
    const Published<bool>& isVideoPlaying() const { return isVideoPlaying_; }
    const Published<double>& videoCurrentTime() const { return videoCurrentTime_; }
    const Published<double>& videoDuration() const { return videoDuration_; }
    const Published<std::set<std::string>>& connectingDeviceIDs() const { return connectingDeviceIDs_; }
    // The encoder that made the last H.264/HEVC frames ("h264_vaapi", "libx265", ...), or the
    // JPEG encoder's name while JPEG is selected; and whether it runs on a GPU.
    const Published<std::string>& activeEncoderName() const { return activeEncoderName_; }
    const Published<bool>& isActiveEncoderHardware() const { return isActiveEncoderHardware_; }
    // Sent when the device list changed although no property of the view model did.
    const Subject<std::monostate>& objectWillChange() const { return objectWillChange_; }
    // Sent by importMedia(): the screen shows its file dialog and calls importMediaURL().
    const Subject<std::monostate>& mediaImportRequested() const { return mediaImportRequested_; }

    const std::shared_ptr<StreamPipelineCoordinator>& pipeline() const { return pipeline_; }
    const std::shared_ptr<DeviceHubManager>& deviceHub() const { return deviceHub_; }
    std::shared_ptr<PreviewViewModel> previewViewModel() const { return previewViewModel_.lock(); }
    void setPreviewViewModel(const std::shared_ptr<PreviewViewModel>& model);

    // ---- Encoding settings ----

    // Each writes its preference and reaches the pipeline, also for the value already held.
    void setSelectedResolution(ResolutionOption value);
    void setSelectedFPS(FrameRateOption value);
    void setSelectedVideoCodec(VideoCodecFormat value);
    void setTargetBitrateMbps(double value);
    void setJpegQuality(double value);
    // Absent changes nothing beyond the property.
    void setSelectedEncoder(std::optional<EncoderOption> value);
    void selectEncoder(const EncoderOption& encoder);
    // Recomputes the frame-rate list from the screens; 60 FPS replaces a rate no longer offered.
    void detectHostFrameRateCapabilities();
    // Rebuilds the resolution menu from the device list.
    void updateAvailableResolutions(const std::vector<ConnectedDeviceItem>& devices);
    // Device sizes first (first device of each size), then the presets of other sizes.
    static std::vector<ResolutionOption> buildResolutionOptions(const std::vector<ConnectedDeviceItem>& devices);

    // ---- Transmission ----

    // A write of `isSending`: false queues the full stop; true stops and then runs the global
    // start, so the flag comes back true only when that start succeeds.
    void setIsSending(bool value);
    void setIsMuted(bool value);
    // The device card's banner clears it.
    void setErrorMessage(std::optional<std::string> value, std::optional<std::string> deviceID = std::nullopt);
    void toggleTransmission();
    void toggleSending();
    void startTransmission();
    void stopTransmission();
    void toggleTransmission(const ConnectedDeviceItem& device);
    void startTransmission(const ConnectedDeviceItem& device);
    void stopTransmission(const ConnectedDeviceItem& device);
    static std::string formatConnectionError(const Error& error, const ConnectedDeviceItem& device);

    // ---- Device events ----

    std::optional<DisplaySourceItem> findAssignedSource(const std::string& deviceID) const;

    // ---- Sources and media library ----

    struct RestoredMediaLibrary {
        // Saved entries whose file exists, in stored order.
        std::vector<DisplaySourceItem> available;
        // Saved entries whose file is missing now (an unmounted disk, say); kept in the stored
        // library so that they come back with their file.
        std::vector<SavedMediaItem> missing;
    };

    void setSelectedCategory(SourceCategory value);
    void setAvailableMediaSources(std::vector<DisplaySourceItem> value);
    void setSelectedSource(std::optional<DisplaySourceItem> value);
    void loadSources();
    void refreshSources();
    void selectSource(const DisplaySourceItem& item);
    std::optional<StreamSourceDescriptor> findDescriptor(const DisplaySourceItem& item) const;
    void restoreInitialSelectedSource();
    void importMedia();
    // Where the file dialog of importMedia() starts: the folder of the newest import still in
    // the library; none when the library holds no file.
    std::optional<std::filesystem::path> lastImportFolder() const;
    void importImage();
    void importVideo();
    // `location` is a local file-system path or a "file:" URL. Anything but a regular local
    // file (a remote URL, a folder, a pipe, a device) is refused with an error message.
    void importMediaURL(const std::string& location);
    void removeMediaSource(const DisplaySourceItem& item);
    void rotateMediaSource(const DisplaySourceItem& item);
    void persistMediaLibrary();
    static RestoredMediaLibrary restoreSavedMediaSources(const std::vector<SavedMediaItem>& saved);
    // A small picture of the file, at card size; empty when none can be made. Decodes on the
    // calling thread: the view model itself makes thumbnails on a worker.
    static VideoFrame generateThumbnail(const std::string& path, bool isVideo);
    // Media pictures asked for and not yet in the list (what the thumbnail queue holds).
    std::size_t thumbnailsInFlight() const { return thumbnailsInFlight_.size(); }

    // ---- Media playback ----

    void toggleVideoPlayPause();
    void seekVideoBy(double offsetSeconds);
    void seekVideoTo(double seconds);

private:
    // What the transmit handler reads on the encoding threads; shared with the handler so that
    // the handler never holds the view model itself.
    struct TransmitState {
        // Cleared when the view model goes: frames are dropped from then on.
        std::atomic<bool> alive{true};
        std::atomic<bool> isSending{false};
        mutable std::mutex sourceMutex;
        std::shared_ptr<const std::optional<std::string>> selectedSourceID =
            std::make_shared<const std::optional<std::string>>();
        std::shared_ptr<DeviceHubManager> hub;
        // Turns the links' wish for a key frame into few enough requests to the encoder; made
        // with the pipeline, before any frame can come.
        std::unique_ptr<KeyFrameRequestGate> keyFrameGate;

        std::shared_ptr<const std::optional<std::string>> sourceID() const {
            std::lock_guard lock(sourceMutex);
            return selectedSourceID;
        }
        void setSourceID(std::optional<std::string> id) {
            auto value = std::make_shared<const std::optional<std::string>>(std::move(id));
            std::lock_guard lock(sourceMutex);
            selectedSourceID = std::move(value);
        }
    };

    void construct(const std::shared_ptr<PreviewViewModel>& previewViewModel);
    // Without a stored codec, H.264 where HEVC would be encoded on the processor (not stored):
    // decided before the pipeline is built when no GPU encoder is there, else by a probe of the
    // GPU's encoder that answers later, unless a codec was chosen meanwhile.
    bool firstRunCodecOpen() const;
    void chooseFirstRunCodec();
    void probeFirstRunCodec();
    static Task<void> awaitFirstRunCodecProbe(std::weak_ptr<StreamControlViewModel> weak, Task<bool> probe);
    void useProcessorFirstRunCodec();
    // The published codec to the pipeline and the encoder card.
    void handOverVideoCodec(VideoCodecFormat value);
    void setupPipelineCallbacks();
    // Hands the preview surface's size to the pipeline, now and whenever it changes.
    void followPreviewSurface();
    void setupPreferenceObservers();
    // What another running copy stores for a setting shown here is taken as the user's own
    // choice of it would be (shown, handed to the pipeline) but not stored again. This copy's
    // own assignments come back through the same notices and find the value already shown.
    void followOtherCopy();
    void takeStoredResolution(const ResolutionOption& value);
    void takeStoredFrameRate(FrameRateOption value);
    void takeStoredVideoCodec(VideoCodecFormat value);
    void takeStoredBitrate(double value);
    void takeStoredJpegQuality(double value);
    void takeStoredEncoderID(const std::string& id);
    // The list is loaded again (the pictures of items still listed kept); a selected item that
    // is gone is handed over as a removal here would. Every edit of the library first takes
    // the stored list, which may be ahead of the notices.
    void takeStoredMediaLibrary(const std::vector<SavedMediaItem>& saved);
    void setupScreenChangeObserver();
    void setupMultiDeviceCallbacks();

    // Pipeline callbacks (main thread, but for onError's arrival).
    void handleRenderFrame(StreamRenderFrame frame);
    void handleVideoProgress(double currentTime, double duration, bool isPlaying);
    void handlePipelineError(const Error& error);
    // On a metrics tick (at most once a second): the encoder at work, or the one expected.
    void refreshActiveEncoder();
    // The encoder the chosen codec will use, without waiting for the encoder.
    void publishExpectedEncoder();
    // Publishes the name and whether it runs on a GPU, each only when it changed.
    void publishActiveEncoder(std::string name);

    // Device events (main thread).
    void handleTouch(const TouchInputEvent& event);
    void handleControlCommand(const std::string& deviceID, std::uint8_t command, std::uint8_t param);
    void handleCapabilities(const std::string& deviceID, const Bytes& capabilities);
    void handleDeviceList(const std::vector<ConnectedDeviceItem>& devices);

    // The view model's own write of `isSending`: no change reaction.
    void writeIsSendingInternally(bool value);
    void setIsCheckingConnection(bool value);
    void setConnectingDeviceIDs(std::set<std::string> value);
    void setAvailableDisplays(std::vector<DisplaySourceItem> value);
    void setAvailableWindows(std::vector<DisplaySourceItem> value);
    void setIsScanningSources(bool value);

    // Resolution and frame rate to the pipeline, the newest values winning.
    void handleResolutionChange();
    void handleFPSChange();
    static Task<void> runResolutionUpdate(std::shared_ptr<StreamControlViewModel> self, std::uint64_t generation);

    // Tasks of the transmission and source operations; each resumes on the main queue after
    // every wait.
    // A start carries the transmission generation of the moment it was asked for; a full stop
    // counts it up, and a start that finds it moved on has lost to that stop. A device's start
    // also carries that device's stop count, so a stop of that one device wins the same way.
    static Task<void> runGlobalStart(std::shared_ptr<StreamControlViewModel> self, std::uint64_t generation);
    static Task<void> runFullStop(std::shared_ptr<StreamControlViewModel> self);
    static Task<void> runDeviceStart(std::shared_ptr<StreamControlViewModel> self, ConnectedDeviceItem device,
                                     std::uint64_t generation, std::uint64_t deviceStops);
    static Task<void> runDeviceStop(std::shared_ptr<StreamControlViewModel> self, ConnectedDeviceItem device);
    // Points the pipeline at the selection and starts its transmission; the failure, if any.
    static Task<std::optional<Error>> startPipeline(std::shared_ptr<StreamControlViewModel> self);
    // Another device streams or is still connecting.
    bool transmissionStillWanted(const std::string& exceptDeviceID) const;
    void stopPipelineUnlessWanted(const std::string& exceptDeviceID);
    void undoOvertakenPipelineStart();
    static Task<void> runSourceScan(std::shared_ptr<StreamControlViewModel> self, std::uint64_t scan);
    // Source selection and media library helpers.
    void handleSelectionFailure(const DisplaySourceItem& item, const Error& error, std::uint64_t generation);
    // The selected media item left the library: the first remaining item, else the first display.
    void selectAfterRemoval(const std::vector<DisplaySourceItem>& library);
    // The selected item's new rotation to the stream.
    void turnSelected(const DisplaySourceItem& updated);
    // The main display (else the first), unless it failed or none is listed.
    std::optional<DisplaySourceItem> mainDisplayFallback() const;
    // Asks for the pictures of the items that have none on their way yet.
    void requestThumbnails(const std::vector<DisplaySourceItem>& items);
    // Puts every picture finished since the last call into the list, in one update.
    void applyFinishedThumbnails();
    static Task<void> runSourceSelection(std::shared_ptr<StreamControlViewModel> self, DisplaySourceItem item,
                                         std::uint64_t generation);

    // 1-32: the stored state, in the order the screens and the shell know it.
    const std::shared_ptr<AppPreferencesManager> prefs_;
    Published<std::vector<ResolutionOption>> availableResolutions_;
    Published<ResolutionOption> selectedResolution_;
    Published<VideoCodecFormat> selectedVideoCodec_;
    Published<double> targetBitrateMbps_;
    Published<double> jpegQuality_;
    Published<FrameRateOption> selectedFPS_;
    Published<std::vector<FrameRateOption>> availableFPSOptions_;
    Published<bool> is120HzSupportedByHost_;
    Published<std::vector<EncoderOption>> availableEncoders_;
    Published<std::optional<EncoderOption>> selectedEncoder_;
    Published<bool> isIntelPlatform_{true};
    Published<std::string> cpuBrandName_;
    Published<bool> isCheckingConnection_{false};
    bool isInternalStateUpdate_ = false;
    Published<bool> isSending_{false};
    Published<bool> isMuted_{false};
    std::optional<std::string> errorDeviceID_;
    Published<std::optional<std::string>> errorMessage_;
    Published<SourceCategory> selectedCategory_;
    Published<std::vector<DisplaySourceItem>> availableDisplays_;
    Published<std::vector<DisplaySourceItem>> availableWindows_;
    Published<std::vector<DisplaySourceItem>> availableMediaSources_;
    Published<std::optional<DisplaySourceItem>> selectedSource_;
    Published<bool> isScanningSources_{false};
    std::shared_ptr<StreamPipelineCoordinator> pipeline_;
    const std::shared_ptr<DeviceHubManager> deviceHub_;
    std::weak_ptr<PreviewViewModel> previewViewModel_;
    std::vector<Subscription> cancellables_;
    Published<bool> isVideoPlaying_{true};
    Published<double> videoCurrentTime_{0};
    Published<double> videoDuration_{0};
    Published<std::set<std::string>> connectingDeviceIDs_;

    Published<std::string> activeEncoderName_;
    Published<bool> isActiveEncoderHardware_{false};
    Subject<std::monostate> objectWillChange_;
    Subject<std::monostate> mediaImportRequested_;

    const Dependencies deps_;
    const std::shared_ptr<TransmitState> transmit_;
    Subscription screenChangeSubscription_;
    Subscription previewSurfaceSubscription_;
    // Saved library entries whose file was missing when it was loaded; written back with the library.
    std::vector<SavedMediaItem> unavailableSavedMedia_;
    // The stored library as this model last loaded or wrote it: another list in the preferences
    // is another copy's.
    std::vector<SavedMediaItem> knownSavedMedia_;
    // Library items the store refused (the settings would grow too large): listed for this
    // session only, never stored.
    std::vector<DisplaySourceItem> sessionOnlyMedia_;
    // The frame rate shown is these screens' fallback, not the stored choice.
    bool frameRateIsFallback_ = false;
    // A newer resolution or frame-rate request supersedes an older one that has not run yet.
    std::uint64_t resolutionGeneration_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastEncoderRefresh_;
    // The encoder of the last H.264/HEVC session seen ("libx265", "hevc_vaapi", ...).
    std::string lastVideoEncoderName_;
    // A newer selection supersedes an older one whose pipeline switch has not started yet.
    std::uint64_t selectionGeneration_ = 0;
    // The source the pipeline last took; a failed selection falls back to it. Sources that
    // failed are not picked again by a scan until a selection succeeds.
    std::optional<DisplaySourceItem> runningSource_;
    std::set<std::string> failedSourceIDs_;
    // The source last handed to the pipeline (or on its way there).
    std::optional<std::string> requestedSourceID_;
    // Scans: the newest one asked for, the newest whose lists are shown, and how many run.
    std::uint64_t scanGeneration_ = 0;
    std::uint64_t appliedScanGeneration_ = 0;
    int runningScans_ = 0;
    // Makes the media cards' pictures off the main thread.
    std::shared_ptr<MediaThumbnailer> thumbnailer_;
    // Pictures asked for and not yet back, by item id, with the file asked for. However many
    // lists name an item meanwhile (the other copy's writes), its picture is made once: the
    // thumbnail queue holds at most one job per library item.
    std::map<std::string, std::string> thumbnailsInFlight_;
    // Pictures made and not yet in the list. The main thread takes them all in one turn and
    // one list update, however fast they come, so the main queue holds at most one such turn.
    struct FinishedThumbnails {
        struct Picture {
            std::string id;
            std::string path;
            VideoFrame thumbnail;
        };
        std::mutex mutex;
        std::vector<Picture> pictures;
        bool turnPosted = false;
    };
    const std::shared_ptr<FinishedThumbnails> finishedThumbnails_ = std::make_shared<FinishedThumbnails>();
    // Counted up by every full stop (see runGlobalStart).
    std::uint64_t transmissionGeneration_ = 0;
    // Counted up by every stop of one device, by device id (see runDeviceStart).
    std::map<std::string, std::uint64_t> deviceStops_;
    // Pipeline starts waiting for the pipeline.
    int pipelineStartsInFlight_ = 0;
    // A device-list turn is queued on the main queue; later lists join it.
    bool deviceListPending_ = false;
};

}  // namespace ulvano
