#include <algorithm>
#include <string>
#include <string_view>

#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"

namespace ulvano {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        if ((length == 2 && codePoint < 0x80) || (length == 3 && codePoint < 0x800) ||
            (length == 4 && codePoint < 0x10000) || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

void StreamControlViewModel::setupMultiDeviceCallbacks() {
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
    // The hub publishes on the main thread; the list reaches this model on a later turn of the
    // main queue, the current list first.
    cancellables_.push_back(deviceHub_->connectedDevices.subscribe(
        [weak](const std::vector<ConnectedDeviceItem>& devices) {
            if (!MainQueue::isInstalled()) return;
            postToMain([weak, devices] {
                if (auto self = weak.lock()) self->handleDeviceList(devices);
            });
        },
        /*receiveCurrent=*/true));
}

std::optional<DisplaySourceItem> StreamControlViewModel::findAssignedSource(const std::string& deviceID) const {
    const auto devices = deviceHub_->connectedDevices.get();
    const auto device = std::find_if(devices.begin(), devices.end(),
                                     [&](const ConnectedDeviceItem& entry) { return entry.id() == deviceID; });
    if (device == devices.end() || !device->assignedSourceID()) return std::nullopt;
    const std::string& sourceID = *device->assignedSourceID();
    for (const auto* list : {&availableDisplays_, &availableWindows_, &availableMediaSources_}) {
        const auto items = list->get();
        for (const auto& item : items)
            if (item.id() == sourceID) return item;
    }
    return std::nullopt;
}

void StreamControlViewModel::handleTouch(const TouchInputEvent& event) {
    std::optional<DisplaySourceItem> target = findAssignedSource(event.deviceID);
    if (!target) target = selectedSource_.get();
    if (deps_.injectTouch) deps_.injectTouch(event, target);
}

void StreamControlViewModel::handleControlCommand(const std::string& deviceID, std::uint8_t command,
                                                  std::uint8_t param) {
    Log::info("[StreamControlViewModel] Received Android Control Command: cmd=%d, param=%d from device=%s", command,
              param, deviceID.c_str());
    const double seconds = param == 0 ? 5.0 : static_cast<double>(param);
    switch (command) {
        case 1:
        case 2:
        case 3: pipeline_->toggleVideoPlayPause(); break;
        case 4: pipeline_->seekVideoBy(-seconds); break;
        case 5: pipeline_->seekVideoBy(seconds); break;
        default: break;
    }
}

void StreamControlViewModel::handleCapabilities(const std::string& deviceID, const Bytes& capabilities) {
    const auto bytes = view(capabilities);
    if (!isValidUtf8(bytes)) return;
    const std::string text(bytes.begin(), bytes.end());
    Log::info("[StreamControlViewModel] Received Android capabilities from device %s: %s", deviceID.c_str(),
              text.c_str());
}

void StreamControlViewModel::handleDeviceList(const std::vector<ConnectedDeviceItem>& devices) {
    objectWillChange_.send(std::monostate{});
    updateAvailableResolutions(devices);
    if (!isSending_.get()) return;
    if (!connectingDeviceIDs_.get().empty()) return;
    const bool anyStreaming = std::any_of(devices.begin(), devices.end(), [](const ConnectedDeviceItem& device) {
        return device.state() == DeviceConnectionState::streaming;
    });
    if (anyStreaming) return;
    const bool allOffline = std::all_of(devices.begin(), devices.end(), [](const ConnectedDeviceItem& device) {
        return device.id() == DeviceHubManager::placeholderID || device.state() == DeviceConnectionState::offline;
    });
    if (!allOffline) return;
    setErrorMessage(std::string(devicesDisconnectedMessage));
    stopTransmission();
}

}  // namespace ulvano
