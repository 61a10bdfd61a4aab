#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ulvano {

// What a USB request came back with. Transfers report their outcome as a value, so the
// loops that drive them (reads that time out every second, writes that may fail in a row)
// never unwind through exceptions.
enum class UsbStatus {
    ok,
    timeout,     // nothing (or not everything) moved within the time-out
    cancelled,   // cancelTransfers() ended it, or it was started after that call
    noDevice,    // the device has gone from the bus
    stall,       // the device refused the request (endpoint or control pipe stalled)
    overflow,    // the device sent more than the buffer holds
    access,      // no permission to open the device
    busy,        // another driver or program holds the interface
    notFound,
    failed,      // any other failure of the host or the device
};

const char* usbStatusName(UsbStatus status) noexcept;
// The libusb error code of a status (0 for ok), for log lines.
int usbStatusCode(UsbStatus status) noexcept;

struct UsbTransfer {
    UsbStatus status = UsbStatus::failed;
    std::size_t length = 0;  // bytes moved, also on failure
    // The libusb-style error code of the outcome (0 for ok), for log lines.
    int code = 0;

    bool ok() const noexcept { return status == UsbStatus::ok; }
};

// One device on the bus as listing finds it; listing opens no device.
struct UsbDeviceInfo {
    std::uint8_t busNumber = 0;
    std::uint8_t address = 0;
    std::uint16_t vendorID = 0;
    std::uint16_t productID = 0;
    std::uint8_t deviceClass = 0;  // bDeviceClass; 0x09 is a hub
    // The device's serial number and product name as the kernel offers them, trimmed of
    // white space at both ends; absent when missing, empty or not UTF-8.
    std::optional<std::string> serialNumber;
    std::optional<std::string> productName;
};

struct UsbEndpointInfo {
    static constexpr std::uint8_t bulk = 2;  // transfer type of a bulk endpoint

    std::uint8_t address = 0;       // bit 7 set for IN (device to host)
    std::uint8_t transferType = 0;  // 0 control, 1 isochronous, 2 bulk, 3 interrupt

    bool isIn() const noexcept { return (address & 0x80) != 0; }
};

// One interface of the device's active configuration (its first alternate setting).
struct UsbInterfaceInfo {
    std::uint8_t number = 0;
    std::uint8_t interfaceClass = 0;
    std::uint8_t interfaceSubClass = 0;
    std::uint8_t interfaceProtocol = 0;
    std::vector<UsbEndpointInfo> endpoints;
};

// An opened device. Transfers may run on several threads at once; every transfer has a
// time-out. Closing the handle (destroying it) releases what it claimed.
class UsbDeviceHandle {
public:
    virtual ~UsbDeviceHandle() = default;

    // A request on the default control pipe. For an IN request (bit 7 of requestType)
    // `data` receives the reply and `length` says how many bytes came.
    virtual UsbTransfer controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                        std::uint16_t index, std::span<std::uint8_t> data,
                                        std::chrono::milliseconds timeout) = 0;

    // The interfaces of the active configuration; empty when it cannot be read.
    virtual std::vector<UsbInterfaceInfo> interfaces() = 0;

    // Claims an interface for this program, detaching a kernel driver that holds it first.
    virtual UsbStatus claimInterface(std::uint8_t number) = 0;
    virtual void releaseInterface(std::uint8_t number) = 0;

    // Bulk transfers; `length` of the result says how many bytes moved.
    virtual UsbTransfer bulkRead(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                                 std::chrono::milliseconds timeout) = 0;
    virtual UsbTransfer bulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                  std::chrono::milliseconds timeout) = 0;

    // Ends every transfer under way on this handle at once (status cancelled), and every
    // later one before it starts: whoever closes a link never waits out a time-out. Safe from
    // any thread, also while other threads are inside a transfer.
    virtual void cancelTransfers() = 0;
};

// The USB host: lists the devices on the bus and opens them.
class UsbHost {
public:
    virtual ~UsbHost() = default;

    // Every device on every bus, in the host's order; empty when the bus cannot be read.
    virtual std::vector<UsbDeviceInfo> devices() = 0;

    // Opens the device listed as `device` (matched by bus, address, vendor and product).
    // Nothing when it is gone or cannot be opened; `status` then says why.
    virtual std::unique_ptr<UsbDeviceHandle> open(const UsbDeviceInfo& device, UsbStatus* status = nullptr) = 0;
};

}  // namespace ulvano
