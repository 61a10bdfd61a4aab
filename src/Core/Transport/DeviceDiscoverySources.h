#pragma once

#include <functional>
#include <vector>

#include "Platform/Dispatch/Task.h"
#include "Shared/CommonTypes/ConnectedDeviceItem.h"

namespace ulvano {

// Where the device hub learns which devices are attached: the USB accessory scan, the adb
// scan and the usbmuxd monitor's table. The product uses SystemDeviceDiscovery; tests bring
// their own sources, since no phone is attached there.
class DeviceDiscoverySources {
public:
    virtual ~DeviceDiscoverySources() = default;

    // Starts watching for iPhones and iPads; `onChange` is called on the main queue whenever
    // one attaches, detaches or is identified. Replaces any earlier callback.
    virtual void startMonitoring(std::function<void()> onChange) = 0;
    // Android devices already in accessory mode (asking the others to switch); never fails.
    virtual Task<std::vector<ConnectedDeviceItem>> scanAccessoryDevices() = 0;
    // Android devices the adb tool lists; never fails.
    virtual Task<std::vector<ConnectedDeviceItem>> scanAdbDevices() = 0;
    // The iPhones and iPads known now, in the monitor's table order.
    virtual std::vector<ConnectedDeviceItem> usbmuxdDevices() = 0;
};

}  // namespace ulvano
