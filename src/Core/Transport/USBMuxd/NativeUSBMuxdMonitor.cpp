/*
 * Keeps a live table of the Apple devices that usbmuxd reports. A listening thread connects to the
 * daemon, sends a Listen message and turns attach and detach messages into table changes,
 * reconnecting after a pause whenever the connection ends. Each accepted attach first enters a
 * placeholder, then a job on the identify queue asks the device for its details and replaces the
 * placeholder if that attach is still current. Changes reach the callback as snapshots on the main
 * queue. Separate mutexes guard the table, the callback, the connection and the thread handle, and
 * stop() ends the listening for good.
 */
#include "Core/Transport/USBMuxd/NativeUSBMuxdMonitor.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "Core/Transport/USBMuxd/AppleDeviceModelMapper.h"
#include "Core/Transport/USBMuxd/USBMuxdLockdownQuery.h"
#include "Core/Transport/USBMuxd/USBMuxdMessage.h"
#include "Core/Transport/USBMuxd/USBMuxdPropertyList.h"
#include "Platform/Base/Error.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Log/Log.h"
#include "Platform/Net/UnixStreamSocket.h"

namespace ulvano {
namespace {

// getUSBMuxdDeviceID() reads the number back from behind the last underscore, so the number must
// stay the final part: 7 gives "usbmux_7" and back.
std::string deviceListID(std::int64_t number) { return "usbmux_" + std::to_string(number); }

std::string resolutionText(std::int64_t width, std::int64_t height) {
    return std::to_string(width) + " \u00D7 " + std::to_string(height);
}

// Stands in the list until identify() succeeds, and stays there if the query fails. It carries the
// same id as the identified entry, so the device keeps its identity when the details arrive.
ConnectedDeviceItem placeholderEntry(std::int64_t number) {
    return ConnectedDeviceItem(deviceListID(number), "Apple Device", "iOS (USB)", DevicePlatform::iOS,
                               DeviceConnectionState::online, true, std::nullopt, 0, 60, "1920 \u00D7 1080");
}

// A decimal integer with an optional sign, digits only, within the signed 64-bit range.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    std::size_t digitsAt = 0;
    // std::from_chars accepts a leading minus but no plus, so a plus is removed here. The first
    // character after the sign must be a digit: "+5" and "-5" pass, "+-5" and a lone "-" do not.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    else if (!text.empty() && text.front() == '-') digitsAt = 1;
    if (text.size() <= digitsAt || text[digitsAt] < '0' || text[digitsAt] > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: a number beyond 64 bits sets the error, while "12a" parses as 12
    // without one but stops before the end of the text.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

const std::shared_ptr<NativeUSBMuxdMonitor>& NativeUSBMuxdMonitor::shared() {
    static const std::shared_ptr<NativeUSBMuxdMonitor> instance = create();
    return instance;
}

// The monitor must be owned by a shared_ptr, since its queued jobs hold weak_from_this(); without
// such an owner those references would be empty and the jobs would do nothing.
std::shared_ptr<NativeUSBMuxdMonitor> NativeUSBMuxdMonitor::create(std::chrono::nanoseconds retryEvery) {
    return std::make_shared<NativeUSBMuxdMonitor>(Token{}, retryEvery);
}

NativeUSBMuxdMonitor::NativeUSBMuxdMonitor(Token, std::chrono::nanoseconds retryEvery)
    : retryEvery_(retryEvery), identifyQueue_(std::make_unique<SerialQueue>("com.ulvano.usbmuxd.identify")) {}

NativeUSBMuxdMonitor::~NativeUSBMuxdMonitor() { stop(); }

void NativeUSBMuxdMonitor::waitForIdentifications() {
    try {
        // The empty job waits its turn behind the queries posted before it. Notifications those
        // queries caused may still be on their way to the main queue.
        identifyQueue_->sync([] {});
    } catch (const Error&) {
        // Stopped: nothing is left to wait for.
    }
}

void NativeUSBMuxdMonitor::startMonitoring() {
    // Only the first call starts a thread. stop() does not clear this flag, so a stopped monitor
    // cannot be started again.
    if (isListening_.exchange(true)) return;
    std::lock_guard lock(threadMutex_);
    // stop() sets its flag before it takes threadMutex_. Either the flag is seen here and no
    // thread starts, or the thread is already stored when stop() comes to join it.
    if (stopRequested_.load()) return;
    // The thread belongs to the monitor, whose destructor joins it: it never outlives the
    // monitor, so it needs no reference of its own.
    listenThread_ = std::thread([this] {
        setCurrentThreadName("com.ulvano.usbmuxd.listen");
        runListenLoop();
    });
}

void NativeUSBMuxdMonitor::stop() {
    {
        // The flag changes under the mutex that waitBeforeRetry() waits with, so the wake-up
        // cannot slip in between its check and its sleep. Shutting the connection down ends a read
        // that the listening thread is blocked in.
        std::lock_guard lock(connectionMutex_);
        stopRequested_.store(true);
        if (connection_) connection_->shutdown();
    }
    stopSignal_.notify_all();
    // Queued jobs share ownership of this object, so a query still running can use it even after
    // the monitor is gone.
    identifyCancellation_->cancel();
    std::lock_guard lock(threadMutex_);
    if (listenThread_.joinable()) {
        // A thread cannot join itself: join() would throw here.
        if (listenThread_.get_id() == std::this_thread::get_id()) listenThread_.detach();
        else listenThread_.join();
    }
}

void NativeUSBMuxdMonitor::setOnDeviceListChanged(DeviceListCallback callback) {
    std::lock_guard lock(callbackMutex_);
    onDeviceListChanged_ = std::move(callback);
}

// Copies the items without their attach serials, under the lock; the caller owns the result and
// may move from it.
std::map<std::int64_t, ConnectedDeviceItem> NativeUSBMuxdMonitor::detectedDevices() const {
    std::lock_guard lock(devicesMutex_);
    std::map<std::int64_t, ConnectedDeviceItem> copy;
    for (const auto& [number, entry] : detectedDevices_) copy.emplace(number, entry.item);
    return copy;
}

// Trusts a number in the id without looking it up: "usbmux_12" gives 12 even when 12 is not
// attached, and an id without an underscore is parsed whole. Only when no number can be read does
// the table's first device serve, and an empty table gives nothing.
std::optional<std::int64_t> NativeUSBMuxdMonitor::getUSBMuxdDeviceID(const std::string& deviceID) const {
    const std::size_t separator = deviceID.rfind('_');
    const std::string_view last =
        separator == std::string::npos ? std::string_view(deviceID) : std::string_view(deviceID).substr(separator + 1);
    if (auto number = parseDecimal(last)) return number;
    std::lock_guard lock(devicesMutex_);
    if (detectedDevices_.empty()) return std::nullopt;
    return detectedDevices_.begin()->first;
}

void NativeUSBMuxdMonitor::waitBeforeRetry() {
    std::unique_lock lock(connectionMutex_);
    // The lock is released during the wait. The condition is checked before sleeping and after
    // each wake-up, so an earlier stop() returns at once and a spurious wake-up does not shorten
    // the pause.
    stopSignal_.wait_for(lock, retryEvery_, [this] { return stopRequested_.load(); });
}

void NativeUSBMuxdMonitor::runListenLoop() {
    // On Linux the daemon usually runs only while an Apple device is plugged in, so its absence
    // is the normal state: it is said once each time the daemon goes away, not on every retry.
    bool absenceLogged = false;
    while (shouldRun()) {
        std::shared_ptr<UnixStreamSocket> socket;
        try {
            socket = std::make_shared<UnixStreamSocket>();
        } catch (const Error&) {
            waitBeforeRetry();
            continue;
        }
        try {
            connectAttempts_.fetch_add(1);
            socket->connect(UnixStreamSocket::daemonSocketPath());
        } catch (const Error& error) {
            if (!absenceLogged) {
                Log::info("[NativeUSBMuxdMonitor] ⚠️ Cannot connect to /var/run/usbmuxd (errno=%d: %s). usbmuxd is "
                          "not running (it starts when an iPhone or iPad is plugged in) or its socket is not "
                          "accessible; waiting for it.",
                          error.code, error.message.c_str());
                absenceLogged = true;
            }
            waitBeforeRetry();
            continue;
        }
        absenceLogged = false;
        {
            std::lock_guard lock(connectionMutex_);
            // Checked under the same lock that publishes the socket: a stop() that came earlier is
            // seen here, and a later one finds connection_ and shuts it down.
            if (stopRequested_.load()) break;
            connection_ = socket;
        }
        Log::info("[NativeUSBMuxdMonitor] ✅ Connected to /var/run/usbmuxd. Listening for iOS device events...");
        if (const auto listen = USBMuxdMessage::makeListen()) {
            // A failed send shows up as a failed read of the first reply.
            socket->writeAll(*listen);
            // The daemon reports every attached device again after a Listen: the table starts
            // afresh, so devices unplugged while the daemon was away do not stay listed.
            bool hadDevices;
            {
                // Clearing after the Listen loses no report, because replies are read only by
                // runMessageLoop() below, on this same thread.
                std::lock_guard lock(devicesMutex_);
                hadDevices = !detectedDevices_.empty();
                detectedDevices_.clear();
                reportedFullTable_ = false;
            }
            // Called after the lock is released, since notifyDevices() takes devicesMutex_ itself.
            if (hadDevices) notifyDevices();
            runMessageLoop(*socket);
        }
        {
            std::lock_guard lock(connectionMutex_);
            connection_.reset();
        }
        socket.reset();  // closes the connection
        // The pause also follows a connection that had worked, so a daemon that accepts and hangs
        // up at once does not cause a busy loop.
        if (shouldRun()) waitBeforeRetry();
    }
}

// Returns when the connection is of no more use: a failed read, a refused message or a stop. The
// caller then closes the socket and reconnects.
void NativeUSBMuxdMonitor::runMessageLoop(UnixStreamSocket& socket) {
    std::array<std::uint8_t, USBMuxdMessage::headerSize> headerBytes{};
    while (shouldRun()) {
        if (!socket.readExactly(headerBytes)) return;
        const auto header = USBMuxdMessage::readHeader(headerBytes);
        // A length that covers no more than the header means there is no body to read; leaving
        // here also keeps the subtraction below from wrapping around.
        if (header.length <= USBMuxdMessage::headerSize) continue;
        const std::size_t bodySize = header.length - USBMuxdMessage::headerSize;
        // Tested before the buffer is allocated, so a length field alone cannot demand a huge
        // block of memory.
        if (bodySize > USBMuxdMessage::maxBodySize) {
            // Its body cannot be skipped without reading it: the connection starts over.
            Log::error("[NativeUSBMuxdMonitor] ⚠️ Message of %zu bytes refused", bodySize);
            return;
        }
        std::vector<std::uint8_t> body(bodySize, 0);
        if (!socket.readExactly(body)) return;
        handleMessage(body);
    }
}

// A body that does not parse, an unknown message type or a missing DeviceID is ignored, and the
// connection stays open.
void NativeUSBMuxdMonitor::handleMessage(std::span<const std::uint8_t> body) {
    const auto message = USBMuxdPropertyList::parse(body);
    if (!message || message->root().count() == 0) return;
    const auto type = message->root().string("MessageType");
    if (!type) return;
    if (*type == "Attached") {
        if (const auto number = message->root().integer("DeviceID")) deviceAttached(*number);
    } else if (*type == "Detached") {
        if (const auto number = message->root().integer("DeviceID")) deviceDetached(*number);
    }
}

void NativeUSBMuxdMonitor::deviceAttached(std::int64_t number) {
    Log::info("[NativeUSBMuxdMonitor] 📱 iOS Device Attached: DeviceID=%lld", static_cast<long long>(number));
    std::uint64_t serial;
    {
        std::lock_guard lock(devicesMutex_);
        // A full table still accepts a number it already holds, since replacing that entry does
        // not make it grow.
        if (detectedDevices_.size() >= maxDevices && !detectedDevices_.contains(number)) {
            if (!std::exchange(reportedFullTable_, true))
                Log::error("[NativeUSBMuxdMonitor] ⚠️ More than %zu iOS devices attached; further ones are ignored",
                           maxDevices);
            return;
        }
        // Tells attaches of one number apart. If device 5 attaches with serial 1, detaches and
        // attaches again with serial 2, the job carrying serial 1 finds 2 in the table and gives
        // up.
        serial = ++nextAttachSerial_;
        detectedDevices_.insert_or_assign(number, Entry{placeholderEntry(number), serial});
    }
    notifyDevices();
    // The job holds only a weak reference, so waiting queries do not keep the monitor alive.
    identifyQueue_->post([weak = weak_from_this(), cancellation = identifyCancellation_, number, serial] {
        identify(weak, cancellation, number, serial);
    });
}

void NativeUSBMuxdMonitor::deviceDetached(std::int64_t number) {
    Log::info("[NativeUSBMuxdMonitor] 🔌 iOS Device Detached: DeviceID=%lld", static_cast<long long>(number));
    {
        std::lock_guard lock(devicesMutex_);
        // Removing the entry also voids its pending identification, which looks for the number and
        // finds nothing.
        detectedDevices_.erase(number);
        if (detectedDevices_.size() < maxDevices) reportedFullTable_ = false;
    }
    notifyDevices();
}

void NativeUSBMuxdMonitor::identify(std::weak_ptr<NativeUSBMuxdMonitor> weakMonitor,
                                    std::shared_ptr<USBMuxdLockdownQuery::Cancellation> cancellation,
                                    std::int64_t number, std::uint64_t attachSerial) {
    {
        const auto monitor = weakMonitor.lock();
        // After stop() the queued queries would only hold up quitting, each up to its time-out.
        if (!monitor || monitor->stopRequested_.load()) return;
        // A later attach of the same number (or a detach) made this one moot: a flood of
        // attaches costs one query, not one each.
        std::lock_guard lock(monitor->devicesMutex_);
        const auto found = monitor->detectedDevices_.find(number);
        if (found == monitor->detectedDevices_.end() || found->second.attachSerial != attachSerial) return;
    }
    // The query blocks for up to its time-out; the monitor is not held meanwhile.
    const auto info = USBMuxdLockdownQuery::query(number, cancellation.get());
    // The placeholder stays in the list; the query is not repeated until the device attaches
    // again.
    if (!info) return;

    std::string modelName = AppleDeviceModelMapper::mapProductType(info->productType);
    // Product type "iPhone16,1" with version "17.4" gives "iPhone 15 Pro · iOS 17.4"; without a
    // version it gives "iPhone 15 Pro (USB)".
    modelName += info->productVersion.empty() ? " (USB)" : " \u00B7 iOS " + info->productVersion;
    const auto size = AppleDeviceModelMapper::nativeResolution(info->productType);
    Log::info("[NativeUSBMuxdMonitor] 📱 iOS Device Identified: '%s' (%s) [Native: %lldx%lld]",
              info->deviceName.c_str(), modelName.c_str(), static_cast<long long>(size ? size->width : 0),
              static_cast<long long>(size ? size->height : 0));
    // With no known size the text repeats the placeholder's resolution, while the numeric width
    // and height stay unset, so the default is never passed on as a measured size.
    ConnectedDeviceItem identified(deviceListID(number), info->deviceName, modelName, DevicePlatform::iOS,
                                   DeviceConnectionState::online, true, std::nullopt, 0, 60,
                                   size ? resolutionText(size->width, size->height) : "1920 \u00D7 1080",
                                   size ? std::optional(size->width) : std::nullopt,
                                   size ? std::optional(size->height) : std::nullopt);

    const auto monitor = weakMonitor.lock();
    if (!monitor || monitor->stopRequested_.load()) return;
    {
        std::lock_guard lock(monitor->devicesMutex_);
        const auto found = monitor->detectedDevices_.find(number);
        // Checked a second time because the device may have been detached or attached anew while
        // the query blocked; its result must not overwrite the newer entry.
        if (found == monitor->detectedDevices_.end() || found->second.attachSerial != attachSerial) return;
        found->second.item = std::move(identified);
    }
    monitor->notifyDevices();
}

void NativeUSBMuxdMonitor::notifyDevices() {
    std::vector<ConnectedDeviceItem> snapshot;
    {
        std::lock_guard lock(devicesMutex_);
        // One snapshot on its way to the main queue at a time: a flood of attaches makes one
        // more once it has arrived, not one copy of the whole table per attach.
        if (std::exchange(notificationUnderWay_, true)) {
            changedSinceNotification_ = true;
            return;
        }
        snapshot.reserve(detectedDevices_.size());
        for (const auto& [number, entry] : detectedDevices_) snapshot.push_back(entry.item);
    }
    try {
        postToMain([weak = weak_from_this(), snapshot = std::move(snapshot)]() mutable {
            const auto monitor = weak.lock();
            if (!monitor) return;
            DeviceListCallback callback;
            {
                // The callback is copied out and called without a lock, so it may call back into
                // the monitor, even to replace itself, without a deadlock.
                std::lock_guard lock(monitor->callbackMutex_);
                callback = monitor->onDeviceListChanged_;
            }
            if (callback) callback(std::move(snapshot));
            bool again;
            {
                // Both flags change under one lock, so no change is lost: one made before this
                // point sets the flag and is sent again below, and one made after it sends its own
                // snapshot.
                std::lock_guard lock(monitor->devicesMutex_);
                monitor->notificationUnderWay_ = false;
                again = std::exchange(monitor->changedSinceNotification_, false);
            }
            if (again) monitor->notifyDevices();
        });
    } catch (const std::logic_error&) {
        // No main queue (the application is shutting down): nobody is listening.
        std::lock_guard lock(devicesMutex_);
        // Without this reset every later change would wait for a snapshot that never arrives.
        notificationUnderWay_ = false;
    }
}

}  // namespace ulvano
