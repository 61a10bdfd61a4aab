#pragma once

#include <memory>

#include "Core/Transport/ADB/ADBProcessManager.h"
#include "Core/Transport/AOA/AOAUSBMonitor.h"
#include "Core/Transport/DeviceDiscoverySources.h"
#include "Core/Transport/USBMuxd/NativeUSBMuxdMonitor.h"

namespace ulvano {

// The real discovery sources: the USB accessory monitor, the adb process manager and the
// usbmuxd monitor. The three must outlive this object.
class SystemDeviceDiscovery final : public DeviceDiscoverySources {
public:
    SystemDeviceDiscovery(AOAUSBMonitor& accessoryMonitor, ADBProcessManager& adb,
                          std::shared_ptr<NativeUSBMuxdMonitor> usbmuxdMonitor);
    // Over the process-wide instances.
    SystemDeviceDiscovery();

    void startMonitoring(std::function<void()> onChange) override;
    Task<std::vector<ConnectedDeviceItem>> scanAccessoryDevices() override;
    Task<std::vector<ConnectedDeviceItem>> scanAdbDevices() override;
    std::vector<ConnectedDeviceItem> usbmuxdDevices() override;

private:
    AOAUSBMonitor& accessoryMonitor_;
    ADBProcessManager& adb_;
    std::shared_ptr<NativeUSBMuxdMonitor> usbmuxdMonitor_;
};

}  // namespace ulvano
