#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Core/Transport/USBMuxd/USBMuxdLockdownQuery.h"
#include "Shared/CommonTypes/ConnectedDeviceItem.h"

namespace ulvano {

class SerialQueue;
class UnixStreamSocket;

// Keeps one "Listen" subscription to the usbmuxd daemon and the table of the iPhones and iPads
// it reports. Each attached device is listed at once as a placeholder entry, then identified
// in the background through the lockdown query; after every change a snapshot of the table
// goes to onDeviceListChanged on the main queue (changes made while one is on its way go
// together in the next).
//
// The listen loop is one blocking job on the monitor's own thread, reconnecting every
// 2 seconds while the daemon is unreachable. Identifications run one at a time on a queue of
// the monitor's own: a device that never answers (each query may wait for its time-out) holds
// up only other identifications, never the shared worker pool. The table holds at most
// maxDevices devices; attaches beyond it are logged once and dropped.
// stop() ends and joins the listen thread (for quitting and for tests), ends the
// identification under way and those still queued without waiting for a device; monitoring is
// never started again afterwards.
class NativeUSBMuxdMonitor final : public std::enable_shared_from_this<NativeUSBMuxdMonitor> {
    struct Token {};

public:
    using DeviceListCallback = std::function<void(std::vector<ConnectedDeviceItem>)>;

    static constexpr std::chrono::seconds retryInterval{2};
    static constexpr std::size_t maxDevices = 256;

    // The process-wide monitor, created on first use.
    static const std::shared_ptr<NativeUSBMuxdMonitor>& shared();
    // A monitor of its own (tests), retrying as often as asked.
    static std::shared_ptr<NativeUSBMuxdMonitor> create(std::chrono::nanoseconds retryEvery = retryInterval);

    NativeUSBMuxdMonitor(Token, std::chrono::nanoseconds retryEvery);
    // Stops and joins the listen thread.
    ~NativeUSBMuxdMonitor();
    NativeUSBMuxdMonitor(const NativeUSBMuxdMonitor&) = delete;
    NativeUSBMuxdMonitor& operator=(const NativeUSBMuxdMonitor&) = delete;

    // Starts the listen loop once; later calls do nothing.
    void startMonitoring();
    // Ends the listen loop and joins its thread. Idempotent; startMonitoring() stays a no-op.
    void stop();

    // True once startMonitoring() ran; never reset.
    bool isListening() const { return isListening_.load(); }
    // How often the listen loop has tried to reach the daemon so far.
    std::uint64_t connectAttempts() const { return connectAttempts_.load(); }

    // Called on the main queue with a snapshot of the table after every change.
    void setOnDeviceListChanged(DeviceListCallback callback);

    // A copy of the table, usbmuxd device number to entry, taken under the monitor's lock.
    std::map<std::int64_t, ConnectedDeviceItem> detectedDevices() const;

    // The number at the end of a device-list id ("usbmux_12" gives 12); for any other id the
    // first number of the table, or nothing when it is empty.
    std::optional<std::int64_t> getUSBMuxdDeviceID(const std::string& deviceID) const;

    // Returns once every identification queued before the call has ended (tests).
    void waitForIdentifications();

private:
    struct Entry {
        ConnectedDeviceItem item;
        // Which "Attached" event made the entry: an identification stores its result only
        // into the entry of its own event, so a device that detached, or a table started
        // afresh by a new Listen, is never brought back by a late result.
        std::uint64_t attachSerial;
    };

    void runListenLoop();
    void runMessageLoop(UnixStreamSocket& socket);
    void handleMessage(std::span<const std::uint8_t> body);
    void deviceAttached(std::int64_t number);
    void deviceDetached(std::int64_t number);
    static void identify(std::weak_ptr<NativeUSBMuxdMonitor> weakMonitor,
                         std::shared_ptr<USBMuxdLockdownQuery::Cancellation> cancellation, std::int64_t number,
                         std::uint64_t attachSerial);
    void notifyDevices();
    // Sleeps for the retry interval unless stop() comes first.
    void waitBeforeRetry();
    bool shouldRun() const { return isListening_.load() && !stopRequested_.load(); }

    const std::chrono::nanoseconds retryEvery_;
    std::atomic<bool> isListening_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<std::uint64_t> connectAttempts_{0};

    mutable std::mutex devicesMutex_;
    std::map<std::int64_t, Entry> detectedDevices_;
    std::uint64_t nextAttachSerial_ = 0;
    // Whether attaches beyond maxDevices were reported since the table last had room.
    bool reportedFullTable_ = false;
    // A snapshot is on its way to the main queue, and the table changed after it was taken.
    bool notificationUnderWay_ = false;
    bool changedSinceNotification_ = false;

    // Ends the identification under way at stop(): a device slow to answer must not hold up
    // quitting for the query's whole time-out.
    const std::shared_ptr<USBMuxdLockdownQuery::Cancellation> identifyCancellation_ =
        std::make_shared<USBMuxdLockdownQuery::Cancellation>();
    const std::unique_ptr<SerialQueue> identifyQueue_;

    mutable std::mutex callbackMutex_;
    DeviceListCallback onDeviceListChanged_;

    // The open listen connection, so stop() can wake the blocked read.
    std::mutex connectionMutex_;
    std::condition_variable stopSignal_;
    std::shared_ptr<UnixStreamSocket> connection_;

    std::mutex threadMutex_;
    std::thread listenThread_;
};

}  // namespace ulvano
