/*
 * Presents the stream control model to a Qt user interface, translating its standard C++ values
 * into Qt types and its published changes into signals and list rows. Changes travel one way: a
 * setter or command goes to the model, the model publishes, and the subscriptions made in the
 * constructor then rebuild rows or emit a signal. Getters read the model at the time of the call,
 * apart from some index getters, which search the list rows and so depend on those being rebuilt
 * first. Commands that take an id look it up in the current lists and do nothing when it is gone.
 */
#include "Features/StreamControl/ViewModels/StreamControlViewModelObject.h"

#include <algorithm>

#include <QRegularExpression>

#include "Features/StreamControl/ViewModels/MediaImport.h"
#include "Features/StreamControl/ViewModels/SourceSelection.h"

namespace ulvano {

namespace {

// "Images (*.png *.jpg)" -> "Images (*.[pP][nN][gG] *.[jJ][pP][gG])": file dialogs match name
// patterns case-sensitively on Linux, and "PHOTO.JPG" is as much a picture as "photo.jpg".
QString anyCasePatterns(const QString& filter) {
    // Matches "*." followed by letters and digits, with the extension as capture 1. A second dot
    // ends the match, so "*.tar.gz" becomes "*.[tT][aA][rR].gz".
    static const QRegularExpression pattern(QStringLiteral(R"(\*\.([A-Za-z0-9]+))"));
    QString result;
    qsizetype last = 0;
    for (auto it = pattern.globalMatch(filter); it.hasNext();) {
        const auto match = it.next();
        // Copies the text between two matches unchanged. In "Images (*.png *.jpg)" the first match
        // starts at 8, so "Images (" is copied and last becomes 13; the second starts at 14, so
        // the single space between them is copied.
        result += filter.mid(last, match.capturedStart() - last);
        result += QStringLiteral("*.");
        for (const QChar ch : match.captured(1)) {
            // Digits have no case and stay as they are: "*.mp4" becomes "*.[mM][pP]4".
            if (ch.isLetter()) {
                result += QLatin1Char('[') + ch.toLower() + ch.toUpper() + QLatin1Char(']');
            } else {
                result += ch;
            }
        }
        last = match.capturedEnd();
    }
    // Adds what follows the last match. Without a match, last is still 0 and the filter comes back
    // whole, as with "All files (*)".
    return result + filter.mid(last);
}

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The position in this array is the category number used by selectedCategory() and
// setSelectedCategory(), and also the order of the names in sourceCategories(). Reordering it
// changes all three together.
constexpr std::array<SourceCategory, 3> kCategories{SourceCategory::display, SourceCategory::window,
                                                    SourceCategory::media};

// Role names and row values are matched by position, so this order must be the order of the values
// in updateResolutionRows(). The same holds for the other role lists below and their update
// methods.
const QVector<QByteArray>& resolutionRoles() {
    static const QVector<QByteArray> roles{"optionId", "name",       "width",   "height",
                                           "isDeviceSpecific", "deviceIcon", "rawValue"};
    return roles;
}
const QVector<QByteArray>& frameRateRoles() {
    static const QVector<QByteArray> roles{"optionId", "value", "title"};
    return roles;
}
const QVector<QByteArray>& encoderRoles() {
    static const QVector<QByteArray> roles{"encoderId", "name", "badge", "isHardware", "iconName"};
    return roles;
}
// Shared by the display, window and media lists, which updateSourceRows() fills with the same
// columns.
const QVector<QByteArray>& sourceRoles() {
    static const QVector<QByteArray> roles{"sourceId",  "name",          "subtitle", "isPrimary",
                                           "resolution", "isDisplay",    "iconName", "isVideo",
                                           "rotationAngle", "hasThumbnail", "thumbnailUrl"};
    return roles;
}
// Several neighbouring columns are booleans, so a swapped pair here would still compile and show
// the wrong state under each name.
const QVector<QByteArray>& deviceRoles() {
    static const QVector<QByteArray> roles{"deviceId",    "name",          "modelName",   "platform",
                                           "platformIcon", "state",        "isStreaming", "isOffline",
                                           "hasTouchSupport", "assignedSourceId", "nativeWidth", "nativeHeight",
                                           "isPlaceholder", "isConnecting"};
    return roles;
}

}  // namespace

// The model must not be null, as it is dereferenced right away. The list models take this object
// as their Qt parent, which deletes them with it.
StreamControlViewModelObject::StreamControlViewModelObject(std::shared_ptr<StreamControlViewModel> model,
                                                           QObject* parent)
    : QObject(parent),
      model_(std::move(model)),
      resolutions_(new IdKeyedListModel(resolutionRoles(), this)),
      frameRates_(new IdKeyedListModel(frameRateRoles(), this)),
      encoders_(new IdKeyedListModel(encoderRoles(), this)),
      devices_(new IdKeyedListModel(deviceRoles(), this)),
      displays_(new IdKeyedListModel(sourceRoles(), this)),
      windows_(new IdKeyedListModel(sourceRoles(), this)),
      mediaSources_(new IdKeyedListModel(sourceRoles(), this)) {
    // Taken from the member, since the parameter has been moved from and is empty by now.
    StreamControlViewModel& vm = *model_;
    // The callbacks capture a bare this and so must not run after this object has gone; their
    // handles are kept in a member rather than dropped.
    auto& subs = subscriptions_;
    subs.push_back(vm.availableResolutions().subscribe([this](const auto&) {
        // A new list changes the selection only in its place in the list.
        const int before = selectedResolutionIndex();
        // The index is looked up in the rows, so the old one has to be read before this call
        // replaces them. If the selected size was at row 1 and a new option is inserted above it,
        // the index goes from 1 to 2 and the signal is sent although the selection itself is the
        // same.
        updateResolutionRows();
        if (selectedResolutionIndex() != before) emit selectedResolutionChanged();
    }));
    subs.push_back(vm.selectedResolution().subscribe([this](const auto&) { emit selectedResolutionChanged(); }));
    subs.push_back(vm.selectedVideoCodec().subscribe([this](const auto&) { emit selectedVideoCodecChanged(); }));
    subs.push_back(vm.targetBitrateMbps().subscribe([this](const auto&) { emit targetBitrateMbpsChanged(); }));
    subs.push_back(vm.jpegQuality().subscribe([this](const auto&) { emit jpegQualityChanged(); }));
    subs.push_back(vm.selectedFPS().subscribe([this](const auto&) { emit selectedFPSChanged(); }));
    subs.push_back(vm.availableFPSOptions().subscribe([this](const auto&) {
        // The rows come first, because a listener to the signal may read selectedFPSIndex(), which
        // searches them. Unlike for resolutions, the signal is sent whether or not the index has
        // moved.
        updateFrameRateRows();
        emit selectedFPSChanged();
    }));
    subs.push_back(vm.is120HzSupportedByHost().subscribe([this](const auto&) { emit is120HzSupportedByHostChanged(); }));
    subs.push_back(vm.availableEncoders().subscribe([this](const auto&) { updateEncoderRows(); }));
    subs.push_back(vm.selectedEncoder().subscribe([this](const auto&) { emit selectedEncoderChanged(); }));
    subs.push_back(vm.isIntelPlatform().subscribe([this](const auto&) { emit isIntelPlatformChanged(); }));
    subs.push_back(vm.cpuBrandName().subscribe([this](const auto&) { emit cpuBrandNameChanged(); }));
    // The name and the hardware flag of the active encoder share one signal, so a change to both
    // raises it twice, and the first time a listener may read one new and one old value.
    subs.push_back(vm.activeEncoderName().subscribe([this](const auto&) { emit activeEncoderChanged(); }));
    subs.push_back(vm.isActiveEncoderHardware().subscribe([this](const auto&) { emit activeEncoderChanged(); }));
    subs.push_back(vm.isSending().subscribe([this](const auto&) { emit isSendingChanged(); }));
    subs.push_back(vm.isCheckingConnection().subscribe([this](const auto&) { emit isCheckingConnectionChanged(); }));
    subs.push_back(vm.isMuted().subscribe([this](const auto&) { emit isMutedChanged(); }));
    subs.push_back(vm.errorMessage().subscribe([this](const auto&) { emit errorMessageChanged(); }));
    // The connecting state appears in two places, as a column of the device rows and as a list of
    // ids, and both must follow the change. The rows are replaced before the signal goes out.
    subs.push_back(vm.connectingDeviceIDs().subscribe([this](const auto&) {
        updateDeviceRows();
        emit connectingDeviceIdsChanged();
    }));
    subs.push_back(vm.deviceHub()->connectedDevices.subscribe([this](const auto&) { updateDeviceRows(); }));
    subs.push_back(vm.deviceHub()->isScanning.subscribe([this](const auto&) { emit isScanningDevicesChanged(); }));
    subs.push_back(vm.selectedCategory().subscribe([this](const auto&) { emit selectedCategoryChanged(); }));
    // The three source lists differ here just in the target list; the published items are used
    // directly instead of being read from the model again.
    subs.push_back(vm.availableDisplays().subscribe([this](const auto& items) { updateSourceRows(displays_, items); }));
    subs.push_back(vm.availableWindows().subscribe([this](const auto& items) { updateSourceRows(windows_, items); }));
    subs.push_back(vm.availableMediaSources().subscribe(
        [this](const auto& items) { updateSourceRows(mediaSources_, items); }));
    subs.push_back(vm.selectedSource().subscribe([this](const auto&) { emit selectedSourceChanged(); }));
    subs.push_back(vm.isScanningSources().subscribe([this](const auto&) { emit isScanningSourcesChanged(); }));
    subs.push_back(vm.isVideoPlaying().subscribe([this](const auto&) { emit isVideoPlayingChanged(); }));
    subs.push_back(vm.videoCurrentTime().subscribe([this](const auto&) { emit videoCurrentTimeChanged(); }));
    subs.push_back(vm.videoDuration().subscribe([this](const auto&) { emit videoDurationChanged(); }));
    // This passes on a request, not a state: there is no getter that goes with it, and the
    // published value is ignored.
    subs.push_back(vm.mediaImportRequested().subscribe([this](const auto&) { emit mediaImportRequested(); }));

    // Fills the lists from what the model already holds, so that they have rows before any later
    // change is published.
    updateResolutionRows();
    updateFrameRateRows();
    updateEncoderRows();
    updateDeviceRows();
    updateSourceRows(displays_, vm.availableDisplays().get());
    updateSourceRows(windows_, vm.availableWindows().get());
    updateSourceRows(mediaSources_, vm.availableMediaSources().get());
}

StreamControlViewModelObject::~StreamControlViewModelObject() = default;

// ---- Rows ----

void StreamControlViewModelObject::updateResolutionRows() {
    std::vector<IdKeyedListModel::Row> rows;
    for (const auto& option : model_->availableResolutions().get()) {
        // Options are one choice per size: the size is the row's key.
        rows.push_back({QString::fromStdString(option.rawValue()),
                        {QString::fromStdString(option.id()), QString::fromStdString(option.name()),
                         static_cast<int>(option.width()), static_cast<int>(option.height()),
                         option.isDeviceSpecific(), QString::fromStdString(option.deviceIcon().value_or("")),
                         QString::fromStdString(option.rawValue())}});
    }
    resolutions_->setRows(std::move(rows));
}

void StreamControlViewModelObject::updateFrameRateRows() {
    std::vector<IdKeyedListModel::Row> rows;
    for (const auto option : model_->availableFPSOptions().get()) {
        // The key is the rate in decimal digits, so a rate of 60 has the key "60".
        // selectedFPSIndex() builds its search text the same way.
        const QString key = QString::number(rawValue(option));
        rows.push_back({key, {key, static_cast<int>(rawValue(option)), text(title(option))}});
    }
    frameRates_->setRows(std::move(rows));
}

void StreamControlViewModelObject::updateEncoderRows() {
    std::vector<IdKeyedListModel::Row> rows;
    for (const auto& encoder : model_->availableEncoders().get()) {
        // The encoder's id serves as both row key and first column, and it is what selectEncoder()
        // expects back.
        const QString key = QString::fromStdString(encoder.id);
        rows.push_back({key,
                        {key, QString::fromStdString(encoder.name), QString::fromStdString(encoder.badge),
                         encoder.isHardware, QString::fromStdString(encoder.iconName)}});
    }
    encoders_->setRows(std::move(rows));
}

void StreamControlViewModelObject::updateSourceRows(IdKeyedListModel* list,
                                                    const std::vector<DisplaySourceItem>& items) {
    std::vector<IdKeyedListModel::Row> rows;
    for (const auto& item : items) {
        const QString key = QString::fromStdString(item.id());
        // A source without a thumbnail still gets its row, with hasThumbnail false and an empty
        // address.
        const bool hasThumbnail = static_cast<bool>(item.thumbnail());
        // The rotation is part of the address, so a rotated picture is fetched anew.
        const QString url = hasThumbnail ? QStringLiteral("image://sourcethumbnails/%1/%2")
                                               .arg(QString::fromUtf8(QUrl::toPercentEncoding(key)))
                                               .arg(item.rotationAngle())
                                         : QString();
        rows.push_back({key,
                        {key, QString::fromStdString(item.name()), QString::fromStdString(item.subtitle()),
                         item.isPrimary(), QString::fromStdString(item.resolution()), item.isDisplay(),
                         QString::fromStdString(item.iconName()), item.isVideo(),
                         static_cast<int>(item.rotationAngle()), hasThumbnail, url}});
    }
    list->setRows(std::move(rows));
}

void StreamControlViewModelObject::updateDeviceRows() {
    // Read once before the loop, so that all rows are judged against the same set of connecting
    // ids. This method runs when either that set or the hub's device list changes.
    const auto connecting = model_->connectingDeviceIDs().get();
    std::vector<IdKeyedListModel::Row> rows;
    for (const auto& device : model_->deviceHub()->connectedDevices.get()) {
        const QString key = QString::fromStdString(device.id());
        // Optional values are flattened for the interface: no assigned source becomes an empty
        // string and an unknown native width or height becomes 0. The hub's placeholder entry is
        // kept as a row and marked, not filtered out.
        rows.push_back({key,
                        {key, QString::fromStdString(device.name()), QString::fromStdString(device.modelName()),
                         text(rawValue(device.platform())), text(iconName(device.platform())),
                         text(rawValue(device.state())), device.state() == DeviceConnectionState::streaming,
                         device.state() == DeviceConnectionState::offline, device.hasTouchSupport(),
                         QString::fromStdString(device.assignedSourceID().value_or("")),
                         static_cast<int>(device.nativeWidth().value_or(0)),
                         static_cast<int>(device.nativeHeight().value_or(0)),
                         device.id() == DeviceHubManager::placeholderID, connecting.count(device.id()) > 0}});
    }
    devices_->setRows(std::move(rows));
}

// ---- Encoding settings ----

QString StreamControlViewModelObject::selectedResolutionId() const {
    return QString::fromStdString(model_->selectedResolution().get().id());
}
QString StreamControlViewModelObject::selectedResolutionName() const {
    return QString::fromStdString(model_->selectedResolution().get().name());
}
QString StreamControlViewModelObject::selectedResolutionText() const {
    return QString::fromStdString(model_->selectedResolution().get().rawValue());
}
int StreamControlViewModelObject::selectedResolutionWidth() const {
    return static_cast<int>(model_->selectedResolution().get().width());
}
int StreamControlViewModelObject::selectedResolutionHeight() const {
    return static_cast<int>(model_->selectedResolution().get().height());
}
int StreamControlViewModelObject::selectedResolutionIndex() const {
    // Searches by size rather than by id, so a selected option whose id is not in the list still
    // finds the row of the same size.
    return resolutions_->indexOf(QString::fromStdString(model_->selectedResolution().get().rawValue()));
}
QStringList StreamControlViewModelObject::videoCodecs() const {
    QStringList codecs;
    // The order is that of allCases(), which setSelectedVideoCodecIndex() also uses, so a position
    // in this list can be handed back as an index.
    for (const auto codec : allCases<VideoCodecFormat>()) codecs << text(rawValue(codec));
    return codecs;
}
QString StreamControlViewModelObject::selectedVideoCodec() const {
    return text(rawValue(model_->selectedVideoCodec().get()));
}
void StreamControlViewModelObject::setSelectedVideoCodec(const QString& codec) {
    // Text that names no known codec is ignored and the selection stays as it was.
    if (const auto format = fromRawValue<VideoCodecFormat>(codec.toStdString())) model_->setSelectedVideoCodec(*format);
}
int StreamControlViewModelObject::selectedVideoCodecIndex() const {
    // Finds the position by comparing the codec's text with the list from videoCodecs(), which is
    // built anew on each call.
    return static_cast<int>(videoCodecs().indexOf(selectedVideoCodec()));
}
void StreamControlViewModelObject::setSelectedVideoCodecIndex(int index) {
    const auto codecs = allCases<VideoCodecFormat>();
    // The lower bound matters because a Qt combo box without a current item reports -1, which the
    // cast to size_t would turn into a huge index.
    if (index >= 0 && index < static_cast<int>(codecs.size()))
        model_->setSelectedVideoCodec(codecs[static_cast<std::size_t>(index)]);
}
double StreamControlViewModelObject::targetBitrateMbps() const { return model_->targetBitrateMbps().get(); }
// No signal is sent from here. targetBitrateMbpsChanged follows when the model publishes the
// value, and the other plain setters work the same way.
void StreamControlViewModelObject::setTargetBitrateMbps(double value) { model_->setTargetBitrateMbps(value); }
double StreamControlViewModelObject::jpegQuality() const { return model_->jpegQuality().get(); }
void StreamControlViewModelObject::setJpegQuality(double value) { model_->setJpegQuality(value); }
int StreamControlViewModelObject::selectedFPS() const { return static_cast<int>(rawValue(model_->selectedFPS().get())); }
void StreamControlViewModelObject::setSelectedFPS(int fps) {
    // A number that matches no frame rate option is dropped, leaving the current rate in place.
    if (const auto option = frameRateOptionFromRawValue(fps)) model_->setSelectedFPS(*option);
}
// Depends on the rows from updateFrameRateRows(), not on the model's option list directly.
int StreamControlViewModelObject::selectedFPSIndex() const { return frameRates_->indexOf(QString::number(selectedFPS())); }
bool StreamControlViewModelObject::is120HzSupportedByHost() const { return model_->is120HzSupportedByHost().get(); }
bool StreamControlViewModelObject::hasSelectedEncoder() const { return model_->selectedEncoder().get().has_value(); }
QString StreamControlViewModelObject::selectedEncoderId() const {
    const auto encoder = model_->selectedEncoder().get();
    // No encoder gives an empty string; hasSelectedEncoder() is the direct test for whether there
    // is one.
    return encoder ? QString::fromStdString(encoder->id) : QString();
}
QString StreamControlViewModelObject::selectedEncoderName() const {
    const auto encoder = model_->selectedEncoder().get();
    return encoder ? QString::fromStdString(encoder->name) : QString();
}
bool StreamControlViewModelObject::isIntelPlatform() const { return model_->isIntelPlatform().get(); }
QString StreamControlViewModelObject::cpuBrandName() const { return QString::fromStdString(model_->cpuBrandName().get()); }
QString StreamControlViewModelObject::activeEncoderName() const {
    return QString::fromStdString(model_->activeEncoderName().get());
}
bool StreamControlViewModelObject::isActiveEncoderHardware() const { return model_->isActiveEncoderHardware().get(); }

void StreamControlViewModelObject::selectResolution(const QString& optionId) {
    // Takes the first option with this id and passes the whole option to the model. An id that is
    // no longer offered changes nothing.
    for (const auto& option : model_->availableResolutions().get())
        if (QString::fromStdString(option.id()) == optionId) {
            model_->setSelectedResolution(option);
            return;
        }
}
void StreamControlViewModelObject::selectResolutionAt(int row) {
    // A row number is valid as an index here because updateResolutionRows() adds one row per
    // option in the same order. Filtering or sorting the rows there would make this pick a
    // different option.
    const auto options = model_->availableResolutions().get();
    if (row >= 0 && row < static_cast<int>(options.size())) model_->setSelectedResolution(options[static_cast<std::size_t>(row)]);
}
void StreamControlViewModelObject::selectFrameRateAt(int row) {
    // Relies on the same match of row and option order, kept by updateFrameRateRows().
    const auto options = model_->availableFPSOptions().get();
    if (row >= 0 && row < static_cast<int>(options.size())) model_->setSelectedFPS(options[static_cast<std::size_t>(row)]);
}
void StreamControlViewModelObject::selectEncoder(const QString& encoderId) {
    for (const auto& encoder : model_->availableEncoders().get())
        if (QString::fromStdString(encoder.id) == encoderId) {
            // The model receives the full encoder entry from its own list, not just the id that
            // came from the interface.
            model_->selectEncoder(encoder);
            return;
        }
}

// ---- Transmission ----

bool StreamControlViewModelObject::isSending() const { return model_->isSending().get(); }
bool StreamControlViewModelObject::isCheckingConnection() const { return model_->isCheckingConnection().get(); }
bool StreamControlViewModelObject::isMuted() const { return model_->isMuted().get(); }
void StreamControlViewModelObject::setIsMuted(bool value) { model_->setIsMuted(value); }
QString StreamControlViewModelObject::errorDeviceId() const {
    // The device id is a plain value of the model, not one the constructor subscribes to, so it is
    // read on demand. An error tied to no device gives an empty string.
    return QString::fromStdString(model_->errorDeviceID().value_or(""));
}
bool StreamControlViewModelObject::hasErrorMessage() const { return model_->errorMessage().get().has_value(); }
QString StreamControlViewModelObject::errorMessage() const {
    // An absent message and an empty one look the same here; hasErrorMessage() tells them apart.
    return QString::fromStdString(model_->errorMessage().get().value_or(""));
}
QStringList StreamControlViewModelObject::connectingDeviceIds() const {
    QStringList ids;
    for (const auto& id : model_->connectingDeviceIDs().get()) ids << QString::fromStdString(id);
    return ids;
}

void StreamControlViewModelObject::toggleTransmission() { model_->toggleTransmission(); }
void StreamControlViewModelObject::toggleSending() { model_->toggleSending(); }
void StreamControlViewModelObject::startTransmission() { model_->startTransmission(); }
void StreamControlViewModelObject::stopTransmission() { model_->stopTransmission(); }
void StreamControlViewModelObject::toggleDeviceTransmission(const QString& deviceId) {
    // The device is looked up at the moment of the call, so the model gets the hub's present entry
    // rather than the values shown in the row. If the device has left the list, the call has no
    // effect.
    if (auto device = findDevice(deviceId)) model_->toggleTransmission(*device);
}
void StreamControlViewModelObject::startDeviceTransmission(const QString& deviceId) {
    if (auto device = findDevice(deviceId)) model_->startTransmission(*device);
}
void StreamControlViewModelObject::stopDeviceTransmission(const QString& deviceId) {
    if (auto device = findDevice(deviceId)) model_->stopTransmission(*device);
}
bool StreamControlViewModelObject::isDeviceConnecting(const QString& deviceId) const {
    // Asks the model's set directly, so the answer does not depend on whether the device has a
    // row.
    return model_->connectingDeviceIDs().get().count(deviceId.toStdString()) > 0;
}
// Clears with nullopt rather than an empty string, which would still count as a message in
// hasErrorMessage().
void StreamControlViewModelObject::dismissError() { model_->setErrorMessage(std::nullopt); }

// ---- Devices ----

bool StreamControlViewModelObject::isScanningDevices() const { return model_->deviceHub()->isScanning.get(); }
void StreamControlViewModelObject::refreshDevices() { model_->deviceHub()->refreshDevices(); }
void StreamControlViewModelObject::assignSource(const QString& deviceId, const QString& sourceId) {
    // An empty source id removes the assignment. This mirrors the device rows, where no assignment
    // is shown as an empty assignedSourceId.
    model_->deviceHub()->assignSource(sourceId.isEmpty() ? std::nullopt : std::optional(sourceId.toStdString()),
                                      deviceId.toStdString());
}

// Returns a copy, so the caller's entry stays valid even if the command it is used for makes the
// hub publish a new list.
std::optional<ConnectedDeviceItem> StreamControlViewModelObject::findDevice(const QString& deviceId) const {
    const std::string id = deviceId.toStdString();
    for (const auto& device : model_->deviceHub()->connectedDevices.get())
        if (device.id() == id) return device;
    return std::nullopt;
}

// ---- Sources ----

QStringList StreamControlViewModelObject::sourceCategories() const {
    QStringList names;
    // Built from kCategories, so the place of a name in the result is the number that
    // setSelectedCategory() accepts.
    for (const auto category : kCategories) names << text(rawValue(category));
    return names;
}
int StreamControlViewModelObject::selectedCategory() const {
    const auto current = model_->selectedCategory().get();
    // Turns the found position into an index, for example 1 for the window category. A category
    // outside kCategories would give 3, one past the last.
    return static_cast<int>(std::find(kCategories.begin(), kCategories.end(), current) - kCategories.begin());
}
void StreamControlViewModelObject::setSelectedCategory(int category) {
    // Numbers outside 0 to 2 are ignored, so the array is not read beyond its ends.
    if (category >= 0 && category < static_cast<int>(kCategories.size()))
        model_->setSelectedCategory(kCategories[static_cast<std::size_t>(category)]);
}
bool StreamControlViewModelObject::hasSelectedSource() const { return model_->selectedSource().get().has_value(); }
QString StreamControlViewModelObject::selectedSourceId() const {
    // The selection is copied once, so the test for a source and the read of its id refer to the
    // same value. The getters below follow the same pattern and return an empty string when
    // nothing is selected.
    const auto source = model_->selectedSource().get();
    return source ? QString::fromStdString(source->id()) : QString();
}
QString StreamControlViewModelObject::selectedSourceName() const {
    const auto source = model_->selectedSource().get();
    return source ? QString::fromStdString(source->name()) : QString();
}
QString StreamControlViewModelObject::selectedSourceSubtitle() const {
    const auto source = model_->selectedSource().get();
    return source ? QString::fromStdString(source->subtitle()) : QString();
}
QString StreamControlViewModelObject::selectedSourceIconName() const {
    const auto source = model_->selectedSource().get();
    return source ? QString::fromStdString(source->iconName()) : QString();
}
bool StreamControlViewModelObject::isSelectedSourceVideo() const {
    const auto source = model_->selectedSource().get();
    // False both for a source that is not a video and for no source at all.
    return source && source->isVideo();
}
bool StreamControlViewModelObject::isSelectedSourceMedia() const {
    const auto source = model_->selectedSource().get();
    // Media is recognised by its URL, not by the selected category, which can differ from the
    // category of the selected source.
    return source && source->mediaURL().has_value();
}
bool StreamControlViewModelObject::isScanningSources() const { return model_->isScanningSources().get(); }
QStringList StreamControlViewModelObject::mediaFileFilters() const {
    QStringList filters;
    for (const auto& filter : StreamControlViewModel::supportedContentTypes())
        filters << anyCasePatterns(QString::fromStdString(filter));
    return filters;
}

// Searches displays, windows and media together, so callers need not know which list an id came
// from. The three lists are held in local variables for the length of the search.
std::optional<DisplaySourceItem> StreamControlViewModelObject::findSource(const QString& sourceId) const {
    const auto displays = model_->availableDisplays().get();
    const auto windows = model_->availableWindows().get();
    const auto media = model_->availableMediaSources().get();
    return SourceLists{displays, windows, media}.find(sourceId.toStdString());
}

void StreamControlViewModelObject::loadSources() { model_->loadSources(); }
void StreamControlViewModelObject::refreshSources() { model_->refreshSources(); }
void StreamControlViewModelObject::selectSource(const QString& sourceId) {
    // The id is resolved against the current lists, so choosing a row whose source has just
    // vanished leaves the selection alone.
    if (auto item = findSource(sourceId)) model_->selectSource(*item);
}
void StreamControlViewModelObject::importMedia() { model_->importMedia(); }
void StreamControlViewModelObject::importImage() { model_->importImage(); }
void StreamControlViewModelObject::importVideo() { model_->importVideo(); }
QUrl StreamControlViewModelObject::lastImportFolder() const {
    const auto folder = model_->lastImportFolder();
    return folder ? QUrl::fromLocalFile(QString::fromStdString(folder->string())) : QUrl();
}
void StreamControlViewModelObject::importMediaUrl(const QUrl& url) {
    // Fully encoded, because the default form of toString() decodes some escapes for display. A
    // file named "50%.png" is passed on as "50%25.png", so its percent sign cannot be taken for
    // the start of an escape.
    model_->importMediaURL(url.toString(QUrl::FullyEncoded).toStdString());
}
QUrl StreamControlViewModelObject::firstLocalFile(const QList<QUrl>& urls) const {
    // Both tests must pass: the URL has the file scheme and MediaImport can turn it into a path.
    // Given a web address followed by two usable files, the first file is returned and the second
    // ignored; if none fits, the result is an empty URL. The text is encoded as in
    // importMediaUrl(), so the check sees what the import will get.
    for (const QUrl& url : urls)
        if (url.isLocalFile() && MediaImport::localPath(url.toString(QUrl::FullyEncoded).toStdString())) return url;
    return {};
}
void StreamControlViewModelObject::removeMediaSource(const QString& sourceId) {
    // The search covers displays and windows too, so an id from those lists would also reach the
    // model's removal.
    if (auto item = findSource(sourceId)) model_->removeMediaSource(*item);
}
void StreamControlViewModelObject::rotateMediaSource(const QString& sourceId) {
    if (auto item = findSource(sourceId)) model_->rotateMediaSource(*item);
}
QString StreamControlViewModelObject::sourceName(const QString& sourceId) const {
    const auto item = findSource(sourceId);
    // An unknown id gives an empty name, for instance when a device row still refers to a source
    // that is no longer listed.
    return item ? QString::fromStdString(item->name()) : QString();
}

// ---- Playback ----

bool StreamControlViewModelObject::isVideoPlaying() const { return model_->isVideoPlaying().get(); }
double StreamControlViewModelObject::videoCurrentTime() const { return model_->videoCurrentTime().get(); }
double StreamControlViewModelObject::videoDuration() const { return model_->videoDuration().get(); }
void StreamControlViewModelObject::toggleVideoPlayPause() { model_->toggleVideoPlayPause(); }
// The offset is in seconds relative to the current position, while seekVideoTo() takes an absolute
// time. Neither checks its value against videoDuration() before passing it on.
void StreamControlViewModelObject::seekVideoBy(double offsetSeconds) { model_->seekVideoBy(offsetSeconds); }
void StreamControlViewModelObject::seekVideoTo(double seconds) { model_->seekVideoTo(seconds); }

}  // namespace ulvano
