#include <algorithm>

#include "Features/StreamControl/ViewModels/StreamControlTasks.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"

namespace ulvano {

void StreamControlViewModel::setSelectedResolution(ResolutionOption value) {
    selectedResolution_.set(value);
    prefs_->setTargetResolution(std::move(value));
    handleResolutionChange();
}

void StreamControlViewModel::setSelectedFPS(FrameRateOption value) {
    frameRateIsFallback_ = false;
    selectedFPS_.set(value);
    prefs_->setTargetFrameRate(value);
    handleFPSChange();
}

void StreamControlViewModel::setSelectedVideoCodec(VideoCodecFormat value) {
    selectedVideoCodec_.set(value);
    prefs_->setSelectedVideoCodec(value);
    handOverVideoCodec(value);
}

void StreamControlViewModel::setTargetBitrateMbps(double value) {
    targetBitrateMbps_.set(value);
    prefs_->setTargetBitrateMbps(value);
    pipeline_->updateBitrate(value);
}

void StreamControlViewModel::setJpegQuality(double value) {
    jpegQuality_.set(value);
    prefs_->setJpegQuality(value);
    pipeline_->updateQuality(value);
}

void StreamControlViewModel::setSelectedEncoder(std::optional<EncoderOption> value) {
    selectedEncoder_.set(value);
    if (!value) return;
    prefs_->setSelectedEncoderID(value->id);
    pipeline_->updateEncoder(*value);
}

void StreamControlViewModel::selectEncoder(const EncoderOption& encoder) { setSelectedEncoder(encoder); }

void StreamControlViewModel::detectHostFrameRateCapabilities() {
    const std::vector<double> rates = deps_.screenRefreshRates ? deps_.screenRefreshRates() : std::vector<double>{};
    const bool supports120 = isHost120HzSupported(rates);
    std::vector<FrameRateOption> options = hostSupportedCases(rates);
    is120HzSupportedByHost_.set(supports120);
    availableFPSOptions_.set(options);
    const auto offered = [&](FrameRateOption rate) { return std::find(options.begin(), options.end(), rate) != options.end(); };
    const FrameRateOption current = selectedFPS_.get();
    const FrameRateOption chosen = prefs_->targetFrameRate();
    if (!offered(current)) {
        // These screens' fallback is shown and streamed, not stored: the stored rate stays the
        // user's choice, which another copy on faster screens may be streaming at.
        frameRateIsFallback_ = true;
        selectedFPS_.set(FrameRateOption::fps60);
        handleFPSChange();
    } else if (frameRateIsFallback_ && chosen != current && offered(chosen)) {
        // The screens offer the chosen rate again.
        frameRateIsFallback_ = false;
        selectedFPS_.set(chosen);
        handleFPSChange();
    }
}

std::vector<ResolutionOption> StreamControlViewModel::buildResolutionOptions(
    const std::vector<ConnectedDeviceItem>& devices) {
    std::vector<ResolutionOption> options;
    const auto listed = [&](const ResolutionOption& option) {
        return std::find(options.begin(), options.end(), option) != options.end();
    };
    for (const auto& device : devices) {
        auto option = matchingResolutionOption(device);
        if (option && !listed(*option)) options.push_back(std::move(*option));
    }
    for (const auto& preset : ResolutionOption::standardPresets())
        if (!listed(preset)) options.push_back(preset);
    return options;
}

namespace {

// Options compare equal by size alone; a list is the same only when every option shows the
// same, so a device renamed at the same size still changes it.
bool sameAsShown(const std::vector<ResolutionOption>& a, const std::vector<ResolutionOption>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ResolutionOption& x, const ResolutionOption& y) {
        return x == y && x.id() == y.id() && x.name() == y.name() && x.isDeviceSpecific() == y.isDeviceSpecific() &&
               x.deviceIcon() == y.deviceIcon();
    });
}

}  // namespace

void StreamControlViewModel::updateAvailableResolutions(const std::vector<ConnectedDeviceItem>& devices) {
    // Every device poll comes here; a list that did not change is not announced again.
    auto options = buildResolutionOptions(devices);
    if (sameAsShown(options, availableResolutions_.get())) return;
    availableResolutions_.set(std::move(options));
}

void StreamControlViewModel::handleResolutionChange() {
    const std::uint64_t generation = ++resolutionGeneration_;
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    postToMain([weak, generation] {
        if (auto self = weak.lock()) detach(runResolutionUpdate(std::move(self), generation));
    });
}

void StreamControlViewModel::handleFPSChange() { handleResolutionChange(); }

Task<void> StreamControlViewModel::runResolutionUpdate(std::shared_ptr<StreamControlViewModel> self,
                                                       std::uint64_t generation) {
    // A newer change was made before this one ran: that one carries the newest values.
    if (generation != self->resolutionGeneration_) co_return;
    const ResolutionOption resolution = self->selectedResolution_.get();
    const std::int64_t fps = rawValue(self->selectedFPS_.get());
    // A failure is dropped: the preference and the property already hold the new value.
    co_await streamcontrol::failureOf(self->pipeline_->updateResolution(resolution.width(), resolution.height(), fps));
    co_await streamcontrol::onMain();
}

}  // namespace ulvano
