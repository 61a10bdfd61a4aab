#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "Platform/Usb/UsbHost.h"
#include "Platform/Usb/UsbSysfs.h"

struct libusb_context;

namespace ulvano {

// The USB host on libusb-1.0. One libusb context per host; handles keep it alive.
// A host whose context cannot be created (no USB support at all) lists an empty bus.
class LibusbHost final : public UsbHost {
public:
    explicit LibusbHost(std::filesystem::path sysfsRoot = UsbSysfs::defaultRoot);
    ~LibusbHost() override;
    LibusbHost(const LibusbHost&) = delete;
    LibusbHost& operator=(const LibusbHost&) = delete;

    // The process-wide host that the product's USB parts share.
    static std::shared_ptr<UsbHost> shared();

    std::vector<UsbDeviceInfo> devices() override;
    std::unique_ptr<UsbDeviceHandle> open(const UsbDeviceInfo& device, UsbStatus* status = nullptr) override;

    // The status of a libusb error code.
    static UsbStatus statusOf(int libusbError) noexcept;

    struct Context;

private:
    std::shared_ptr<Context> context_;
    UsbSysfs sysfs_;
};

}  // namespace ulvano
