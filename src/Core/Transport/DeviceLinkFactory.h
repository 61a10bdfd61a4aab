#pragma once

#include <memory>

#include "Core/Transport/Protocols/FrameTransporter.h"
#include "Shared/CommonTypes/ConnectedDeviceItem.h"

namespace ulvano {

// Makes the link the device hub opens for a device entry. The product uses
// SystemDeviceLinkFactory (one road per platform); tests make links of their own.
class DeviceLinkFactory {
public:
    virtual ~DeviceLinkFactory() = default;

    // A new, unstarted link whose deviceID() is the entry's id.
    virtual std::shared_ptr<FrameTransporter> makeLink(const ConnectedDeviceItem& device) = 0;
};

}  // namespace ulvano
