/*
 * Connects the stream control model to its device hub: touches, control commands, capability
 * reports and changes of the device list come in as hub callbacks and leave as injected input,
 * pipeline calls, log lines or an automatic stop. The first three are handled at once inside the
 * callback, while device lists wait for a later turn of the main queue. The flag
 * deviceListPending_ joins the two halves of that wait. Source lookup for a touch reads the hub's
 * and the model's current lists each time.
 */
#include <algorithm>
#include <string>

#include "Features/StreamControl/ViewModels/DeviceEventRules.h"
#include "Features/StreamControl/ViewModels/DeviceText.h"
#include "Features/StreamControl/ViewModels/SourceSelection.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"

namespace ulvano {

void StreamControlViewModel::setupMultiDeviceCallbacks() {
    // The callbacks kept by the hub hold a weak pointer, so they neither prolong the model's life
    // nor act after it has ended. A shared_ptr must already own the model when this runs, since
    // weak_from_this() yields an empty pointer in a constructor.
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    deviceHub_->onTouchReceived = [weak](const TouchInputEvent& event) {
        if (auto self = weak.lock()) self->handleTouch(event);
    };
    deviceHub_->onControlCommandReceived = [weak](const std::string& deviceID, std::uint8_t command,
                                                  std::uint8_t param) {
        if (auto self = weak.lock()) self->handleControlCommand(deviceID, command, param);
    };
    deviceHub_->onCapabilitiesReceived = [weak](const std::string& deviceID, Bytes capabilities) {
        if (auto self = weak.lock()) self->handleCapabilities(deviceID, capabilities);
    };
    // The hub publishes synchronously on the main thread, also from inside this model's own
    // stop loop. Each list is handled on a later turn of the main queue, after the work under
    // way, and lists that arrive meanwhile join that one turn: it reads the hub's list then.
    cancellables_.push_back(deviceHub_->connectedDevices.subscribe(
        [weak](const std::vector<ConnectedDeviceItem>&) {
            // Checked before the flag is raised: a flag set without a posted turn would never be
            // cleared and would block later lists.
            if (!MainQueue::isInstalled()) return;
            auto self = weak.lock();
            if (!self || self->deviceListPending_) return;
            self->deviceListPending_ = true;
            postToMain([weak] {
                auto self = weak.lock();
                if (!self) return;
                // Cleared before the list is handled, so a list published during handleDeviceList,
                // for example by its stopTransmission call, gets a turn of its own.
                self->deviceListPending_ = false;
                self->handleDeviceList(self->deviceHub_->connectedDevices.get());
            });
        },
        /*receiveCurrent=*/true));
}

std::optional<DisplaySourceItem> StreamControlViewModel::findAssignedSource(const std::string& deviceID) const {
    const auto devices = deviceHub_->connectedDevices.get();
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&](const ConnectedDeviceItem& entry) { return entry.id() == deviceID; });
    // An unknown device and a device without an assignment give the same empty result, which
    // handleTouch answers with the selected source.
    if (device == devices.end() || !device->assignedSourceID()) return std::nullopt;
    const auto displays = availableDisplays_.get();
    const auto windows = availableWindows_.get();
    const auto media = availableMediaSources_.get();
    return SourceLists{displays, windows, media}.find(*device->assignedSourceID());
}

void StreamControlViewModel::handleTouch(const TouchInputEvent& event) {
    std::optional<DisplaySourceItem> target = findAssignedSource(event.deviceID);
    // The device's own assignment wins over the selection. With neither, injectTouch still gets
    // the event, with an empty target.
    if (!target) target = selectedSource_.get();
    if (deps_.injectTouch) deps_.injectTouch(event, target);
}

void StreamControlViewModel::handleControlCommand(const std::string& deviceID, std::uint8_t command,
                                                  std::uint8_t param) {
    Log::info("[StreamControlViewModel] Received Android Control Command: cmd=%d, param=%d from device=%s", command,
              param, escapedDeviceText(deviceID).c_str());
    const ControlAction action = controlActionFor(command, param);
    switch (action.kind) {
        case ControlAction::Kind::togglePlayPause: pipeline_->toggleVideoPlayPause(); break;
        case ControlAction::Kind::seekBy: pipeline_->seekVideoBy(action.seconds); break;
        case ControlAction::Kind::none: break;
    }
}

void StreamControlViewModel::handleCapabilities(const std::string& deviceID, const Bytes& capabilities) {
    const auto text = capabilitiesLogText(view(capabilities));
    if (!text) return;
    Log::info("[StreamControlViewModel] Received Android capabilities from device %s: %s",
              escapedDeviceText(deviceID).c_str(), text->c_str());
}

void StreamControlViewModel::handleDeviceList(const std::vector<ConnectedDeviceItem>& devices) {
    objectWillChange_.send(std::monostate{});
    updateAvailableResolutions(devices);
    // The resolutions have been updated by now, so returning here skips just the error message and
    // the stop.
    if (!shouldAutoStop(isSending_.get(), connectingDeviceIDs_.get(), devices)) return;
    setErrorMessage(std::string(devicesDisconnectedMessage));
    stopTransmission();
}

}  // namespace ulvano
