/*
 * Turns a discovered device into a transport link by switching on its platform. The collaborators
 * kept from construction supply what a link needs beyond the device id: the monitor gives the
 * usbmuxd number, and the adb manager and the USB host are handed on to the links that use them.
 */
#include "Core/Transport/SystemDeviceLinkFactory.h"

#include <utility>

#include "Core/Transport/ADB/ADBTunnelConnection.h"
#include "Core/Transport/AOA/AOAUSBTransporter.h"
#include "Core/Transport/Network/TCPSocketTransporter.h"
#include "Core/Transport/USBMuxd/USBMuxdTransporter.h"
#include "Platform/Usb/LibusbHost.h"

namespace ulvano {

SystemDeviceLinkFactory::SystemDeviceLinkFactory(std::shared_ptr<NativeUSBMuxdMonitor> usbmuxdMonitor,
                                                 ADBProcessManager& adb, std::shared_ptr<UsbHost> usbHost)
    : usbmuxdMonitor_(std::move(usbmuxdMonitor)), adb_(adb), usbHost_(std::move(usbHost)) {}

SystemDeviceLinkFactory::SystemDeviceLinkFactory()
    : SystemDeviceLinkFactory(NativeUSBMuxdMonitor::shared(), ADBProcessManager::shared(), LibusbHost::shared()) {}

std::shared_ptr<FrameTransporter> SystemDeviceLinkFactory::makeLink(const ConnectedDeviceItem& device) {
    switch (device.platform()) {
        case DevicePlatform::iOS: {
            // Without a number from the monitor the daemon's first device is the best guess.
            const std::int64_t number = usbmuxdMonitor_->getUSBMuxdDeviceID(device.id()).value_or(1);
            return std::make_shared<USBMuxdTransporter>(device.id(), number, devicePort);
        }
        case DevicePlatform::android:
            return ADBTunnelConnection::create(device.id(), devicePort, adb_);
        case DevicePlatform::androidAOA:
            return std::make_shared<AOAUSBTransporter>(device.id(), StreamProtocolType::kvld, usbHost_);
        case DevicePlatform::network:
            return TCPSocketTransporter::create(device.id(), networkHost, devicePort);
    }
    // Reached only by a platform value outside the enumerators above; it gets the same link as the
    // network case.
    return TCPSocketTransporter::create(device.id(), networkHost, devicePort);
}

}  // namespace ulvano
