/*
 * Lists USB devices and moves data to and from opened ones through libusb, turning libusb's codes
 * into UsbStatus values. Opening looks the listed device up on the bus again, and the resulting
 * handle shares the libusb context, which therefore outlives the last handle even if the host goes
 * first. A bulk transfer is submitted asynchronously, and the calling thread then handles libusb
 * events until its own completion flag is set. A mutex, a cancelled flag that is never reset and
 * the set of submitted transfers let another thread end that wait early.
 */
#include "Platform/Usb/LibusbHost.h"

#include <libusb.h>

#include <algorithm>
#include <climits>
#include <unordered_set>
#include <utility>

#include "Platform/Log/Log.h"

namespace ulvano {

// Shared by the host and its open handles, so libusb_exit() runs when the last of them lets go.
// `raw` stays null when libusb could not start, and then there is nothing to shut down.
struct LibusbHost::Context {
    libusb_context* raw = nullptr;
    ~Context() {
        if (raw) libusb_exit(raw);
    }
};

namespace {

// Clamps to 1..INT_MAX milliseconds: 0 and negative values become 1, 2500 stays 2500.
unsigned timeoutMs(std::chrono::milliseconds timeout) {
    // libusb reads 0 as "no time-out": every transfer here has one.
    const auto count = timeout.count();
    if (count < 1) return 1;
    if (count > INT_MAX) return INT_MAX;
    return static_cast<unsigned>(count);
}

UsbStatus statusOfTransfer(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return UsbStatus::ok;
    case LIBUSB_TRANSFER_TIMED_OUT: return UsbStatus::timeout;
    case LIBUSB_TRANSFER_CANCELLED: return UsbStatus::cancelled;
    case LIBUSB_TRANSFER_NO_DEVICE: return UsbStatus::noDevice;
    case LIBUSB_TRANSFER_STALL: return UsbStatus::stall;
    case LIBUSB_TRANSFER_OVERFLOW: return UsbStatus::overflow;
    case LIBUSB_TRANSFER_ERROR: break;
    }
    return UsbStatus::failed;
}

}  // namespace

// Feeding the code back to LibusbHost::statusOf() gives the same status. The reverse does not
// hold: the various errors that statusOf() folds into `failed` all come out as LIBUSB_ERROR_IO.
int usbStatusCode(UsbStatus status) noexcept {
    switch (status) {
    case UsbStatus::ok: return 0;
    case UsbStatus::timeout: return LIBUSB_ERROR_TIMEOUT;
    case UsbStatus::cancelled: return LIBUSB_ERROR_INTERRUPTED;
    case UsbStatus::noDevice: return LIBUSB_ERROR_NO_DEVICE;
    case UsbStatus::stall: return LIBUSB_ERROR_PIPE;
    case UsbStatus::overflow: return LIBUSB_ERROR_OVERFLOW;
    case UsbStatus::access: return LIBUSB_ERROR_ACCESS;
    case UsbStatus::busy: return LIBUSB_ERROR_BUSY;
    case UsbStatus::notFound: return LIBUSB_ERROR_NOT_FOUND;
    case UsbStatus::failed: break;
    }
    return LIBUSB_ERROR_IO;
}

namespace {

// Derives the code from the status. Where libusb returned an error of its own, the UsbTransfer is
// built directly so that the original code survives.
UsbTransfer result(UsbStatus status, std::size_t length) { return UsbTransfer{status, length, usbStatusCode(status)}; }

class LibusbDeviceHandle final : public UsbDeviceHandle {
public:
    LibusbDeviceHandle(std::shared_ptr<LibusbHost::Context> context, libusb_device_handle* handle)
        : context_(std::move(context)), handle_(handle) {}

    ~LibusbDeviceHandle() override {
        // Must come before the close. context_ is destroyed only after this body, so
        // libusb_close() still has a live context.
        cancelTransfers();
        libusb_close(handle_);
    }

    UsbTransfer controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout) override {
        // The length field of a control request has 16 bits; without this test, 65536 bytes would
        // be cast to a length of 0.
        if (data.size() > 0xFFFF) return result(UsbStatus::failed, 0);
        const int rc = libusb_control_transfer(handle_, requestType, request, value, index, data.data(),
                                               static_cast<std::uint16_t>(data.size()), timeoutMs(timeout));
        // Keeps libusb's own code, which can say more than the status: LIBUSB_ERROR_NO_MEM, for
        // example, becomes plain `failed`.
        if (rc < 0) return UsbTransfer{LibusbHost::statusOf(rc), 0, rc};
        return result(UsbStatus::ok, static_cast<std::size_t>(rc));
    }

    std::vector<UsbInterfaceInfo> interfaces() override {
        std::vector<UsbInterfaceInfo> list;
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0 || !config) return list;
        for (int i = 0; i < config->bNumInterfaces; ++i) {
            const libusb_interface& interface = config->interface[i];
            if (interface.num_altsetting < 1) continue;
            const libusb_interface_descriptor& setting = interface.altsetting[0];
            UsbInterfaceInfo info;
            info.number = setting.bInterfaceNumber;
            info.interfaceClass = setting.bInterfaceClass;
            info.interfaceSubClass = setting.bInterfaceSubClass;
            info.interfaceProtocol = setting.bInterfaceProtocol;
            for (int e = 0; e < setting.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
                // The low two bits of bmAttributes hold the transfer type. Higher bits qualify
                // isochronous endpoints and are masked off: 0x0D becomes 1.
                info.endpoints.push_back({endpoint.bEndpointAddress,
                                          static_cast<std::uint8_t>(endpoint.bmAttributes & 0x03)});
            }
            list.push_back(std::move(info));
        }
        libusb_free_config_descriptor(config);
        return list;
    }

    UsbStatus claimInterface(std::uint8_t number) override {
        // Detaches a kernel driver on claim and gives the interface back to it on release;
        // where the platform cannot, the claim itself says whether the interface is free.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        const int rc = libusb_claim_interface(handle_, number);
        return rc == 0 ? UsbStatus::ok : LibusbHost::statusOf(rc);
    }

    void releaseInterface(std::uint8_t number) override { libusb_release_interface(handle_, number); }

    UsbTransfer bulkRead(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                         std::chrono::milliseconds timeout) override {
        return bulk(endpoint, buffer.data(), buffer.size(), timeout);
    }

    UsbTransfer bulkWrite(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                          std::chrono::milliseconds timeout) override {
        // libusb takes a mutable pointer for both directions; an OUT transfer only reads it.
        return bulk(endpoint, const_cast<std::uint8_t*>(data.data()), data.size(), timeout);
    }

    void cancelTransfers() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // This only requests cancellation. The thread waiting in bulk() still gets the callback
        // and frees the transfer itself; the lock keeps it from doing so while the set is being
        // walked.
        for (libusb_transfer* transfer : inFlight_) libusb_cancel_transfer(transfer);
    }

private:
    // Runs on whichever thread is handling libusb events, which may be waiting for a different
    // transfer. It takes no lock and frees nothing; bulk() sees the flag and cleans up.
    static void LIBUSB_CALL onTransferDone(libusb_transfer* transfer) {
        *static_cast<int*>(transfer->user_data) = 1;
    }

    // An asynchronous transfer waited for on the calling thread, as libusb's own synchronous
    // calls do, but registered so that cancelTransfers() can end it early.
    UsbTransfer bulk(std::uint8_t endpoint, std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
        if (size > static_cast<std::size_t>(INT_MAX)) return result(UsbStatus::failed, 0);
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (!transfer) return result(UsbStatus::failed, 0);
        // On the heap: a transfer that libusb never finishes keeps writing to it later.
        auto completedFlag = std::make_unique<int>(0);
        int& completed = *completedFlag;
        libusb_fill_bulk_transfer(transfer, handle_, endpoint, data, static_cast<int>(size), onTransferDone,
                                  completedFlag.get(), timeoutMs(timeout));
        {
            std::lock_guard lock(mutex_);
            // Check, submission and insertion share one lock, so cancelTransfers() either sets the
            // flag before this check or finds the transfer in the set. Without that, a new
            // transfer could slip past it.
            if (cancelled_) {
                libusb_free_transfer(transfer);
                return result(UsbStatus::cancelled, 0);
            }
            const int rc = libusb_submit_transfer(transfer);
            if (rc < 0) {
                libusb_free_transfer(transfer);
                return UsbTransfer{LibusbHost::statusOf(rc), 0, rc};
            }
            inFlight_.insert(transfer);
        }
        while (!completed) {
            // libusb checks the flag under its own event lock, so a completion delivered by
            // another thread does not leave this one waiting for an event that has already passed.
            const int rc = libusb_handle_events_completed(context_->raw, &completed);
            if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED) {
                // Event handling itself failed. The data buffer belongs to the caller, so the
                // transfer is cancelled and events are handled until its callback arrives; only a
                // further error ends the wait without one.
                libusb_cancel_transfer(transfer);
                while (!completed) {
                    if (libusb_handle_events_completed(context_->raw, &completed) < 0) break;
                }
                break;
            }
        }
        {
            std::lock_guard lock(mutex_);
            // Has to precede freeing, or cancelTransfers() could pass libusb a dangling pointer.
            inFlight_.erase(transfer);
        }
        UsbStatus status = completed ? statusOfTransfer(transfer->status) : UsbStatus::failed;
        // Kept even when the status is not ok: a read that timed out after 300 of 512 bytes
        // reports `timeout` with length 300.
        const auto length = static_cast<std::size_t>(std::max(transfer->actual_length, 0));
        // A write that moved only part of the packet did not deliver it.
        if (status == UsbStatus::ok && !(endpoint & 0x80) && length != size) status = UsbStatus::failed;
        if (completed) {
            libusb_free_transfer(transfer);
        } else {
            // Never finished: the transfer and its flag stay with libusb rather than being
            // freed under it.
            static_cast<void>(completedFlag.release());
        }
        return result(status, length);
    }

    std::shared_ptr<LibusbHost::Context> context_;
    libusb_device_handle* handle_;
    // Guards cancelled_ and inFlight_. It is not held while waiting for events, so bulk transfers
    // on several threads can overlap.
    std::mutex mutex_;
    bool cancelled_ = false;
    std::unordered_set<libusb_transfer*> inFlight_;
};

}  // namespace

const char* usbStatusName(UsbStatus status) noexcept {
    switch (status) {
    case UsbStatus::ok: return "ok";
    case UsbStatus::timeout: return "timed out";
    case UsbStatus::cancelled: return "cancelled";
    case UsbStatus::noDevice: return "no device";
    case UsbStatus::stall: return "stalled";
    case UsbStatus::overflow: return "overflow";
    case UsbStatus::access: return "access denied";
    case UsbStatus::busy: return "busy";
    case UsbStatus::notFound: return "not found";
    case UsbStatus::failed: break;
    }
    return "failed";
}

LibusbHost::LibusbHost(std::filesystem::path sysfsRoot) : context_(std::make_shared<Context>()), sysfs_(std::move(sysfsRoot)) {
    const int rc = libusb_init(&context_->raw);
    if (rc != 0) {
        // Null is the mark that devices() and open() test before calling libusb, which would take
        // a null context to mean its default one.
        context_->raw = nullptr;
        Log::error("[Usb] libusb could not start: %s", libusb_error_name(rc));
    }
}

LibusbHost::~LibusbHost() = default;

std::shared_ptr<UsbHost> LibusbHost::shared() {
    static const std::shared_ptr<UsbHost> instance = std::make_shared<LibusbHost>();
    return instance;
}

UsbStatus LibusbHost::statusOf(int libusbError) noexcept {
    switch (libusbError) {
    case LIBUSB_SUCCESS: return UsbStatus::ok;
    case LIBUSB_ERROR_TIMEOUT: return UsbStatus::timeout;
    case LIBUSB_ERROR_INTERRUPTED: return UsbStatus::cancelled;
    case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::noDevice;
    case LIBUSB_ERROR_PIPE: return UsbStatus::stall;
    case LIBUSB_ERROR_OVERFLOW: return UsbStatus::overflow;
    case LIBUSB_ERROR_ACCESS: return UsbStatus::access;
    case LIBUSB_ERROR_BUSY: return UsbStatus::busy;
    case LIBUSB_ERROR_NOT_FOUND: return UsbStatus::notFound;
    default: return UsbStatus::failed;
    }
}

std::vector<UsbDeviceInfo> LibusbHost::devices() {
    std::vector<UsbDeviceInfo> list;
    if (!context_->raw) return list;
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context_->raw, &raw);
    if (count < 0) return list;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = raw[i];
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(device, &descriptor) != 0) continue;
        UsbDeviceInfo info;
        info.busNumber = libusb_get_bus_number(device);
        info.address = libusb_get_device_address(device);
        info.vendorID = descriptor.idVendor;
        info.productID = descriptor.idProduct;
        info.deviceClass = descriptor.bDeviceClass;
        std::uint8_t ports[8];
        const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
        // Depth 0 is a root hub, named like "usb1"; ports 2 and 4 on bus 1 give "1-2.4". On an
        // error the device is still listed, without its strings.
        if (depth >= 0) {
            const std::string name = UsbSysfs::deviceName(info.busNumber, {ports, static_cast<std::size_t>(depth)});
            info.serialNumber = sysfs_.readText(name, "serial");
            info.productName = sysfs_.readText(name, "product");
        }
        list.push_back(std::move(info));
    }
    // The 1 also drops the list's reference to each device; the entries built above are plain
    // copies.
    libusb_free_device_list(raw, 1);
    return list;
}

std::unique_ptr<UsbDeviceHandle> LibusbHost::open(const UsbDeviceInfo& wanted, UsbStatus* status) {
    auto fail = [status](UsbStatus why) -> std::unique_ptr<UsbDeviceHandle> {
        if (status) *status = why;
        return nullptr;
    };
    if (!context_->raw) return fail(UsbStatus::failed);
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context_->raw, &raw);
    if (count < 0) return fail(statusOf(static_cast<int>(count)));
    libusb_device_handle* handle = nullptr;
    // Stands if no device matches, for instance after it was unplugged since the listing.
    UsbStatus outcome = UsbStatus::noDevice;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = raw[i];
        libusb_device_descriptor descriptor{};
        // A bus address can be reused after a replug, so vendor and product must match too.
        if (libusb_get_bus_number(device) != wanted.busNumber || libusb_get_device_address(device) != wanted.address ||
            libusb_get_device_descriptor(device, &descriptor) != 0 || descriptor.idVendor != wanted.vendorID ||
            descriptor.idProduct != wanted.productID) {
            continue;
        }
        // An open handle holds its own reference to the device, so the list can be released below.
        const int rc = libusb_open(device, &handle);
        outcome = rc == 0 ? UsbStatus::ok : statusOf(rc);
        break;
    }
    libusb_free_device_list(raw, 1);
    if (outcome != UsbStatus::ok || !handle) return fail(outcome);
    if (status) *status = UsbStatus::ok;
    return std::make_unique<LibusbDeviceHandle>(context_, handle);
}

}  // namespace ulvano
