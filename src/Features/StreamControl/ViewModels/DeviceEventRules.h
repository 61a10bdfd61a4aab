#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Shared/CommonTypes/ConnectedDeviceItem.h"

namespace ulvano {

// What a media control command from a device asks of the imported video's player.
struct ControlAction {
    enum class Kind { none, togglePlayPause, seekBy };
    Kind kind = Kind::none;
    // Signed seconds, for seekBy.
    double seconds = 0;
    friend bool operator==(const ControlAction&, const ControlAction&) = default;
};

// Commands 1 (play), 2 (pause) and 3 (play/pause) all toggle; 4 and 5 seek back and forward by
// `param` seconds, 5 when `param` is 0; anything else asks nothing.
ControlAction controlActionFor(std::uint8_t command, std::uint8_t param);

// Whether transmission stops by itself for this device list: it is sending, no per-device start
// is under way, no device streams, and every listed device but the network placeholder is
// offline (also when there is none).
bool shouldAutoStop(bool isSending, const std::set<std::string>& connectingDeviceIDs,
                    const std::vector<ConnectedDeviceItem>& devices);

}  // namespace ulvano
