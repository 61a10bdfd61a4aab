#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ulvano {

class UnixStreamSocket;

// Asks an attached iPhone or iPad for its name, product type and system version: one
// "GetValue" request to the device's lockdown service (device port 62078), reached through a
// usbmuxd tunnel. Fails softly: every failure gives nothing.
struct USBMuxdLockdownQuery {
    struct DeviceInfo {
        std::string deviceName;      // "DeviceName"; "iPad" when the reply lacks it
        std::string productType;     // "ProductType", such as "iPhone16,2"; else empty
        std::string productVersion;  // "ProductVersion"; else empty
        friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
    };

    static constexpr std::uint16_t lockdownPort = 62078;
    // The largest reply accepted, checked before anything is allocated.
    static constexpr std::uint32_t maxReplyLength = 0xFFFFF;
    // The whole query (connect, handshake, request and reply) ends by then: a daemon or a
    // device that never answers must not hold the identification worker for good.
    static constexpr std::chrono::seconds timeout{5};

    // Ends queries under way from another thread: quitting must not wait for a device that
    // takes its time to answer.
    class Cancellation {
    public:
        // The query under way gives up at once and later ones give nothing. Idempotent.
        void cancel();

    private:
        friend struct USBMuxdLockdownQuery;
        // False when already cancelled; else cancel() shuts `socket` down until detach().
        bool attach(UnixStreamSocket& socket);
        void detach();
        bool isCancelled();

        std::mutex mutex_;
        UnixStreamSocket* socket_ = nullptr;
        bool cancelled_ = false;
    };

    // Blocking; runs on a worker thread, never on a queue that frames need.
    static std::optional<DeviceInfo> query(std::int64_t usbmuxdDeviceID, Cancellation* cancellation = nullptr);
};

}  // namespace ulvano
