#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "Platform/Dispatch/Task.h"
#include "Platform/Usb/UsbHost.h"
#include "Shared/CommonTypes/ConnectedDeviceItem.h"

namespace ulvano {

// Finds Android devices on USB without adb: lists the devices already in accessory mode and
// asks every other eligible device to restart in accessory mode with this program's
// identification strings. A device that switches comes back with Google's vendor id and an
// accessory product id, and a later scan lists it. Never reports an error: a failure only
// leaves a device out or skips its switch.
class AOAUSBMonitor final {
public:
    // Every control request has this time-out, so one device that does not answer cannot
    // stall a scan for long.
    static constexpr std::chrono::milliseconds controlTimeout{1000};

    explicit AOAUSBMonitor(std::shared_ptr<UsbHost> host);

    // The shared monitor on the system's USB host.
    static AOAUSBMonitor& shared();

    // Runs the walk on the worker pool (it blocks on control requests) and resumes the caller
    // there with the accessory-mode devices in the host's order.
    Task<std::vector<ConnectedDeviceItem>> scanAndSwitchDevices();

    // The walk itself, on the calling thread.
    std::vector<ConnectedDeviceItem> scanAndSwitchDevicesNow();

    // The list entry of a device in accessory mode.
    static ConnectedDeviceItem makeListEntry(const UsbDeviceInfo& device);

private:
    // Devices that refused the switch, by bus, address, vendor and product: they are not
    // asked again while they stay where they are (a re-plugged device gets a new address).
    using DeviceKey = std::tuple<std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t>;

    // Keeps the set to devices still on the bus, so an address taken over later starts clean.
    void forgetRefusalsOfDevicesGone(const std::vector<UsbDeviceInfo>& devices);
    static DeviceKey keyOf(const UsbDeviceInfo& device);
    static bool mayBeSwitched(const UsbDeviceInfo& device);
    // True when the device answered the protocol request; false when it refused.
    bool attemptAOASwitch(const UsbDeviceInfo& device);

    std::shared_ptr<UsbHost> host_;
    std::mutex refusedMutex_;
    std::set<DeviceKey> refused_;
};

}  // namespace ulvano
