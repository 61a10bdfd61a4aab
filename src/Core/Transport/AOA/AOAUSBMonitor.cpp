/*
 * Walks the USB host's device list once per scan, turning accessory-mode devices into list entries
 * and sending the switch requests to the others that qualify. The refused set carries over between
 * scans: it is first trimmed to the devices still present, then consulted before an attempt, and
 * it grows when an attempt returns false. Its mutex is held for these set operations and not
 * during USB requests. A device switched in one scan is missing from that scan's result, because
 * the walk uses the list taken at its start.
 */
#include "Core/Transport/AOA/AOAUSBMonitor.h"

#include <cstdio>
#include <string>

#include "Core/Transport/AOA/AOAConstants.h"
#include "Core/Transport/DeviceIDPrefix.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Usb/LibusbHost.h"

namespace ulvano {
namespace {

constexpr std::uint16_t appleVendorID = 0x05AC;
constexpr std::uint16_t linuxFoundationVendorID = 0x1D6B;  // every root hub
constexpr std::uint8_t hubClass = 0x09;
constexpr std::uint8_t vendorIn = 0xC0;   // device to host, vendor, device
constexpr std::uint8_t vendorOut = 0x40;  // host to device, vendor, device

}  // namespace

AOAUSBMonitor::AOAUSBMonitor(std::shared_ptr<UsbHost> host) : host_(std::move(host)) {}

AOAUSBMonitor& AOAUSBMonitor::shared() {
    static AOAUSBMonitor instance(LibusbHost::shared());
    return instance;
}

Task<std::vector<ConnectedDeviceItem>> AOAUSBMonitor::scanAndSwitchDevices() {
    co_await WorkerPool::shared().schedule();
    co_return scanAndSwitchDevicesNow();
}

std::vector<ConnectedDeviceItem> AOAUSBMonitor::scanAndSwitchDevicesNow() {
    std::vector<ConnectedDeviceItem> list;
    const std::vector<UsbDeviceInfo> devices = host_->devices();
    forgetRefusalsOfDevicesGone(devices);
    for (const UsbDeviceInfo& device : devices) {
        if (AOAConstants::isAccessoryMode(device.vendorID, device.productID)) {
            list.push_back(makeListEntry(device));
        } else if (mayBeSwitched(device)) {
            {
                std::lock_guard lock(refusedMutex_);
                if (refused_.count(keyOf(device))) continue;
            }
            // False is remembered and ends the asking for this key. True also covers a device that
            // could not be opened, so that one stays eligible for the next scan.
            if (!attemptAOASwitch(device)) {
                std::lock_guard lock(refusedMutex_);
                refused_.insert(keyOf(device));
            }
        }
    }
    return list;
}

ConnectedDeviceItem AOAUSBMonitor::makeListEntry(const UsbDeviceInfo& device) {
    std::string id(DeviceIDPrefix::accessory);
    if (device.serialNumber && !device.serialNumber->empty()) {
        id += *device.serialNumber;
    } else {
        char ids[16];
        // Without a serial number the ids stand in for it: vendor 0x18D1 with product 0x2D01 gives
        // "18D1_2D01", nine characters and the terminator in a 16-byte buffer. The transporter
        // recognises such an id by its underscore, so the separator must stay.
        std::snprintf(ids, sizeof ids, "%04X_%04X", static_cast<unsigned>(device.vendorID),
                      static_cast<unsigned>(device.productID));
        id += ids;
    }
    std::string name = device.productName && !device.productName->empty() ? *device.productName : "Android Device";
    return ConnectedDeviceItem(std::move(id), std::move(name), "AOA 2.0 Direct USB", DevicePlatform::androidAOA,
                               DeviceConnectionState::online, true, std::nullopt, 0, 60, "1920 × 1080");
}

void AOAUSBMonitor::forgetRefusalsOfDevicesGone(const std::vector<UsbDeviceInfo>& devices) {
    std::set<DeviceKey> present;
    for (const UsbDeviceInfo& device : devices) present.insert(keyOf(device));
    std::lock_guard lock(refusedMutex_);
    std::erase_if(refused_, [&](const DeviceKey& key) { return !present.count(key); });
}

AOAUSBMonitor::DeviceKey AOAUSBMonitor::keyOf(const UsbDeviceInfo& device) {
    return {device.busNumber, device.address, device.vendorID, device.productID};
}

bool AOAUSBMonitor::mayBeSwitched(const UsbDeviceInfo& device) {
    // Apple devices have their own road, vendor 0 is no real device, and hubs (root hubs
    // included) carry no phone of their own: none of them is asked.
    if (device.vendorID == 0 || device.vendorID == appleVendorID) return false;
    if (device.vendorID == linuxFoundationVendorID || device.deviceClass == hubClass) return false;
    return true;
}

bool AOAUSBMonitor::attemptAOASwitch(const UsbDeviceInfo& device) {
    // A device that cannot be opened (no permission, gone) gets no request; it is asked again
    // on the next scan, since permissions may change when its rule is installed.
    auto handle = host_->open(device);
    if (!handle) return true;

    std::uint8_t reply[2] = {0, 0};
    const UsbTransfer protocol =
        handle->controlTransfer(vendorIn, AOAConstants::reqGetProtocol, 0, 0, reply, controlTimeout);
    // Exactly two bytes, little-endian: a shorter reply carries no version.
    if (!protocol.ok() || protocol.length != sizeof reply) return false;
    // The low byte comes first: a reply of 02 00 gives version 2. Version 0 counts as a refusal.
    const auto version = static_cast<std::uint16_t>(reply[0] | (reply[1] << 8));
    if (version == 0) return false;

    for (std::size_t index = 0; index < AOAConstants::identificationStrings.size(); ++index) {
        const std::string_view text = AOAConstants::identificationStrings[index];
        std::vector<std::uint8_t> data(text.begin(), text.end());
        // The string travels with its terminating zero, and its position in the array goes out as
        // the request's index, so the order of the array matters.
        data.push_back(0);
        handle->controlTransfer(vendorOut, AOAConstants::reqSendString, 0, static_cast<std::uint16_t>(index), data,
                                controlTimeout);
    }
    // From here on the result is true whatever the string and start requests returned; a device
    // that did not switch is simply asked again by a later scan.
    handle->controlTransfer(vendorOut, AOAConstants::reqStartAccessory, 0, 0, {}, controlTimeout);
    return true;
}

}  // namespace ulvano
