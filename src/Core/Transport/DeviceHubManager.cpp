#include "Core/Transport/DeviceHubManager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <coroutine>
#include <exception>
#include <utility>

#include "Core/Transport/DeviceIDPrefix.h"
#include "Core/Transport/Protocols/TouchInjectionManager.h"
#include "Core/Transport/SystemDeviceDiscovery.h"
#include "Core/Transport/SystemDeviceLinkFactory.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "Shared/CommonTypes/VideoCodecFormat.h"

namespace ulvano {

namespace {

// An accessory id made of vendor and product numbers carries no serial.
constexpr std::string_view kSerialFreePrefix = "18D1";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Whether two ids name one device by their core serials.
bool sameCoreSerial(const std::string& wanted, const std::string& candidate) {
    const std::string core = DeviceHubManager::extractCoreSerial(wanted);
    if (core.empty() || startsWith(core, kSerialFreePrefix)) return false;
    return core == DeviceHubManager::extractCoreSerial(candidate);
}

bool isUpperHex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// An accessory that reports no USB serial is listed under its vendor and product numbers
// ("aoa_18D1_2D01"): nothing says which phone it is.
bool hasNoSerialOfItsOwn(const std::string& accessoryID) {
    const std::string core = DeviceHubManager::extractCoreSerial(accessoryID);
    return core.size() == 9 && core[4] == '_' && isUpperHex(std::string_view(core).substr(0, 4)) &&
           isUpperHex(std::string_view(core).substr(5));
}

// Whether adb reaches the device by USB cable: a device adb reaches over the network
// ("192.168.1.20:5555", "adb-XYZ._adb-tls-connect._tcp") or an emulator is never a phone in
// accessory mode.
bool isUsbAdbDevice(const std::string& adbID) {
    const std::string serial = DeviceHubManager::extractCoreSerial(adbID);
    return !serial.empty() && serial.find(':') == std::string::npos &&
           serial.find("._adb-tls-") == std::string::npos && !startsWith(serial, "emulator-");
}

bool isGenericAccessoryName(const std::string& name) {
    return name.empty() || name == "Android Device" || name == "Android AOA 2.0 Display";
}
bool isGenericAdbName(const std::string& name) { return name.empty() || name == "Android Device"; }

std::string mergedName(const ConnectedDeviceItem& accessory, const ConnectedDeviceItem& adb) {
    const bool adbGeneric = isGenericAdbName(adb.name());
    const bool accessoryGeneric = isGenericAccessoryName(accessory.name());
    if (adbGeneric && accessoryGeneric) return "Android Device";
    if (adbGeneric) return accessory.name();
    if (accessoryGeneric || accessory.name() == adb.name()) return adb.name();
    return accessory.name() + " (" + adb.name() + ")";
}

ConnectedDeviceItem mergedEntry(const ConnectedDeviceItem& accessory, const ConnectedDeviceItem& adb) {
    const DeviceConnectionState state =
        accessory.state() == DeviceConnectionState::offline ? adb.state() : accessory.state();
    return ConnectedDeviceItem(accessory.id(), mergedName(accessory, adb), "AOA 2.0 Direct USB",
                               DevicePlatform::androidAOA, state, true, std::nullopt, 0, 60.0,
                               accessory.targetResolution());
}

using DeviceList = std::vector<ConnectedDeviceItem>;

// Runs a scan to its end on its own and hands its result over; a scan that cannot fail still
// must not leave the hub scanning for good if it ever does.
Task<void> runScan(Task<DeviceList> scan, Completion<DeviceList> result, std::shared_ptr<std::atomic<bool>> busy) {
    try {
        result.succeed(co_await scan);
    } catch (...) {
        result.succeed(DeviceList{});
    }
    busy->store(false);
}

// The scan's result, or an empty list once `limit` has passed without one (an adb that hangs,
// a USB device that does not answer): the refresh goes on, and the scan runs on unseen. While
// a source's earlier scan still runs, it is not asked again (it would only tie up another
// worker) and counts as empty.
// `scan` has not started yet (tasks start when awaited): one that is not needed never runs.
Task<DeviceList> scanWithin(Task<DeviceList> scan, std::shared_ptr<std::atomic<bool>> busy,
                            std::chrono::nanoseconds limit, std::shared_ptr<MainQueue> main, const char* source) {
    if (busy->exchange(true)) co_return DeviceList{};
    Completion<DeviceList> result;
    detach(runScan(std::move(scan), result, busy));
    if (!result.isDone()) {
        main->postAfter(limit, [result, source] {
            if (result.succeed(DeviceList{}))
                Log::error("[DeviceHubManager] The %s scan gave no answer in time; listing none of its devices",
                           source);
        });
    }
    co_return co_await result;
}

// Continues a coroutine on the main queue. The posting thread holds the queue until its post
// has returned: the coroutine may already run, end and let go of the queue meanwhile.
// It refers to the coroutine's own reference (a temporary awaiter that owns one is released
// twice by GCC 12).
struct ResumeOnMain {
    const std::shared_ptr<MainQueue>& queue;
    bool await_ready() const { return queue->isCurrent(); }
    void await_suspend(std::coroutine_handle<> handle) const {
        const std::shared_ptr<MainQueue> keep = queue;
        keep->post([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

}  // namespace

// One repeating chain of main-queue jobs; cancelled by clearing the flag.
struct DeviceHubManager::PollTimer {
    std::atomic<bool> cancelled{false};
};

const std::shared_ptr<DeviceHubManager>& DeviceHubManager::shared() {
    static const std::shared_ptr<DeviceHubManager> hub = create(Dependencies{
        std::make_shared<SystemDeviceDiscovery>(),
        std::make_shared<SystemDeviceLinkFactory>(),
        defaultPollInterval,
        [](const std::string& deviceID) { TouchInjectionManager::shared().releaseAll(deviceID); },
    });
    return hub;
}

std::shared_ptr<DeviceHubManager> DeviceHubManager::create(Dependencies dependencies) {
    auto hub = std::make_shared<DeviceHubManager>(Passkey{}, std::move(dependencies));
    hub->setUp();
    return hub;
}

DeviceHubManager::DeviceHubManager(Passkey, Dependencies dependencies) : deps_(std::move(dependencies)) {}

void DeviceHubManager::setUp() {
    std::weak_ptr<DeviceHubManager> weakSelf = weak_from_this();
    deps_.discovery->startMonitoring([weakSelf] {
        if (auto self = weakSelf.lock()) self->refreshDevices();
    });
    startPollingDevices();
}

// MARK: - Device list and polling

std::string DeviceHubManager::extractCoreSerial(std::string_view id) {
    return std::string(DeviceIDPrefix::coreSerial(id));
}

ConnectedDeviceItem DeviceHubManager::makePlaceholderEntry() {
    return ConnectedDeviceItem(placeholderID, "Local TCP / Wi-Fi Client", "", DevicePlatform::network,
                               DeviceConnectionState::online, true, std::nullopt, 0, 60.0,
                               "1920 \u00D7 1080");
}

void DeviceHubManager::refreshDevices() {
    if (isScanning.get()) return;
    isScanning.set(true);
    detach(runRefresh());
}

void DeviceHubManager::startPollingDevices() {
    refreshDevices();
    if (timer_) timer_->cancelled.store(true);
    timer_ = std::make_shared<PollTimer>();
    schedulePoll(timer_);
}

void DeviceHubManager::stopPollingDevices() {
    if (timer_) timer_->cancelled.store(true);
    timer_.reset();
}

void DeviceHubManager::schedulePoll(std::shared_ptr<PollTimer> timer) {
    std::weak_ptr<DeviceHubManager> weakSelf = weak_from_this();
    postToMainAfter(deps_.pollInterval, [weakSelf, timer] {
        if (timer->cancelled.load()) return;
        auto self = weakSelf.lock();
        if (!self) return;
        self->refreshDevices();
        self->schedulePoll(timer);
    });
}

Task<void> DeviceHubManager::runRefresh() {
    auto self = shared_from_this();
    auto main = MainQueue::current();
    // One scan after the other, each resumed on the main thread.
    std::vector<ConnectedDeviceItem> accessory = co_await scanWithin(
        deps_.discovery->scanAccessoryDevices(), accessoryScanBusy_, deps_.scanTimeout, main, "USB accessory");
    co_await ResumeOnMain{main};
    std::vector<ConnectedDeviceItem> adb =
        co_await scanWithin(deps_.discovery->scanAdbDevices(), adbScanBusy_, deps_.scanTimeout, main, "adb");
    co_await ResumeOnMain{main};
    std::vector<ConnectedDeviceItem> usbmuxd = deps_.discovery->usbmuxdDevices();
    listedDevices_ = mergeAndCarryOver(std::move(accessory), std::move(adb), std::move(usbmuxd));
    publishDevices(admitRows(true));
    isScanning.set(false);
}

std::vector<ConnectedDeviceItem> DeviceHubManager::admitRows(bool fromRefresh) {
    // Every row of the list costs the window a moment to build: hundreds of devices found at
    // once (a usbmuxd that attaches them by the hundred) come a few at a time, with room for
    // the rest of the main thread in between, instead of freezing it for seconds.
    const std::vector<ConnectedDeviceItem> shown = connectedDevices.get();
    std::vector<ConnectedDeviceItem> devices;
    devices.reserve(listedDevices_.size());
    std::size_t admitted = 0;
    bool deferred = false;
    for (const auto& wanted : listedDevices_) {
        const auto index = findDevice(shown, wanted.id());
        // Shown already, or a device with a link: in at once. After a refresh its entry is the
        // refresh's; between refreshes the one shown, as the operations since have left it.
        if (index || linkUnder(wanted.id())) {
            devices.push_back(fromRefresh || !index ? wanted : shown[*index]);
        } else if (admitted < deps_.newRowsPerPublication) {
            ++admitted;
            devices.push_back(wanted);
        } else {
            deferred = true;
        }
    }
    if (deferred && !admittingRows_) {
        admittingRows_ = true;
        std::weak_ptr<DeviceHubManager> weakSelf = weak_from_this();
        postToMainAfter(deps_.newRowInterval, [weakSelf] {
            auto self = weakSelf.lock();
            if (!self) return;
            self->admittingRows_ = false;
            self->publishDevices(self->admitRows(false));
        });
    }
    return devices;
}

std::vector<ConnectedDeviceItem> DeviceHubManager::mergeAndCarryOver(std::vector<ConnectedDeviceItem> accessory,
                                                                     std::vector<ConnectedDeviceItem> adb,
                                                                     std::vector<ConnectedDeviceItem> usbmuxd) {
    // An Android device seen over adb and in accessory mode becomes one accessory entry.
    std::vector<ConnectedDeviceItem> devices;
    std::vector<bool> used(adb.size(), false);
    for (const auto& a : accessory) {
        std::optional<std::size_t> partner;
        for (std::size_t i = 0; i < adb.size(); ++i) {
            if (sameCoreSerial(a.id(), adb[i].id())) {
                partner = i;
                break;
            }
        }
        // One of each, the accessory without a serial to compare: the same phone.
        if (!partner && accessory.size() == 1 && adb.size() == 1 && hasNoSerialOfItsOwn(a.id()) &&
            isUsbAdbDevice(adb[0].id()))
            partner = 0;
        if (!partner) {
            devices.push_back(a);
        } else {
            used[*partner] = true;
            devices.push_back(mergedEntry(a, adb[*partner]));
        }
    }
    for (std::size_t i = 0; i < adb.size(); ++i)
        if (!used[i]) devices.push_back(adb[i]);
    for (auto& device : usbmuxd) devices.push_back(std::move(device));

    // What the user set and what streams carries over to the device's new entry, also for a
    // device that was missing from the last refresh while its link stayed in the table.
    std::vector<ConnectedDeviceItem> old = connectedDevices.get();
    const std::size_t listed = old.size();
    for (auto& missing : missingWithLink_) {
        bool shown = false;
        for (std::size_t i = 0; i < listed && !shown; ++i) shown = old[i].id() == missing.id();
        if (!shown) old.push_back(std::move(missing));
    }
    missingWithLink_.clear();
    std::vector<bool> carried(old.size(), false);
    // For each new entry, the old entry it carries on, if any.
    std::vector<std::optional<std::size_t>> origins;
    origins.reserve(devices.size());
    for (auto& device : devices) {
        const auto origin = carryOver(device, old, carried);
        // An entry kept aside from an earlier refresh had no place in the last list.
        origins.push_back(origin && *origin < listed ? origin : std::nullopt);
    }

    // A scan that misses a device (a busy adb server, a scan given up on, a phone switching to
    // accessory mode) says nothing about a link that still carries its stream: the entry stays
    // as it was, the placeholder's included, so its row, its route and its state go on. Nor does
    // one missed scan say that an idle device has gone: its entry stays as it was until the next
    // scan misses it too. Either keeps its place among the entries it was listed with, so that
    // no row moves under the user's pointer (a click meant for one device never lands on the
    // one below). The placeholder without a link goes as soon as a device stands in for it.
    std::vector<std::string> keptUnlisted;
    for (std::size_t i = 0; i < listed; ++i) {
        if (carried[i]) continue;
        const std::string& id = old[i].id();
        if (!hasLiveLink(id)) {
            const bool missedBefore =
                std::find(keptUnlisted_.begin(), keptUnlisted_.end(), id) != keptUnlisted_.end();
            if (missedBefore || id == placeholderID) continue;
        }
        keptUnlisted.push_back(id);
        carried[i] = true;
        const std::size_t at = keptEntryPosition(origins, i);
        devices.insert(devices.begin() + static_cast<std::ptrdiff_t>(at), old[i]);
        origins.insert(origins.begin() + static_cast<std::ptrdiff_t>(at), i);
    }
    keptUnlisted_ = std::move(keptUnlisted);
    if (devices.empty()) {
        devices.push_back(makePlaceholderEntry());
        carryOver(devices.back(), old, carried);
    }
    for (std::size_t i = 0; i < old.size(); ++i)
        if (!carried[i] && linkUnder(old[i].id())) missingWithLink_.push_back(std::move(old[i]));
    return devices;
}

std::optional<std::size_t> DeviceHubManager::carryOver(ConnectedDeviceItem& device,
                                                       const std::vector<ConnectedDeviceItem>& old,
                                                       std::vector<bool>& carried) {
    const auto index = findDevice(old, device.id());
    if (!index) return std::nullopt;
    carried[*index] = true;
    const ConnectedDeviceItem& before = old[*index];
    device.setAssignedSourceID(before.assignedSourceID());
    const bool live = hasLiveLink(device.id()) || hasLiveLink(before.id());
    // A link that went down without a word (while its device was unlisted, say) does not stream.
    device.setState(before.state() == DeviceConnectionState::streaming && live ? DeviceConnectionState::streaming
                                                                               : DeviceConnectionState::online);
    if (before.id() == device.id()) return index;
    std::shared_ptr<FrameTransporter> displaced;
    {
        std::lock_guard lock(tableMutex_);
        auto found = transporters_.find(before.id());
        if (found == transporters_.end()) return index;
        auto link = std::move(found->second);
        transporters_.erase(found);
        auto& slot = transporters_[device.id()];
        displaced = std::exchange(slot, std::move(link));
    }
    // Touches that follow come under the new id: nothing may stay pressed under the old one.
    releaseTouchesOf(before.id());
    // A link pushed out of the table would otherwise run on unseen.
    if (displaced) retireLink(displaced, device.id());
    return index;
}

std::size_t DeviceHubManager::keptEntryPosition(const std::vector<std::optional<std::size_t>>& origins,
                                                std::size_t oldIndex) {
    // Right after the last entry that was listed before it, else right before the first entry
    // that was listed after it; with no such neighbour (the placeholder beside a device just
    // found) it goes last.
    std::optional<std::size_t> after;
    std::optional<std::size_t> before;
    for (std::size_t p = 0; p < origins.size(); ++p) {
        if (!origins[p]) continue;
        if (*origins[p] < oldIndex) after = p + 1;
        else if (!before) before = p;
    }
    if (after) return *after;
    if (before) return *before;
    return origins.size();
}

bool DeviceHubManager::hasLiveLink(const std::string& id) const {
    const auto link = linkUnder(id);
    return link && (link->isConnected() || pendingStarts_.count(link.get()) > 0);
}

// MARK: - Device lookup and publication

std::optional<std::size_t> DeviceHubManager::findDevice(const std::vector<ConnectedDeviceItem>& devices,
                                                        const std::string& wantedID) {
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].id() == wantedID || sameCoreSerial(wantedID, devices[i].id())) return i;
    return std::nullopt;
}

void DeviceHubManager::setStateOfExactID(const std::string& id, DeviceConnectionState state) {
    auto devices = connectedDevices.get();
    for (auto& device : devices) {
        if (device.id() != id) continue;
        device.setState(state);
        publishDevices(std::move(devices));
        return;
    }
}

void DeviceHubManager::publishDevices(std::vector<ConnectedDeviceItem> devices) {
    // The routes first, so that no frame goes by a list that is already gone.
    Routes routes;
    std::shared_ptr<const Routes> previous;
    {
        std::lock_guard lock(tableMutex_);
        for (const auto& device : devices) {
            if (device.state() != DeviceConnectionState::streaming) continue;
            auto found = transporters_.find(device.id());
            if (found != transporters_.end()) routes.push_back(Route{device.assignedSourceID(), found->second});
        }
        previous = std::exchange(routes_, std::make_shared<const Routes>(std::move(routes)));
    }
    // Let go of the old snapshot outside the lock: it may hold a link's last reference.
    previous.reset();
    connectedDevices.set(std::move(devices));
}

std::shared_ptr<FrameTransporter> DeviceHubManager::linkUnder(const std::string& id) const {
    std::lock_guard lock(tableMutex_);
    auto found = transporters_.find(id);
    return found == transporters_.end() ? nullptr : found->second;
}

std::shared_ptr<FrameTransporter> DeviceHubManager::storedLink(const FrameTransporter& transporter) const {
    std::lock_guard lock(tableMutex_);
    for (const auto& [id, link] : transporters_)
        if (link.get() == &transporter) return link;
    return nullptr;
}

std::optional<std::string> DeviceHubManager::keyOf(const FrameTransporter& link) const {
    std::lock_guard lock(tableMutex_);
    for (const auto& [id, stored] : transporters_)
        if (stored.get() == &link) return id;
    return std::nullopt;
}

void DeviceHubManager::retireLink(const std::shared_ptr<FrameTransporter>& link, const std::string& key) {
    // Cut first: the link's own reports while stopping reach nobody.
    link->setDelegate({});
    link->stop();
    dropTouchesOf(*link);
    releaseTouchesOf(key);
    if (link->deviceID() != key) releaseTouchesOf(link->deviceID());
}

void DeviceHubManager::releaseTouchesOf(const std::string& deviceID) {
    if (deps_.releaseTouches) deps_.releaseTouches(deviceID);
}

// MARK: - Streaming

void DeviceHubManager::assignSource(std::optional<std::string> sourceID, const std::string& deviceID) {
    auto devices = connectedDevices.get();
    const auto index = findDevice(devices, deviceID);
    if (!index) return;
    devices[*index].setAssignedSourceID(std::move(sourceID));
    publishDevices(std::move(devices));
}

Task<void> DeviceHubManager::startStreaming(std::string deviceID) {
    auto self = shared_from_this();
    auto main = MainQueue::current();
    // Finding the entry and the link happens on the main thread, where the list and the table
    // change, so it never overlaps a refresh, a stop or a relay.
    co_await ResumeOnMain{main};
    const auto devices = connectedDevices.get();
    const auto index = findDevice(devices, deviceID);
    if (!index) throw Error(std::string(errorDomain), deviceNotListedCode, "目标设备未在连接列表中。");
    const ConnectedDeviceItem device = devices[*index];

    std::shared_ptr<FrameTransporter> link = linkUnder(device.id());
    if (link) {
        // One start() per link at a time: a second request waits for the first one's outcome.
        if (auto pending = pendingStarts_.find(link.get()); pending != pendingStarts_.end()) {
            Completion<> joined;
            pending->second.push_back(joined);
            co_await joined;
            co_await ResumeOnMain{main};
            co_return;
        }
    }
    if (link && link->isConnected()) {
        setStateOfExactID(device.id(), DeviceConnectionState::streaming);
        co_return;
    }
    if (!link) {
        link = deps_.linkFactory->makeLink(device);
        link->setDelegate(weak_from_this());
        std::lock_guard lock(tableMutex_);
        transporters_[device.id()] = link;
    }

    pendingStarts_[link.get()];
    std::exception_ptr failure;
    try {
        co_await link->start();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await ResumeOnMain{main};
    std::vector<Completion<>> joined;
    if (auto pending = pendingStarts_.find(link.get()); pending != pendingStarts_.end()) {
        joined = std::move(pending->second);
        pendingStarts_.erase(pending);
    }
    // Where the link is stored now: a refresh may have moved it to the device's new entry.
    const auto key = keyOf(*link);
    if (!key) {
        // Stopped while it started: the stop wins. A link that opened regardless is closed
        // again (stopping twice is harmless), and the device's state stays as the stop left it.
        link->stop();
        failure = std::make_exception_ptr(Error::posix(ECANCELED));
    } else {
        setStateOfExactID(*key, failure ? DeviceConnectionState::offline : DeviceConnectionState::streaming);
    }
    for (const auto& waiter : joined) {
        if (failure) waiter.fail(failure);
        else waiter.succeed();
    }
    if (failure) std::rethrow_exception(failure);
}

void DeviceHubManager::stopStreaming(const std::string& deviceID) {
    std::shared_ptr<FrameTransporter> link;
    std::string key;
    {
        std::lock_guard lock(tableMutex_);
        auto found = transporters_.find(deviceID);
        if (found == transporters_.end()) {
            const std::string core = extractCoreSerial(deviceID);
            if (!core.empty()) {
                for (auto it = transporters_.begin(); it != transporters_.end(); ++it) {
                    if (extractCoreSerial(it->first) == core) {
                        found = it;
                        break;
                    }
                }
            }
        }
        if (found != transporters_.end()) {
            key = found->first;
            link = std::move(found->second);
            transporters_.erase(found);
        }
    }
    if (link) retireLink(link, key);

    auto devices = connectedDevices.get();
    const auto index = findDevice(devices, deviceID);
    if (index) devices[*index].setState(DeviceConnectionState::online);
    // Also when no entry matched but a link went: it must leave the routes.
    if (index || link) publishDevices(std::move(devices));
}

void DeviceHubManager::stopAll() {
    std::map<std::string, std::shared_ptr<FrameTransporter>> links;
    {
        std::lock_guard lock(tableMutex_);
        links.swap(transporters_);
    }
    for (const auto& [key, link] : links) retireLink(link, key);

    auto devices = connectedDevices.get();
    for (auto& device : devices) {
        if (links.count(device.id()) || device.state() == DeviceConnectionState::streaming)
            device.setState(DeviceConnectionState::online);
    }
    publishDevices(std::move(devices));
}

std::shared_ptr<const DeviceHubManager::Routes> DeviceHubManager::currentRoutes() const {
    std::lock_guard lock(tableMutex_);
    return routes_;
}

void DeviceHubManager::broadcastFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width,
                                      std::int64_t height, std::uint8_t codecType, bool isKeyFrame,
                                      const std::optional<std::string>& fromSourceID) {
    // Held in a name: a range over `*currentRoutes()` would outlive the snapshot it reads.
    const auto routes = currentRoutes();
    const bool video = codecType != wireType(VideoCodecFormat::jpeg);
    for (const auto& route : *routes) {
        if (route.takesFramesFrom(fromSourceID))
            route.link->sendFrame(data, timestampNs, width, height, codecType, isKeyFrame);
        else if (video)
            route.link->markFramesMissed();
    }
}

bool DeviceHubManager::keyFrameWanted(const std::optional<std::string>& fromSourceID) const {
    bool any = false;
    bool everyWaits = true;
    const auto routes = currentRoutes();
    for (const auto& route : *routes) {
        if (!route.takesFramesFrom(fromSourceID)) continue;
        if (route.link->asksForKeyFrame()) return true;
        any = true;
        if (!route.link->wantsKeyFrame()) everyWaits = false;
    }
    return any && everyWaits;
}

bool DeviceHubManager::allLinksBackedUp(const std::optional<std::string>& fromSourceID) const {
    // Only links that would get this source's frames: a device watching another source does
    // not count.
    bool any = false;
    const auto routes = currentRoutes();
    for (const auto& route : *routes) {
        if (!route.takesFramesFrom(fromSourceID)) continue;
        if (!route.link->isBackedUp()) return false;
        any = true;
    }
    return any;
}

// MARK: - Relays

void DeviceHubManager::didChangeState(FrameTransporter& transporter, DeviceConnectionState state) {
    // Which stored link reported, looked up now: a report that was under way while its link was
    // stopped and removed must not act on the device afterwards.
    auto link = storedLink(transporter);
    // A link that ended moves the pointer no more: what waits for it goes now, not after the
    // main thread has worked through it.
    if (link && state == DeviceConnectionState::offline) dropTouchesOf(*link);
    postToMain([self = shared_from_this(), link, deviceID = transporter.deviceID(), state] {
        const auto key = link ? self->keyOf(*link) : std::nullopt;
        auto devices = self->connectedDevices.get();
        const auto index = findDevice(devices, key.value_or(deviceID));
        if (!index) return;
        auto& device = devices[*index];
        if (state == DeviceConnectionState::offline) {
            self->releaseTouchesOf(key.value_or(deviceID));
            if (!self->linkUnder(device.id())) device.setState(DeviceConnectionState::online);
            else if (key) device.setState(DeviceConnectionState::offline);
            else return;
        } else {
            if (!key) return;
            device.setState(state);
        }
        self->publishDevices(std::move(devices));
    });
}

void DeviceHubManager::stopTouches() noexcept { touchesStopped_.store(true); }

void DeviceHubManager::didReceiveTouchEvent(FrameTransporter& transporter, const TouchInputEvent& event) {
    if (touchesStopped_.load()) return;
    auto link = storedLink(transporter);
    if (!link) return;  // a link the hub has let go of speaks for no device
    // Not one main-queue job per touch: a device flooding touches would bury the main thread
    // and move the pointer long after it has gone. Touches wait in the link's small backlog,
    // and one delivery at a time takes them to the main thread.
    auto backlog = touchBacklogOf(link);
    if (!backlog) return;
    const auto added = backlog->add(event);
    if (added.firstDrop)
        Log::error("[DeviceHubManager] ⚠️ Touches of %s come faster than they can be injected; the excess is dropped",
                   link->deviceID().c_str());
    if (added.needsDelivery)
        postToMain([self = shared_from_this(), link, backlog]() mutable {
            deliverTouches(std::move(self), std::move(link), std::move(backlog));
        });
}

void DeviceHubManager::deliverTouches(std::shared_ptr<DeviceHubManager> self, std::shared_ptr<FrameTransporter> link,
                                      std::shared_ptr<TouchBacklog> backlog) {
    // One batch, then the rest of the main queue: a backlog that refills as fast as it is
    // emptied never holds the main thread. A batch is measured in the clicks it may post, not
    // in touches: one scroll can mean a hundred wheel clicks.
    std::int64_t clicks = 0;
    for (std::size_t i = 0; i <= backlog->capacity() && clicks < touchClicksPerTurn; ++i) {
        // Looked at before each touch: a quit may begin while a turn is under way.
        if (self->touchesStopped_.load()) {
            backlog->clear();
            return;
        }
        auto event = backlog->next();
        if (!event) return;
        const auto key = self->keyOf(*link);
        if (!key) {
            backlog->clear();
            continue;
        }
        // The entry the link is stored under, which a refresh may have renamed since it started.
        event->deviceID = *key;
        clicks += TouchInjectionManager::mostClicksOf(*event);
        if (self->onTouchReceived) self->onTouchReceived(*event);
    }
    postToMain([self = std::move(self), link = std::move(link), backlog = std::move(backlog)]() mutable {
        deliverTouches(std::move(self), std::move(link), std::move(backlog));
    });
}

std::shared_ptr<TouchBacklog> DeviceHubManager::touchBacklogOf(const std::shared_ptr<FrameTransporter>& link) {
    std::lock_guard lock(touchMutex_);
    // Looked up again under the backlogs' lock: a link let go of since its touch came in has had
    // its backlog dropped already, and one made now would stay behind it for good.
    if (!storedLink(*link)) return nullptr;
    auto& backlog = touchBacklogs_[link.get()];
    if (!backlog) backlog = std::make_shared<TouchBacklog>();
    return backlog;
}

void DeviceHubManager::dropTouchesOf(const FrameTransporter& link) {
    std::shared_ptr<TouchBacklog> backlog;
    {
        std::lock_guard lock(touchMutex_);
        const auto found = touchBacklogs_.find(&link);
        if (found == touchBacklogs_.end()) return;
        backlog = std::move(found->second);
        touchBacklogs_.erase(found);
    }
    backlog->clear();
}

void DeviceHubManager::didFailWithError(FrameTransporter& transporter, const Error&) {
    auto link = storedLink(transporter);
    if (link) dropTouchesOf(*link);
    postToMain([self = shared_from_this(), link, deviceID = transporter.deviceID()] {
        const auto key = link ? self->keyOf(*link) : std::nullopt;
        self->releaseTouchesOf(key.value_or(deviceID));
        // A failure of a link that was stopped and removed meanwhile says nothing about the device.
        if (!key) return;
        auto devices = self->connectedDevices.get();
        const auto index = findDevice(devices, *key);
        if (!index) return;
        devices[*index].setState(DeviceConnectionState::offline);
        self->publishDevices(std::move(devices));
    });
}

void DeviceHubManager::didReceiveControlCommand(FrameTransporter& transporter, std::uint8_t command,
                                                std::uint8_t param) {
    auto link = storedLink(transporter);
    if (!link) return;
    postToMain([self = shared_from_this(), link, command, param] {
        const auto key = self->keyOf(*link);
        if (key && self->onControlCommandReceived) self->onControlCommandReceived(*key, command, param);
    });
}

void DeviceHubManager::didReceiveCapabilities(FrameTransporter& transporter, Bytes capabilities) {
    auto link = storedLink(transporter);
    if (!link) return;
    postToMain([self = shared_from_this(), link, capabilities] {
        const auto key = self->keyOf(*link);
        if (key && self->onCapabilitiesReceived) self->onCapabilitiesReceived(*key, capabilities);
    });
}

}  // namespace ulvano
