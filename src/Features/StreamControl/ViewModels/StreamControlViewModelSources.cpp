#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"
#include "Features/StreamControl/ViewModels/StreamControlTasks.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
#include "Platform/Dispatch/MainQueue.h"

namespace ulvano {

namespace {

DisplaySourceItem displayItem(const StreamSourceDescriptor::Display& display) {
    const bool main = display.isBuiltin;
    return DisplaySourceItem("display_" + std::to_string(display.displayID), display.name,
                             main ? "Primary Display" : "External Screen", main, "Screen Capture", true,
                             main ? "laptopcomputer" : "display", std::nullopt, display.displayID, std::nullopt,
                             false, VideoFrame(), 0);
}

DisplaySourceItem windowItem(const StreamSourceDescriptor::Window& window) {
    return DisplaySourceItem("window_" + std::to_string(window.windowID), window.name, window.appName, false,
                             "Application Window", false, "macwindow", window.windowID, std::nullopt, std::nullopt,
                             false, VideoFrame(), 0);
}

DisplaySourceItem mediaItem(std::string id, std::string name, std::string path, bool isVideo,
                            std::int64_t rotationAngle) {
    VideoFrame thumbnail = StreamControlViewModel::generateThumbnail(path, isVideo);
    return DisplaySourceItem(std::move(id), std::move(name), isVideo ? "Video Playback (Loop)" : "Static Image (1 FPS)",
                             false, isVideo ? "Local Video" : "Local Image", false,
                             isVideo ? "play.rectangle.fill" : "photo.fill", std::nullopt, std::nullopt,
                             std::move(path), isVideo, std::move(thumbnail), rotationAngle);
}

std::string lowercaseExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The platform's usual upper-case 36-character form of a random UUID.
std::string newUUIDText() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t high = generator();
    std::uint64_t low = generator();
    high = (high & ~0xF000ULL) | 0x4000ULL;                                 // version 4
    low = (low & ~(0xC000ULL << 48)) | (0x8000ULL << 48);                   // variant 1
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

}  // namespace

const std::set<std::string>& StreamControlViewModel::supportedImageExtensions() {
    static const std::set<std::string> extensions{"png", "jpg", "jpeg", "heic", "webp", "bmp", "tiff", "gif"};
    return extensions;
}

const std::set<std::string>& StreamControlViewModel::supportedVideoExtensions() {
    static const std::set<std::string> extensions{"mp4", "mov", "m4v", "mkv", "avi"};
    return extensions;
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

void StreamControlViewModel::loadSources() {
    setIsScanningSources(true);
    detach(runSourceScan(shared_from_this()));
}

void StreamControlViewModel::refreshSources() { loadSources(); }

Task<void> StreamControlViewModel::runSourceScan(std::shared_ptr<StreamControlViewModel> self) {
    std::optional<std::vector<StreamSourceDescriptor>> sources;
    bool failed = false;
    try {
        sources = co_await (self->deps_.fetchAvailableSources ? self->deps_.fetchAvailableSources()
                                                              : SCKCaptureEngine::fetchAvailableSources());
    } catch (...) {
        failed = true;
    }
    co_await streamcontrol::onMain();
    if (failed || !sources) {
        self->loadFallbackMockSources();
    } else {
        std::vector<DisplaySourceItem> displays, windows;
        for (const auto& source : *sources) {
            if (const auto* display = source.asDisplay()) displays.push_back(displayItem(*display));
            else if (const auto* window = source.asWindow()) windows.push_back(windowItem(*window));
        }
        self->setAvailableDisplays(std::move(displays));
        self->setAvailableWindows(std::move(windows));
        self->restoreInitialSelectedSource();
    }
    self->setIsScanningSources(false);
}

void StreamControlViewModel::loadFallbackMockSources() {
    DisplaySourceItem placeholder("display_main", SCKCaptureEngine::kMainDisplayName, "Primary Display", true,
                                  "Screen Capture", true, "laptopcomputer", std::nullopt, std::nullopt, std::nullopt,
                                  false, VideoFrame(), 0);
    setAvailableDisplays({placeholder});
    setSelectedSource(placeholder);
}

void StreamControlViewModel::restoreInitialSelectedSource() {
    const auto savedID = prefs_->lastSelectedSourceID();
    const SourceCategory category = prefs_->lastSelectedCategory();
    const auto pick = [&](const std::vector<DisplaySourceItem>& items) -> std::optional<DisplaySourceItem> {
        if (items.empty()) return std::nullopt;
        if (savedID)
            for (const auto& item : items)
                if (item.id() == *savedID) return item;
        return items.front();
    };
    std::optional<DisplaySourceItem> candidate;
    if (category == SourceCategory::window) candidate = pick(availableWindows_.get());
    else if (category == SourceCategory::media) candidate = pick(availableMediaSources_.get());
    if (!candidate) candidate = pick(availableDisplays_.get());
    if (candidate) selectSource(*candidate);
}

void StreamControlViewModel::selectSource(const DisplaySourceItem& item) {
    setSelectedSource(item);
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
    co_await streamcontrol::failureOf(self->pipeline_->updateSource(std::move(*descriptor)));
    co_await streamcontrol::onMain();
    if (!self->pipeline_->isCapturing()) {
        co_await streamcontrol::failureOf(self->pipeline_->startCapturePreview());
        co_await streamcontrol::onMain();
    }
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

void StreamControlViewModel::importMedia() { mediaImportRequested_.send(std::monostate{}); }

void StreamControlViewModel::importImage() { importMedia(); }

void StreamControlViewModel::importVideo() { importMedia(); }

void StreamControlViewModel::importMediaURL(const std::string& path) {
    const std::string extension = lowercaseExtension(path);
    const bool isVideo = supportedVideoExtensions().count(extension) > 0;
    const bool isImage = supportedImageExtensions().count(extension) > 0;
    if (!isVideo && !isImage) return;
    DisplaySourceItem item = mediaItem("media_" + newUUIDText(), std::filesystem::path(path).filename().string(), path,
                                       isVideo, 0);
    auto library = availableMediaSources_.get();
    library.insert(library.begin(), item);
    setAvailableMediaSources(std::move(library));
    setSelectedCategory(SourceCategory::media);
    selectSource(item);
}

void StreamControlViewModel::removeMediaSource(const DisplaySourceItem& item) {
    auto library = availableMediaSources_.get();
    const auto found = std::find_if(library.begin(), library.end(),
                                    [&](const DisplaySourceItem& entry) { return entry.id() == item.id(); });
    if (found != library.end()) {
        library.erase(found);
        setAvailableMediaSources(library);
    }
    const auto selected = selectedSource_.get();
    if (!selected || selected->id() != item.id()) return;
    std::optional<DisplaySourceItem> next;
    if (!library.empty()) next = library.front();
    else if (const auto displays = availableDisplays_.get(); !displays.empty()) next = displays.front();
    if (next) selectSource(*next);
}

void StreamControlViewModel::rotateMediaSource(const DisplaySourceItem& item) {
    auto library = availableMediaSources_.get();
    const auto found = std::find_if(library.begin(), library.end(),
                                    [&](const DisplaySourceItem& entry) { return entry.id() == item.id(); });
    if (found == library.end()) return;
    found->setRotationAngle((found->rotationAngle() + 90) % 360);
    const DisplaySourceItem updated = *found;
    setAvailableMediaSources(std::move(library));
    const auto selected = selectedSource_.get();
    if (selected && selected->id() == item.id()) {
        setSelectedSource(updated);
        pipeline_->updateRotation(updated.rotationAngle());
    }
}

void StreamControlViewModel::persistMediaLibrary() {
    std::vector<SavedMediaItem> saved;
    for (const auto& item : availableMediaSources_.get())
        if (item.mediaURL())
            saved.emplace_back(item.id(), item.name(), *item.mediaURL(), item.isVideo(), item.rotationAngle());
    // Entries whose file was missing at start stay stored, after the listed ones.
    for (const auto& missing : unavailableSavedMedia_) saved.push_back(missing);
    prefs_->setSavedMediaLibrary(std::move(saved));
}

StreamControlViewModel::RestoredMediaLibrary StreamControlViewModel::restoreSavedMediaSources(
    const std::vector<SavedMediaItem>& saved) {
    RestoredMediaLibrary restored;
    for (const auto& entry : saved) {
        std::error_code error;
        if (std::filesystem::is_regular_file(entry.path(), error))
            restored.available.push_back(
                mediaItem(entry.id(), entry.name(), entry.path(), entry.isVideo(), entry.rotationAngle()));
        else
            restored.missing.push_back(entry);
    }
    return restored;
}

VideoFrame StreamControlViewModel::generateThumbnail(const std::string& /*path*/, bool /*isVideo*/) {
    return VideoFrame();
}

}  // namespace ulvano
