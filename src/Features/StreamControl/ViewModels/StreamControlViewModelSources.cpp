#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"
#include "Features/StreamControl/ViewModels/DeviceText.h"
#include "Features/StreamControl/ViewModels/MediaImport.h"
#include "Features/StreamControl/ViewModels/MediaThumbnailer.h"
#include "Features/StreamControl/ViewModels/SourceItems.h"
#include "Features/StreamControl/ViewModels/SourceSelection.h"
#include "Features/StreamControl/ViewModels/StreamControlTasks.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Log/Log.h"

namespace ulvano {

const std::set<std::string>& StreamControlViewModel::supportedImageExtensions() {
    return MediaImport::supportedImageExtensions();
}

const std::set<std::string>& StreamControlViewModel::supportedVideoExtensions() {
    return MediaImport::supportedVideoExtensions();
}

const std::vector<std::string>& StreamControlViewModel::supportedContentTypes() {
    static const std::vector<std::string> filters{
        "Images and videos (*.png *.jpg *.jpeg *.heic *.webp *.bmp *.tiff *.gif *.mp4 *.mov *.m4v *.mkv *.avi)",
        "Images (*.png *.jpg *.jpeg *.heic *.webp *.bmp *.tiff *.gif)",
        "Videos (*.mp4 *.mov *.m4v *.mkv *.avi)",
    };
    return filters;
}

void StreamControlViewModel::setSelectedCategory(SourceCategory value) {
    selectedCategory_.set(value);
    prefs_->setLastSelectedCategory(value);
}

void StreamControlViewModel::setAvailableMediaSources(std::vector<DisplaySourceItem> value) {
    availableMediaSources_.set(std::move(value));
    persistMediaLibrary();
}

void StreamControlViewModel::setSelectedSource(std::optional<DisplaySourceItem> value) {
    selectedSource_.set(value);
    if (value) prefs_->setLastSelectedSourceID(value->id());
}

void StreamControlViewModel::setAvailableDisplays(std::vector<DisplaySourceItem> value) {
    availableDisplays_.set(std::move(value));
}

void StreamControlViewModel::setAvailableWindows(std::vector<DisplaySourceItem> value) {
    availableWindows_.set(std::move(value));
}

void StreamControlViewModel::setIsScanningSources(bool value) { isScanningSources_.set(value); }

// ---- Scans ----

void StreamControlViewModel::loadSources() {
    setIsScanningSources(true);
    ++runningScans_;
    detach(runSourceScan(shared_from_this(), ++scanGeneration_));
}

void StreamControlViewModel::refreshSources() { loadSources(); }

Task<void> StreamControlViewModel::runSourceScan(std::shared_ptr<StreamControlViewModel> self, std::uint64_t scan) {
    // Listing the screen's windows takes round trips to the X server: never on the GUI thread.
    co_await WorkerPool::shared().schedule();
    std::optional<std::vector<StreamSourceDescriptor>> sources;
    try {
        auto listing = self->deps_.fetchAvailableSources ? self->deps_.fetchAvailableSources()
                                                         : SCKCaptureEngine::fetchAvailableSources();
        sources = co_await listing;
    } catch (const std::exception& error) {
        Log::error("[StreamControlViewModel] Source scan failed: %s", error.what());
    }
    co_await streamcontrol::onMain();
    --self->runningScans_;
    // Latest wins: a scan that ends after a newer one has been shown changes nothing. A failed
    // scan keeps the lists as they were.
    if (sources && scan > self->appliedScanGeneration_) {
        self->appliedScanGeneration_ = scan;
        SourceItems items = SourceItems::fromScan(*sources);
        self->setAvailableDisplays(std::move(items.displays));
        self->setAvailableWindows(std::move(items.windows));
        self->restoreInitialSelectedSource();
    }
    if (self->runningScans_ == 0) self->setIsScanningSources(false);
}

// ---- Selection ----

void StreamControlViewModel::restoreInitialSelectedSource() {
    const auto displays = availableDisplays_.get();
    const auto windows = availableWindows_.get();
    const auto media = availableMediaSources_.get();
    const auto chosen = sourceToRestore(selectedSource_.get(), prefs_->lastSelectedSourceID(),
                                        prefs_->lastSelectedCategory(), SourceLists{displays, windows, media});
    if (!chosen) return;
    // A source that failed is left for the user to pick again, or the scans would retry it for
    // ever: the main display stands in, as it does for a failed switch.
    if (!failedSourceIDs_.count(chosen->id())) {
        selectSource(*chosen);
        return;
    }
    if (const auto main = mainDisplayFallback()) selectSource(*main);
}

std::optional<DisplaySourceItem> StreamControlViewModel::mainDisplayFallback() const {
    const auto displays = availableDisplays_.get();
    const auto primary = std::find_if(displays.begin(), displays.end(),
                                      [](const DisplaySourceItem& display) { return display.isPrimary(); });
    const auto main = primary != displays.end() ? primary : displays.begin();
    if (main == displays.end() || failedSourceIDs_.count(main->id())) return std::nullopt;
    return *main;
}

void StreamControlViewModel::selectSource(const DisplaySourceItem& item) {
    // Already selected and captured (or on its way to the pipeline): a switch would only
    // restart it (a playing video would start over).
    const auto selected = selectedSource_.get();
    if (selected && selected->id() == item.id() && requestedSourceID_ == item.id()) return;
    requestedSourceID_ = item.id();
    // Shown at once, stored as the last source once the pipeline has taken it: a source that
    // cannot be captured must not be what the next start tries first.
    selectedSource_.set(item);
    pipeline_->updateRotation(item.rotationAngle());
    const std::uint64_t generation = ++selectionGeneration_;
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    postToMain([weak, item, generation] {
        if (auto self = weak.lock()) detach(runSourceSelection(std::move(self), item, generation));
    });
}

Task<void> StreamControlViewModel::runSourceSelection(std::shared_ptr<StreamControlViewModel> self,
                                                      DisplaySourceItem item, std::uint64_t generation) {
    // A newer selection was made before this one ran: only the newest reaches the pipeline.
    if (generation != self->selectionGeneration_) co_return;
    auto descriptor = self->findDescriptor(item);
    if (!descriptor) co_return;
    auto switched = streamcontrol::failureOf(self->pipeline_->updateSource(std::move(*descriptor)));
    std::optional<Error> failure = co_await switched;
    co_await streamcontrol::onMain();
    if (!failure && !self->pipeline_->isCapturing()) {
        auto started = streamcontrol::failureOf(self->pipeline_->startCapturePreview());
        failure = co_await started;
        co_await streamcontrol::onMain();
    }
    if (failure) {
        self->handleSelectionFailure(item, *failure, generation);
        co_return;
    }
    self->runningSource_ = item;
    self->failedSourceIDs_.clear();
    const auto selected = self->selectedSource_.get();
    if (selected && selected->id() == item.id()) self->prefs_->setLastSelectedSourceID(item.id());
}

void StreamControlViewModel::handleSelectionFailure(const DisplaySourceItem& item, const Error& error,
                                                    std::uint64_t generation) {
    Log::error("[StreamControlViewModel] Cannot capture the selected source: %s", error.what());
    // A newer selection decides for itself what is shown.
    if (generation != selectionGeneration_) return;
    failedSourceIDs_.insert(item.id());
    setErrorMessage("无法捕获 " + item.name() + ": " + error.localizedDescription());
    // The failed switch may have stopped what ran before (another producer): that source is
    // selected again and shown; with none (a restored selection at start), the main display
    // once listed. Should that fail as well, nothing is shown as running.
    requestedSourceID_.reset();
    auto fallback = std::exchange(runningSource_, std::nullopt);
    if (!fallback || fallback->id() == item.id()) fallback = mainDisplayFallback();
    if (fallback) selectSource(*fallback);
    else selectedSource_.set(std::nullopt);
    // The lists may be out of date (a window that closed since the last scan).
    loadSources();
}

std::optional<StreamSourceDescriptor> StreamControlViewModel::findDescriptor(const DisplaySourceItem& item) const {
    if (const auto& path = item.mediaURL()) {
        if (item.isVideo()) return StreamSourceDescriptor::videoFile(*path, item.name(), true);
        return StreamSourceDescriptor::staticImage(*path, item.name());
    }
    if (item.isDisplay()) {
        std::optional<std::uint32_t> displayID = item.displayID();
        if (!displayID && deps_.mainDisplayID) displayID = deps_.mainDisplayID();
        return StreamSourceDescriptor::display(displayID.value_or(0), item.name(), item.isPrimary());
    }
    if (const auto windowID = item.windowID()) return StreamSourceDescriptor::window(*windowID, item.name(), item.subtitle());
    return std::nullopt;
}

// ---- Media library ----

void StreamControlViewModel::importMedia() { mediaImportRequested_.send(std::monostate{}); }

std::optional<std::filesystem::path> StreamControlViewModel::lastImportFolder() const {
    // Newest first: the first file of the library is the last one imported.
    for (const auto& item : availableMediaSources_.get()) {
        if (!item.mediaURL()) continue;
        if (const auto path = MediaImport::localPath(*item.mediaURL())) return path->parent_path();
    }
    return std::nullopt;
}

void StreamControlViewModel::importImage() { importMedia(); }

void StreamControlViewModel::importVideo() { importMedia(); }

void StreamControlViewModel::importMediaURL(const std::string& location) {
    std::optional<MediaImport::Candidate> candidate;
    try {
        candidate = MediaImport::check(location);
    } catch (const Error& error) {
        setErrorMessage(error.localizedDescription());
        return;
    }
    // Neither an image nor a video by its extension: ignored, as the file dialog's filter would.
    if (!candidate) return;
    takeStoredMediaLibrary(prefs_->storedMediaLibrary());
    DisplaySourceItem item = SourceItems::mediaItem(SourceItems::newMediaID(), candidate->name, candidate->path,
                                                    candidate->isVideo, 0);
    auto library = availableMediaSources_.get();
    library.insert(library.begin(), item);
    setAvailableMediaSources(std::move(library));
    setSelectedCategory(SourceCategory::media);
    selectSource(item);
    requestThumbnails({item});
}

void StreamControlViewModel::removeMediaSource(const DisplaySourceItem& item) {
    takeStoredMediaLibrary(prefs_->storedMediaLibrary());
    auto library = availableMediaSources_.get();
    const auto found = std::find_if(library.begin(), library.end(),
                                    [&](const DisplaySourceItem& entry) { return entry.id() == item.id(); });
    if (found != library.end()) {
        library.erase(found);
        setAvailableMediaSources(library);
    }
    const auto selected = selectedSource_.get();
    if (selected && selected->id() == item.id()) selectAfterRemoval(library);
}

void StreamControlViewModel::selectAfterRemoval(const std::vector<DisplaySourceItem>& library) {
    std::optional<DisplaySourceItem> next;
    if (!library.empty()) next = library.front();
    else if (const auto displays = availableDisplays_.get(); !displays.empty()) next = displays.front();
    if (next) selectSource(*next);
}

void StreamControlViewModel::rotateMediaSource(const DisplaySourceItem& item) {
    takeStoredMediaLibrary(prefs_->storedMediaLibrary());
    auto library = availableMediaSources_.get();
    const auto found = std::find_if(library.begin(), library.end(),
                                    [&](const DisplaySourceItem& entry) { return entry.id() == item.id(); });
    if (found == library.end()) return;
    found->setRotationAngle(SourceItems::nextQuarterTurn(found->rotationAngle()));
    const DisplaySourceItem updated = *found;
    setAvailableMediaSources(std::move(library));
    const auto selected = selectedSource_.get();
    if (selected && selected->id() == item.id()) {
        setSelectedSource(updated);
        turnSelected(updated);
    }
}

void StreamControlViewModel::turnSelected(const DisplaySourceItem& updated) {
    if (runningSource_ && runningSource_->id() == updated.id()) runningSource_ = updated;
    pipeline_->updateRotation(updated.rotationAngle());
}

void StreamControlViewModel::persistMediaLibrary() {
    const auto library = availableMediaSources_.get();
    const auto sessionOnly = [this](const std::string& id) { return SourceItems::byID(sessionOnlyMedia_, id).has_value(); };
    // Items kept for the session only follow their turns and removals in the list.
    std::vector<DisplaySourceItem> stillListed;
    for (const auto& kept : sessionOnlyMedia_)
        if (const auto listed = SourceItems::byID(library, kept.id())) stillListed.push_back(*listed);
    sessionOnlyMedia_ = std::move(stillListed);
    const auto build = [&] {
        std::vector<SavedMediaItem> saved;
        for (const auto& item : library)
            if (item.mediaURL() && !sessionOnly(item.id()))
                saved.emplace_back(item.id(), item.name(), *item.mediaURL(), item.isVideo(), item.rotationAngle());
        // Entries whose file was missing at start stay stored, after the listed ones.
        for (const auto& missing : unavailableSavedMedia_) saved.push_back(missing);
        return saved;
    };
    const auto previous = knownSavedMedia_;
    auto saved = build();
    // Known before the preferences announce it: their notice of it is this copy's own.
    knownSavedMedia_ = saved;
    // The list this one was made from: what another copy stored since is joined with it.
    if (prefs_->setSavedMediaLibrary(std::move(saved), previous)) return;

    // Refused: the items not stored before stay listed for this session, and the user is told.
    std::string names;
    for (const auto& item : library) {
        if (!item.mediaURL() || sessionOnly(item.id())) continue;
        const bool stored = std::any_of(previous.begin(), previous.end(),
                                        [&](const SavedMediaItem& entry) { return entry.id() == item.id(); });
        if (stored) continue;
        sessionOnlyMedia_.push_back(item);
        names += (names.empty() ? "\"" : ", \"") + item.name() + "\"";
    }
    if (!names.empty())
        setErrorMessage(names + " cannot be kept in the settings, which would grow larger than Ulvano reads back. "
                                "It stays in the list until Ulvano quits.");
    saved = build();
    knownSavedMedia_ = saved;
    prefs_->setSavedMediaLibrary(std::move(saved), previous);
}

StreamControlViewModel::RestoredMediaLibrary StreamControlViewModel::restoreSavedMediaSources(
    const std::vector<SavedMediaItem>& saved) {
    RestoredMediaLibrary restored;
    for (const auto& entry : saved) {
        // A stored angle is untrusted (a hand-edited or damaged file): only a quarter turn is
        // one, anything else starts upright.
        SavedMediaItem checked = entry;
        if (!SourceItems::isQuarterTurn(entry.rotationAngle())) {
            Log::error("[StreamControlViewModel] Stored rotation %lld of %s is not a quarter turn; using 0",
                       static_cast<long long>(entry.rotationAngle()), escapedDeviceText(entry.name()).c_str());
            checked.setRotationAngle(0);
        }
        // Only a regular file comes back; the thumbnails follow from the worker.
        if (MediaImport::isRegularFile(checked.path()))
            restored.available.push_back(SourceItems::mediaItem(checked.id(), checked.name(), checked.path(),
                                                                checked.isVideo(), checked.rotationAngle()));
        else
            restored.missing.push_back(checked);
    }
    return restored;
}

VideoFrame StreamControlViewModel::generateThumbnail(const std::string& path, bool isVideo) {
    return MediaThumbnailer::make(path, isVideo);
}

void StreamControlViewModel::requestThumbnails(const std::vector<DisplaySourceItem>& items) {
    if (!MainQueue::isInstalled()) return;
    const auto main = MainQueue::current();
    if (!thumbnailer_) thumbnailer_ = std::make_shared<MediaThumbnailer>();
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    for (const auto& item : items) {
        if (!item.mediaURL()) continue;
        const std::string& path = *item.mediaURL();
        const auto [asked, added] = thumbnailsInFlight_.try_emplace(item.id(), path);
        if (!added) {
            if (asked->second == path) continue;
            asked->second = path;
        }
        thumbnailer_->request(path, item.isVideo(),
                              [weak, main, inbox = finishedThumbnails_, id = item.id(), path](VideoFrame thumbnail) {
                                  // Also a failure comes back: the item may be asked for again.
                                  bool postTurn = false;
                                  {
                                      std::lock_guard lock(inbox->mutex);
                                      inbox->pictures.push_back({id, path, std::move(thumbnail)});
                                      postTurn = !std::exchange(inbox->turnPosted, true);
                                  }
                                  if (!postTurn) return;
                                  main->post([weak] {
                                      if (auto self = weak.lock()) self->applyFinishedThumbnails();
                                  });
                              });
    }
}

void StreamControlViewModel::applyFinishedThumbnails() {
    std::vector<FinishedThumbnails::Picture> pictures;
    {
        std::lock_guard lock(finishedThumbnails_->mutex);
        pictures.swap(finishedThumbnails_->pictures);
        finishedThumbnails_->turnPosted = false;
    }
    auto library = availableMediaSources_.get();
    bool changed = false;
    for (auto& picture : pictures) {
        const auto asked = thumbnailsInFlight_.find(picture.id);
        // A request for another file of the same item is still on its way.
        if (asked != thumbnailsInFlight_.end() && asked->second == picture.path) thumbnailsInFlight_.erase(asked);
        if (!picture.thumbnail) continue;
        const auto found = std::find_if(library.begin(), library.end(), [&](const DisplaySourceItem& entry) {
            return entry.id() == picture.id && entry.mediaURL() == picture.path;
        });
        if (found == library.end()) continue;
        // The item as it is now (its rotation may have changed meanwhile) with its picture. The
        // stored library does not change: thumbnails are never stored.
        *found = SourceItems::withThumbnail(*found, std::move(picture.thumbnail));
        changed = true;
    }
    if (changed) availableMediaSources_.set(std::move(library));
}

}  // namespace ulvano
