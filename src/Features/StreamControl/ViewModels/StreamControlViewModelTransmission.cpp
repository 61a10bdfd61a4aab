#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Features/StreamControl/ViewModels/ConnectionErrorText.h"
#include "Features/StreamControl/ViewModels/DeviceText.h"
#include "Features/StreamControl/ViewModels/StreamControlTasks.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
#include "Platform/Log/Log.h"

// How starts and stops interleave. Every operation runs on the main thread; the start tasks
// wait for the hub and the pipeline and continue on the main queue. A full stop counts up
// `transmissionGeneration_` the moment it is asked for, and a start remembers the count of the
// moment it was asked for: a start that finds the count moved on when it wakes was overtaken by
// a stop, so it undoes what it just got (a device that came up, a pipeline that started) and
// touches no flag the stop or a newer start owns. A stop of one device is counted the same way,
// per device, and overtakes that device's start.

namespace ulvano {

namespace {

bool anotherDeviceStreaming(const std::vector<ConnectedDeviceItem>& devices, const std::string& deviceID) {
    return std::any_of(devices.begin(), devices.end(), [&](const ConnectedDeviceItem& device) {
        return device.id() != deviceID && device.state() == DeviceConnectionState::streaming;
    });
}

}  // namespace

void StreamControlViewModel::setIsSending(bool value) {
    isSending_.set(value);
    if (isInternalStateUpdate_) return;
    if (!value) {
        stopTransmission();
        return;
    }
    // An outside request to send: everything stops first, and the flag comes back only when
    // the global start that follows succeeds.
    setIsSending(false);
    startTransmission();
}

void StreamControlViewModel::writeIsSendingInternally(bool value) {
    isInternalStateUpdate_ = true;
    setIsSending(value);
    isInternalStateUpdate_ = false;
}

void StreamControlViewModel::setIsMuted(bool value) { isMuted_.set(value); }

void StreamControlViewModel::setErrorMessage(std::optional<std::string> value, std::optional<std::string> deviceID) {
    errorDeviceID_ = value ? std::move(deviceID) : std::nullopt;
    errorMessage_.set(std::move(value));
}

void StreamControlViewModel::setIsCheckingConnection(bool value) { isCheckingConnection_.set(value); }

void StreamControlViewModel::setConnectingDeviceIDs(std::set<std::string> value) {
    connectingDeviceIDs_.set(std::move(value));
}

void StreamControlViewModel::toggleTransmission() {
    if (isSending_.get()) stopTransmission();
    else startTransmission();
}

void StreamControlViewModel::toggleSending() { toggleTransmission(); }

void StreamControlViewModel::startTransmission() {
    if (isSending_.get() || isCheckingConnection_.get()) return;
    const std::uint64_t generation = transmissionGeneration_;
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    postToMain([weak, generation] {
        if (auto self = weak.lock()) detach(runGlobalStart(std::move(self), generation));
    });
}

void StreamControlViewModel::stopTransmission() {
    // Counted now, not when the stop runs: a start asked for before this stop has lost already.
    ++transmissionGeneration_;
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    postToMain([weak] {
        if (auto self = weak.lock()) detach(runFullStop(std::move(self)));
    });
}

void StreamControlViewModel::toggleTransmission(const ConnectedDeviceItem& device) {
    if (device.state() == DeviceConnectionState::streaming) stopTransmission(device);
    else startTransmission(device);
}

void StreamControlViewModel::startTransmission(const ConnectedDeviceItem& device) {
    if (connectingDeviceIDs_.get().count(device.id())) return;
    // Marked at once, so a second click before the task runs finds the device connecting.
    setErrorMessage(std::nullopt);
    {
        auto ids = connectingDeviceIDs_.get();
        ids.insert(device.id());
        setConnectingDeviceIDs(std::move(ids));
    }
    const std::uint64_t generation = transmissionGeneration_;
    const std::uint64_t deviceStops = deviceStops_[device.id()];
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    postToMain([weak, device, generation, deviceStops] {
        if (auto self = weak.lock()) detach(runDeviceStart(std::move(self), device, generation, deviceStops));
    });
}

void StreamControlViewModel::stopTransmission(const ConnectedDeviceItem& device) {
    // Counted now, as a full stop is: a start of this device asked for before it has lost.
    ++deviceStops_[device.id()];
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    postToMain([weak, device] {
        if (auto self = weak.lock()) detach(runDeviceStop(std::move(self), device));
    });
}

std::string StreamControlViewModel::formatConnectionError(const Error& error, const ConnectedDeviceItem& device) {
    return connectionErrorText(error, device);
}

bool StreamControlViewModel::transmissionStillWanted(const std::string& exceptDeviceID) const {
    if (anotherDeviceStreaming(deviceHub_->connectedDevices.get(), exceptDeviceID)) return true;
    const auto connecting = connectingDeviceIDs_.get();
    return std::any_of(connecting.begin(), connecting.end(),
                       [&](const std::string& id) { return id != exceptDeviceID; });
}

void StreamControlViewModel::stopPipelineUnlessWanted(const std::string& exceptDeviceID) {
    if (transmissionStillWanted(exceptDeviceID)) return;
    pipeline_->stopTransmission();
    writeIsSendingInternally(false);
}

Task<std::optional<Error>> StreamControlViewModel::startPipeline(std::shared_ptr<StreamControlViewModel> self) {
    if (const auto source = self->selectedSource_.get())
        if (auto descriptor = self->findDescriptor(*source)) {
            // A source that cannot be switched to leaves the pipeline on the one it had.
            auto switched = streamcontrol::failureOf(self->pipeline_->updateSource(std::move(*descriptor)));
            co_await switched;
            co_await streamcontrol::onMain();
        }
    ++self->pipelineStartsInFlight_;
    auto started = streamcontrol::failureOf(self->pipeline_->startTransmission());
    std::optional<Error> failure = co_await started;
    co_await streamcontrol::onMain();
    --self->pipelineStartsInFlight_;
    co_return failure;
}

void StreamControlViewModel::undoOvertakenPipelineStart() {
    // The stop that overtook this start stopped the pipeline before it had started; nothing
    // else wants it now unless a newer start has taken over (it is sending, or still starting).
    if (!isSending_.get() && pipelineStartsInFlight_ == 0) pipeline_->stopTransmission();
}

Task<void> StreamControlViewModel::runGlobalStart(std::shared_ptr<StreamControlViewModel> self,
                                                  std::uint64_t generation) {
    // A stop came first, or an earlier start task is already under way.
    if (generation != self->transmissionGeneration_) co_return;
    if (self->isSending_.get() || self->isCheckingConnection_.get()) co_return;
    self->setErrorMessage(std::nullopt);
    self->setIsCheckingConnection(true);
    const auto overtaken = [&] { return generation != self->transmissionGeneration_; };

    std::vector<ConnectedDeviceItem> targets;
    for (const auto& device : self->deviceHub_->connectedDevices.get())
        if (device.id() != DeviceHubManager::placeholderID) targets.push_back(device);
    if (targets.empty()) {
        self->setErrorMessage(std::string(noDeviceMessage));
        self->setIsCheckingConnection(false);
        co_return;
    }

    int successes = 0;
    std::vector<std::string> failures;
    std::set<std::string> failedDevices;
    for (const auto& target : targets) {
        auto attempt = streamcontrol::failureOf(self->deviceHub_->startStreaming(target.id()));
        const std::optional<Error> failure = co_await attempt;
        co_await streamcontrol::onMain();
        if (overtaken()) {
            // The stop has run: a device that came up after it goes down again, and no further
            // device is asked. The stop owns the flags now.
            if (!failure) self->deviceHub_->stopStreaming(target.id());
            co_return;
        }
        if (!failure) {
            ++successes;
            continue;
        }
        if (isCancellation(*failure)) continue;
        std::string text = formatConnectionError(*failure, target);
        Log::info("[StreamControlViewModel] Connection check failed for %s: %s", escapedDeviceText(target.name()).c_str(),
                  escapedDeviceText(text).c_str());
        failures.push_back(std::move(text));
        failedDevices.insert(target.id());
    }

    if (successes == 0) {
        // Starts that ended cancelled (a stop of that device, a refresh that replaced its link)
        // were stopped, not refused: they leave nothing to tell.
        std::string joined;
        for (const auto& text : failures) joined += (joined.empty() ? "" : "\n") + text;
        // A message about one device names it, so that dismissing it leads back to its row.
        if (!joined.empty())
            self->setErrorMessage(std::move(joined), failedDevices.size() == 1
                                                         ? std::optional(*failedDevices.begin())
                                                         : std::nullopt);
        self->setIsCheckingConnection(false);
        co_return;
    }

    auto pipelineStart = startPipeline(self);
    const std::optional<Error> failure = co_await pipelineStart;
    if (overtaken()) {
        if (!failure) self->undoOvertakenPipelineStart();
        co_return;
    }
    if (!failure) {
        self->writeIsSendingInternally(true);
        self->setIsCheckingConnection(false);
        co_return;
    }
    // A pipeline start cancelled by a stop (the last answering device stopped meanwhile) ends
    // the start as that stop would: nothing to tell.
    if (!isCancellation(*failure))
        self->setErrorMessage(std::string(pipelineStartFailedPrefix) + failure->localizedDescription());
    self->writeIsSendingInternally(false);
    self->setIsCheckingConnection(false);
    for (const auto& target : targets) self->deviceHub_->stopStreaming(target.id());
}

Task<void> StreamControlViewModel::runFullStop(std::shared_ptr<StreamControlViewModel> self) {
    self->pipeline_->stopTransmission();
    for (const auto& device : self->deviceHub_->connectedDevices.get()) self->deviceHub_->stopStreaming(device.id());
    // Also the links of devices that left the list meanwhile, and starts still under way.
    self->deviceHub_->stopAll();
    self->writeIsSendingInternally(false);
    self->setIsCheckingConnection(false);
    co_return;
}

Task<void> StreamControlViewModel::runDeviceStart(std::shared_ptr<StreamControlViewModel> self,
                                                  ConnectedDeviceItem device, std::uint64_t generation,
                                                  std::uint64_t deviceStops) {
    // Whatever happens below, the device stops being "connecting" when this task ends.
    struct Finish {
        StreamControlViewModel& model;
        const std::string& id;
        ~Finish() {
            auto ids = model.connectingDeviceIDs_.get();
            if (ids.erase(id)) model.setConnectingDeviceIDs(std::move(ids));
        }
    } finish{*self, device.id()};
    const auto overtaken = [&] {
        return generation != self->transmissionGeneration_ || deviceStops != self->deviceStops_[device.id()];
    };
    if (overtaken()) co_return;

    if (!self->isSending_.get()) {
        auto pipelineStart = startPipeline(self);
        const std::optional<Error> failure = co_await pipelineStart;
        if (overtaken()) {
            if (!failure) self->undoOvertakenPipelineStart();
            co_return;
        }
        if (failure) {
            if (!isCancellation(*failure))
                self->setErrorMessage(std::string(pipelineStartFailedPrefix) + failure->localizedDescription(),
                                      device.id());
            co_return;
        }
        self->writeIsSendingInternally(true);
    }

    auto attempt = streamcontrol::failureOf(self->deviceHub_->startStreaming(device.id()));
    const std::optional<Error> failure = co_await attempt;
    co_await streamcontrol::onMain();
    if (overtaken()) {
        // A stop of everything or of this device has run and settled the pipeline; a device
        // that came up after it goes down again.
        if (!failure) self->deviceHub_->stopStreaming(device.id());
        co_return;
    }
    if (!failure) co_return;
    // A stop of this device while it was connecting cancelled the start: nothing to report.
    if (!isCancellation(*failure))
        self->setErrorMessage("向 " + device.name() + " 推流失败: " + formatConnectionError(*failure, device),
                              device.id());
    self->stopPipelineUnlessWanted(device.id());
}

Task<void> StreamControlViewModel::runDeviceStop(std::shared_ptr<StreamControlViewModel> self,
                                                 ConnectedDeviceItem device) {
    self->deviceHub_->stopStreaming(device.id());
    self->stopPipelineUnlessWanted(device.id());
    co_return;
}

}  // namespace ulvano
