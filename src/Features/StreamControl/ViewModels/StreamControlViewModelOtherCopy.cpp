#include <algorithm>
#include <cmath>

#include "Features/StreamControl/ViewModels/SourceItems.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"

namespace ulvano {

namespace {

// A value that cannot be stored (not a number) is still the one this copy assigned.
bool sameSetting(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

void StreamControlViewModel::followOtherCopy() {
    // The preferences tell their subscribers on the main thread, where this model lives; the
    // model may go first, and the notices then find nobody.
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    const auto follow = [&](const auto& publisher, auto take) {
        cancellables_.push_back(publisher.subscribe([weak, take](const auto& value) {
            if (auto self = weak.lock()) ((*self).*take)(value);
        }));
    };
    follow(prefs_->targetResolutionPublisher(), &StreamControlViewModel::takeStoredResolution);
    follow(prefs_->targetFrameRatePublisher(), &StreamControlViewModel::takeStoredFrameRate);
    follow(prefs_->selectedVideoCodecPublisher(), &StreamControlViewModel::takeStoredVideoCodec);
    follow(prefs_->targetBitrateMbpsPublisher(), &StreamControlViewModel::takeStoredBitrate);
    follow(prefs_->jpegQualityPublisher(), &StreamControlViewModel::takeStoredJpegQuality);
    follow(prefs_->selectedEncoderIDPublisher(), &StreamControlViewModel::takeStoredEncoderID);
    follow(prefs_->savedMediaLibraryPublisher(), &StreamControlViewModel::takeStoredMediaLibrary);
}

void StreamControlViewModel::takeStoredResolution(const ResolutionOption& value) {
    if (value == selectedResolution_.get()) return;
    selectedResolution_.set(value);
    handleResolutionChange();
}

void StreamControlViewModel::takeStoredFrameRate(FrameRateOption value) {
    if (value == selectedFPS_.get()) return;
    // A rate these screens cannot show (the other copy's display runs at 120 Hz) stays that
    // copy's own: this one keeps streaming at its rate.
    const auto offered = availableFPSOptions_.get();
    if (std::find(offered.begin(), offered.end(), value) == offered.end()) return;
    selectedFPS_.set(value);
    handleFPSChange();
}

void StreamControlViewModel::takeStoredVideoCodec(VideoCodecFormat value) {
    if (value == selectedVideoCodec_.get()) return;
    selectedVideoCodec_.set(value);
    handOverVideoCodec(value);
}

void StreamControlViewModel::takeStoredBitrate(double value) {
    if (sameSetting(value, targetBitrateMbps_.get())) return;
    targetBitrateMbps_.set(value);
    pipeline_->updateBitrate(value);
}

void StreamControlViewModel::takeStoredJpegQuality(double value) {
    if (sameSetting(value, jpegQuality_.get())) return;
    jpegQuality_.set(value);
    pipeline_->updateQuality(value);
}

void StreamControlViewModel::takeStoredEncoderID(const std::string& id) {
    const auto selected = selectedEncoder_.get();
    if (selected && selected->id == id) return;
    // An encoder this copy does not list is not one it can use.
    const auto encoders = availableEncoders_.get();
    const auto found =
        std::find_if(encoders.begin(), encoders.end(), [&](const EncoderOption& encoder) { return encoder.id == id; });
    if (found == encoders.end()) return;
    selectedEncoder_.set(*found);
    pipeline_->updateEncoder(*found);
}

void StreamControlViewModel::takeStoredMediaLibrary(const std::vector<SavedMediaItem>& saved) {
    if (saved == knownSavedMedia_) return;
    knownSavedMedia_ = saved;
    RestoredMediaLibrary restored = restoreSavedMediaSources(saved);
    unavailableSavedMedia_ = std::move(restored.missing);
    std::vector<DisplaySourceItem> library = std::move(restored.available);
    // What the store refused stays listed for the session, in front as when it was imported.
    std::vector<DisplaySourceItem> kept;
    for (const auto& item : sessionOnlyMedia_)
        if (!SourceItems::byID(library, item.id())) kept.push_back(item);
    library.insert(library.begin(), kept.begin(), kept.end());
    std::vector<DisplaySourceItem> withoutPicture;
    const auto shown = availableMediaSources_.get();
    for (auto& item : library) {
        const auto before = SourceItems::byID(shown, item.id());
        if (before && before->mediaURL() == item.mediaURL() && before->thumbnail())
            item = SourceItems::withThumbnail(item, before->thumbnail());
        else
            withoutPicture.push_back(item);
    }
    availableMediaSources_.set(library);
    requestThumbnails(withoutPicture);

    const auto selected = selectedSource_.get();
    if (!selected || !selected->mediaURL()) return;
    if (const auto listed = SourceItems::byID(library, selected->id())) {
        if (listed->rotationAngle() == selected->rotationAngle()) return;
        // Turned in the other copy: turned here too, as this copy's own turn would.
        selectedSource_.set(*listed);
        turnSelected(*listed);
        return;
    }
    selectAfterRemoval(library);
}

}  // namespace ulvano
