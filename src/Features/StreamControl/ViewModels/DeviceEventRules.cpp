/*
 * Two pure decisions over device data: what a media command asks of the player, and whether
 * sending ends by itself.
 */
#include "Features/StreamControl/ViewModels/DeviceEventRules.h"

#include <algorithm>

#include "Core/Transport/DeviceHubManager.h"

namespace ulvano {

ControlAction controlActionFor(std::uint8_t command, std::uint8_t param) {
    // The step is one byte, so a seek covers 1 to 255 seconds: command 4 with param 10 gives
    // -10.0, with param 0 it gives -5.0.
    const double seconds = param == 0 ? 5.0 : static_cast<double>(param);
    switch (command) {
        case 1:
        case 2:
        case 3: return {ControlAction::Kind::togglePlayPause, 0};
        case 4: return {ControlAction::Kind::seekBy, -seconds};
        case 5: return {ControlAction::Kind::seekBy, seconds};
        default: return {};
    }
}

bool shouldAutoStop(bool isSending, const std::set<std::string>& connectingDeviceIDs,
                    const std::vector<ConnectedDeviceItem>& devices) {
    if (!isSending || !connectingDeviceIDs.empty()) return false;
    const auto streams = [](const ConnectedDeviceItem& d) { return d.state() == DeviceConnectionState::streaming; };
    if (std::any_of(devices.begin(), devices.end(), streams)) return false;
    // all_of holds for an empty list, so sending to nobody stops; a device in any state but
    // offline keeps it going.
    return std::all_of(devices.begin(), devices.end(), [](const ConnectedDeviceItem& d) {
        return d.id() == DeviceHubManager::placeholderID || d.state() == DeviceConnectionState::offline;
    });
}

}  // namespace ulvano
