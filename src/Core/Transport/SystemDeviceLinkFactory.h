#pragma once

#include <cstdint>
#include <memory>

#include "Core/Transport/ADB/ADBProcessManager.h"
#include "Core/Transport/DeviceLinkFactory.h"
#include "Core/Transport/USBMuxd/NativeUSBMuxdMonitor.h"
#include "Platform/Usb/UsbHost.h"

namespace ulvano {

// The product's links, one road per platform: usbmuxd tunnels for iPhones and iPads, adb
// tunnels for Android devices with USB debugging, the USB accessory link (KVLD framing) for
// Android devices in accessory mode, and a plain TCP client to this machine for the network
// placeholder. Every link goes to the device application's port 8282.
class SystemDeviceLinkFactory final : public DeviceLinkFactory {
public:
    static constexpr std::uint16_t devicePort = 8282;
    static constexpr const char* networkHost = "127.0.0.1";

    // `adb` must outlive the factory and every tunnel it makes.
    SystemDeviceLinkFactory(std::shared_ptr<NativeUSBMuxdMonitor> usbmuxdMonitor, ADBProcessManager& adb,
                            std::shared_ptr<UsbHost> usbHost);
    // Over the process-wide instances.
    SystemDeviceLinkFactory();

    std::shared_ptr<FrameTransporter> makeLink(const ConnectedDeviceItem& device) override;

private:
    std::shared_ptr<NativeUSBMuxdMonitor> usbmuxdMonitor_;
    ADBProcessManager& adb_;
    std::shared_ptr<UsbHost> usbHost_;
};

}  // namespace ulvano
