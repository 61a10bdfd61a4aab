/*
 * Forwards discovery calls to three sources: the accessory and adb scans come back as tasks, while
 * the usbmuxd devices are read at once from the table the monitor keeps. The change callback
 * discards the list it receives and only signals that something changed, so a caller fetches the
 * new list through usbmuxdDevices().
 */
#include "Core/Transport/SystemDeviceDiscovery.h"

#include <utility>

namespace ulvano {

SystemDeviceDiscovery::SystemDeviceDiscovery(AOAUSBMonitor& accessoryMonitor, ADBProcessManager& adb,
                                             std::shared_ptr<NativeUSBMuxdMonitor> usbmuxdMonitor)
    : accessoryMonitor_(accessoryMonitor), adb_(adb), usbmuxdMonitor_(std::move(usbmuxdMonitor)) {}

SystemDeviceDiscovery::SystemDeviceDiscovery()
    : SystemDeviceDiscovery(AOAUSBMonitor::shared(), ADBProcessManager::shared(), NativeUSBMuxdMonitor::shared()) {}

void SystemDeviceDiscovery::startMonitoring(std::function<void()> onChange) {
    usbmuxdMonitor_->startMonitoring();
    usbmuxdMonitor_->setOnDeviceListChanged(
        [onChange = std::move(onChange)](std::vector<ConnectedDeviceItem>) { onChange(); });
}

Task<std::vector<ConnectedDeviceItem>> SystemDeviceDiscovery::scanAccessoryDevices() {
    return accessoryMonitor_.scanAndSwitchDevices();
}

Task<std::vector<ConnectedDeviceItem>> SystemDeviceDiscovery::scanAdbDevices() { return adb_.scanDevices(); }

std::vector<ConnectedDeviceItem> SystemDeviceDiscovery::usbmuxdDevices() {
    std::vector<ConnectedDeviceItem> devices;
    // detectedDevices() returns a copy of the table, so moving the items out leaves the monitor's
    // own entries whole.
    for (auto& [number, item] : usbmuxdMonitor_->detectedDevices()) devices.push_back(std::move(item));
    return devices;
}

}  // namespace ulvano
