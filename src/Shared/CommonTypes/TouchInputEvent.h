#pragma once

#include <cstdint>
#include <string>

#include "Shared/CommonTypes/TouchEventType.h"

namespace ulvano {

// One touch sent by a device. Positions are fractions of the picture (0 left/top, 1 right/bottom).
struct TouchInputEvent {
    std::string deviceID;
    TouchEventType type = TouchEventType::down;
    double normX = 0;
    double normY = 0;
    double deltaX = 0;
    double deltaY = 0;
    double pressure = 0;
    // Host-clock nanoseconds at which the event was received.
    std::uint64_t timestampNs = 0;
};

}  // namespace ulvano
