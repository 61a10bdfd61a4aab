#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

#include "Features/StreamControl/ViewModels/IdKeyedListModel.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
#include "Platform/Observable/Subscription.h"

namespace ulvano {

// The QML face of StreamControlViewModel: properties with change signals, operations and
// id-keyed lists. It only forwards and converts; every decision is the view model's. Lives on
// the GUI thread, where the view model's properties change.
//
// List roles:
//   resolutions:  optionId, name, width, height, isDeviceSpecific, deviceIcon, rawValue
//   frameRates:   optionId ("30"), value (30), title ("30 FPS")
//   encoders:     encoderId, name, badge, isHardware, iconName
//   displays, windows, mediaSources:
//                 sourceId, name, subtitle, isPrimary, resolution, isDisplay, iconName, isVideo,
//                 rotationAngle, hasThumbnail, thumbnailUrl ("image://sourcethumbnails/<id>/<n>")
//   devices:      deviceId, name, modelName, platform (raw text), platformIcon, state (raw text:
//                 "Ready", "Streaming", "Disconnected"), isStreaming, isOffline, hasTouchSupport,
//                 assignedSourceId ("" when it follows the selection), nativeWidth, nativeHeight
//                 (0 when unknown), isPlaceholder, isConnecting
class StreamControlViewModelObject final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(StreamControlViewModel)
    QML_UNCREATABLE("Made by the application")

    // Encoding settings.
    Q_PROPERTY(ulvano::IdKeyedListModel* resolutions READ resolutions CONSTANT)
    Q_PROPERTY(QString selectedResolutionId READ selectedResolutionId NOTIFY selectedResolutionChanged)
    Q_PROPERTY(QString selectedResolutionName READ selectedResolutionName NOTIFY selectedResolutionChanged)
    Q_PROPERTY(QString selectedResolutionText READ selectedResolutionText NOTIFY selectedResolutionChanged)
    Q_PROPERTY(int selectedResolutionWidth READ selectedResolutionWidth NOTIFY selectedResolutionChanged)
    Q_PROPERTY(int selectedResolutionHeight READ selectedResolutionHeight NOTIFY selectedResolutionChanged)
    // The row of the selected size in `resolutions` (same width and height), -1 when not listed.
    Q_PROPERTY(int selectedResolutionIndex READ selectedResolutionIndex NOTIFY selectedResolutionChanged)
    Q_PROPERTY(QStringList videoCodecs READ videoCodecs CONSTANT)
    // "High" (HEVC), "Compat" (H.264) or "JPEG".
    Q_PROPERTY(QString selectedVideoCodec READ selectedVideoCodec WRITE setSelectedVideoCodec NOTIFY
                   selectedVideoCodecChanged)
    Q_PROPERTY(int selectedVideoCodecIndex READ selectedVideoCodecIndex WRITE setSelectedVideoCodecIndex NOTIFY
                   selectedVideoCodecChanged)
    Q_PROPERTY(double targetBitrateMbps READ targetBitrateMbps WRITE setTargetBitrateMbps NOTIFY
                   targetBitrateMbpsChanged)
    Q_PROPERTY(double jpegQuality READ jpegQuality WRITE setJpegQuality NOTIFY jpegQualityChanged)
    Q_PROPERTY(ulvano::IdKeyedListModel* frameRates READ frameRates CONSTANT)
    // 30, 60 or 120.
    Q_PROPERTY(int selectedFPS READ selectedFPS WRITE setSelectedFPS NOTIFY selectedFPSChanged)
    Q_PROPERTY(int selectedFPSIndex READ selectedFPSIndex NOTIFY selectedFPSChanged)
    Q_PROPERTY(bool is120HzSupportedByHost READ is120HzSupportedByHost NOTIFY is120HzSupportedByHostChanged)
    Q_PROPERTY(ulvano::IdKeyedListModel* encoders READ encoders CONSTANT)
    Q_PROPERTY(bool hasSelectedEncoder READ hasSelectedEncoder NOTIFY selectedEncoderChanged)
    Q_PROPERTY(QString selectedEncoderId READ selectedEncoderId NOTIFY selectedEncoderChanged)
    Q_PROPERTY(QString selectedEncoderName READ selectedEncoderName NOTIFY selectedEncoderChanged)
    Q_PROPERTY(bool isIntelPlatform READ isIntelPlatform NOTIFY isIntelPlatformChanged)
    Q_PROPERTY(QString cpuBrandName READ cpuBrandName NOTIFY cpuBrandNameChanged)
    Q_PROPERTY(QString activeEncoderName READ activeEncoderName NOTIFY activeEncoderChanged)
    Q_PROPERTY(bool isActiveEncoderHardware READ isActiveEncoderHardware NOTIFY activeEncoderChanged)

    // Transmission. `isSending` is read-only here: it changes through the operations.
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(bool isCheckingConnection READ isCheckingConnection NOTIFY isCheckingConnectionChanged)
    Q_PROPERTY(bool isMuted READ isMuted WRITE setIsMuted NOTIFY isMutedChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    // The device the error is about; empty when it is about none.
    Q_PROPERTY(QString errorDeviceId READ errorDeviceId NOTIFY errorMessageChanged)
    Q_PROPERTY(QStringList connectingDeviceIds READ connectingDeviceIds NOTIFY connectingDeviceIdsChanged)

    // Devices (the hub's list, republished every few seconds; rows change in place).
    Q_PROPERTY(ulvano::IdKeyedListModel* devices READ devices CONSTANT)
    Q_PROPERTY(bool isScanningDevices READ isScanningDevices NOTIFY isScanningDevicesChanged)

    // Sources and media library.
    Q_PROPERTY(QStringList sourceCategories READ sourceCategories CONSTANT)
    // 0 displays, 1 windows, 2 media.
    Q_PROPERTY(int selectedCategory READ selectedCategory WRITE setSelectedCategory NOTIFY selectedCategoryChanged)
    Q_PROPERTY(ulvano::IdKeyedListModel* displays READ displays CONSTANT)
    Q_PROPERTY(ulvano::IdKeyedListModel* windows READ windows CONSTANT)
    Q_PROPERTY(ulvano::IdKeyedListModel* mediaSources READ mediaSources CONSTANT)
    Q_PROPERTY(bool hasSelectedSource READ hasSelectedSource NOTIFY selectedSourceChanged)
    Q_PROPERTY(QString selectedSourceId READ selectedSourceId NOTIFY selectedSourceChanged)
    Q_PROPERTY(QString selectedSourceName READ selectedSourceName NOTIFY selectedSourceChanged)
    Q_PROPERTY(QString selectedSourceSubtitle READ selectedSourceSubtitle NOTIFY selectedSourceChanged)
    Q_PROPERTY(QString selectedSourceIconName READ selectedSourceIconName NOTIFY selectedSourceChanged)
    Q_PROPERTY(bool isSelectedSourceVideo READ isSelectedSourceVideo NOTIFY selectedSourceChanged)
    Q_PROPERTY(bool isSelectedSourceMedia READ isSelectedSourceMedia NOTIFY selectedSourceChanged)
    Q_PROPERTY(bool isScanningSources READ isScanningSources NOTIFY isScanningSourcesChanged)
    // Name filters for the file dialog of importMedia(); each pattern matches its extension in
    // any letter case ("*.[pP][nN][gG]"), as files from cameras and other systems are often named.
    Q_PROPERTY(QStringList mediaFileFilters READ mediaFileFilters CONSTANT)

    // Media playback.
    Q_PROPERTY(bool isVideoPlaying READ isVideoPlaying NOTIFY isVideoPlayingChanged)
    Q_PROPERTY(double videoCurrentTime READ videoCurrentTime NOTIFY videoCurrentTimeChanged)
    Q_PROPERTY(double videoDuration READ videoDuration NOTIFY videoDurationChanged)

public:
    explicit StreamControlViewModelObject(std::shared_ptr<StreamControlViewModel> model, QObject* parent = nullptr);
    ~StreamControlViewModelObject() override;

    const std::shared_ptr<StreamControlViewModel>& model() const { return model_; }

    IdKeyedListModel* resolutions() const { return resolutions_; }
    QString selectedResolutionId() const;
    QString selectedResolutionName() const;
    QString selectedResolutionText() const;
    int selectedResolutionWidth() const;
    int selectedResolutionHeight() const;
    int selectedResolutionIndex() const;
    QStringList videoCodecs() const;
    QString selectedVideoCodec() const;
    void setSelectedVideoCodec(const QString& codec);
    int selectedVideoCodecIndex() const;
    void setSelectedVideoCodecIndex(int index);
    double targetBitrateMbps() const;
    void setTargetBitrateMbps(double value);
    double jpegQuality() const;
    void setJpegQuality(double value);
    IdKeyedListModel* frameRates() const { return frameRates_; }
    int selectedFPS() const;
    void setSelectedFPS(int fps);
    int selectedFPSIndex() const;
    bool is120HzSupportedByHost() const;
    IdKeyedListModel* encoders() const { return encoders_; }
    bool hasSelectedEncoder() const;
    QString selectedEncoderId() const;
    QString selectedEncoderName() const;
    bool isIntelPlatform() const;
    QString cpuBrandName() const;
    QString activeEncoderName() const;
    bool isActiveEncoderHardware() const;

    bool isSending() const;
    bool isCheckingConnection() const;
    bool isMuted() const;
    void setIsMuted(bool value);
    bool hasErrorMessage() const;
    QString errorMessage() const;
    QString errorDeviceId() const;
    QStringList connectingDeviceIds() const;

    IdKeyedListModel* devices() const { return devices_; }
    bool isScanningDevices() const;

    QStringList sourceCategories() const;
    int selectedCategory() const;
    void setSelectedCategory(int category);
    IdKeyedListModel* displays() const { return displays_; }
    IdKeyedListModel* windows() const { return windows_; }
    IdKeyedListModel* mediaSources() const { return mediaSources_; }
    bool hasSelectedSource() const;
    QString selectedSourceId() const;
    QString selectedSourceName() const;
    QString selectedSourceSubtitle() const;
    QString selectedSourceIconName() const;
    bool isSelectedSourceVideo() const;
    bool isSelectedSourceMedia() const;
    bool isScanningSources() const;
    QStringList mediaFileFilters() const;

    bool isVideoPlaying() const;
    double videoCurrentTime() const;
    double videoDuration() const;

    // Encoding settings: each selection goes through the view model's change reaction, also
    // when it repeats the current value. Unknown ids change nothing.
    Q_INVOKABLE void selectResolution(const QString& optionId);
    Q_INVOKABLE void selectResolutionAt(int row);
    Q_INVOKABLE void selectFrameRateAt(int row);
    Q_INVOKABLE void selectEncoder(const QString& encoderId);

    // Transmission.
    Q_INVOKABLE void toggleTransmission();
    Q_INVOKABLE void toggleSending();
    Q_INVOKABLE void startTransmission();
    Q_INVOKABLE void stopTransmission();
    Q_INVOKABLE void toggleDeviceTransmission(const QString& deviceId);
    Q_INVOKABLE void startDeviceTransmission(const QString& deviceId);
    Q_INVOKABLE void stopDeviceTransmission(const QString& deviceId);
    Q_INVOKABLE bool isDeviceConnecting(const QString& deviceId) const;
    Q_INVOKABLE void dismissError();

    // Devices: an empty source id routes the device back to the selected source.
    Q_INVOKABLE void refreshDevices();
    Q_INVOKABLE void assignSource(const QString& deviceId, const QString& sourceId);

    // Sources and media library.
    Q_INVOKABLE void loadSources();
    Q_INVOKABLE void refreshSources();
    Q_INVOKABLE void selectSource(const QString& sourceId);
    Q_INVOKABLE void importMedia();
    Q_INVOKABLE void importImage();
    Q_INVOKABLE void importVideo();
    // The folder the import dialog starts in (the last import's); empty when there is none.
    Q_INVOKABLE QUrl lastImportFolder() const;
    // A local file URL (a dialog's choice or a drop); anything else is ignored.
    Q_INVOKABLE void importMediaUrl(const QUrl& url);
    // Of dropped URLs, the first that names a local file, whatever kind of file it is: the import
    // then refuses a folder or a pipe with the same alert as a file chosen in the dialog. An empty
    // URL when none does (a web address is not a drop of a file).
    Q_INVOKABLE QUrl firstLocalFile(const QList<QUrl>& urls) const;
    Q_INVOKABLE void removeMediaSource(const QString& sourceId);
    Q_INVOKABLE void rotateMediaSource(const QString& sourceId);
    // The name of a source in any list, for a device row's route; empty when none has the id.
    Q_INVOKABLE QString sourceName(const QString& sourceId) const;

    // Media playback.
    Q_INVOKABLE void toggleVideoPlayPause();
    Q_INVOKABLE void seekVideoBy(double offsetSeconds);
    Q_INVOKABLE void seekVideoTo(double seconds);

signals:
    void selectedResolutionChanged();
    void selectedVideoCodecChanged();
    void targetBitrateMbpsChanged();
    void jpegQualityChanged();
    void selectedFPSChanged();
    void is120HzSupportedByHostChanged();
    void selectedEncoderChanged();
    void isIntelPlatformChanged();
    void cpuBrandNameChanged();
    void activeEncoderChanged();
    void isSendingChanged();
    void isCheckingConnectionChanged();
    void isMutedChanged();
    void errorMessageChanged();
    void connectingDeviceIdsChanged();
    void isScanningDevicesChanged();
    void selectedCategoryChanged();
    void selectedSourceChanged();
    void isScanningSourcesChanged();
    void isVideoPlayingChanged();
    void videoCurrentTimeChanged();
    void videoDurationChanged();
    // The screen shows its file dialog (filters: mediaFileFilters) and calls importMediaUrl().
    void mediaImportRequested();

private:
    std::optional<DisplaySourceItem> findSource(const QString& sourceId) const;
    std::optional<ConnectedDeviceItem> findDevice(const QString& deviceId) const;
    void updateResolutionRows();
    void updateFrameRateRows();
    void updateEncoderRows();
    void updateSourceRows(IdKeyedListModel* list, const std::vector<DisplaySourceItem>& items);
    void updateDeviceRows();

    const std::shared_ptr<StreamControlViewModel> model_;
    IdKeyedListModel* resolutions_;
    IdKeyedListModel* frameRates_;
    IdKeyedListModel* encoders_;
    IdKeyedListModel* devices_;
    IdKeyedListModel* displays_;
    IdKeyedListModel* windows_;
    IdKeyedListModel* mediaSources_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace ulvano
