#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Transport/DeviceDiscoverySources.h"
#include "Core/Transport/DeviceLinkFactory.h"
#include "Core/Transport/Protocols/FrameTransporter.h"
#include "Core/Transport/TouchBacklog.h"
#include "Platform/Base/Bytes.h"
#include "Platform/Dispatch/Completion.h"
#include "Platform/Dispatch/Task.h"
#include "Platform/Observable/Published.h"
#include "Shared/CommonTypes/ConnectedDeviceItem.h"
#include "Shared/CommonTypes/TouchInputEvent.h"

namespace ulvano {

// The process-wide device hub: one merged list of the devices that can receive pictures
// (adb, USB accessory and usbmuxd devices, or a network placeholder when none is found),
// polled every 3 seconds and whenever the usbmuxd monitor reports a change; one link per
// device it streams to, kept under the device entry's id; and the relays that turn link
// reports into device states and callback calls.
//
// Threads: everything but broadcastFrame(), keyFrameWanted() and allLinksBackedUp()
// runs on the main thread (startStreaming() moves there itself). Every change of the list or
// the link table happens on the main thread and republishes, under a small lock, a snapshot of
// the streaming devices' routes and links; the pipeline threads read only that snapshot, so a
// frame sees one consistent list and table and no lock is held while a link is called.
class DeviceHubManager final : public FrameTransporterDelegate,
                               public std::enable_shared_from_this<DeviceHubManager> {
    struct Passkey {};

public:
    static constexpr std::string_view errorDomain = "DeviceHubManager";
    static constexpr int deviceNotListedCode = -1;
    static constexpr const char* placeholderID = "local_tcp_fallback";
    static constexpr std::chrono::milliseconds defaultPollInterval{3000};
    // A source that has not answered a refresh by then counts as empty for that refresh.
    static constexpr std::chrono::seconds defaultScanTimeout{15};
    // The most pointer clicks one turn of the main thread hands on for a link's touches (a
    // touch that begins a turn is handed on whole): with one server round trip per touch this
    // keeps a turn to a few milliseconds, so the window stays responsive under a flood.
    static constexpr std::int64_t touchClicksPerTurn = 200;
    // A row takes the window some 20 ms to build: eight, then a pause for the rest of the main
    // thread's work.
    static constexpr std::size_t defaultNewRowsPerPublication = 8;
    static constexpr std::chrono::milliseconds defaultNewRowInterval{100};

    struct Dependencies {
        std::shared_ptr<DeviceDiscoverySources> discovery;
        std::shared_ptr<DeviceLinkFactory> linkFactory;
        std::chrono::nanoseconds pollInterval = defaultPollInterval;
        // Lets go of whatever a device's touches hold pressed; called with the link's device id
        // whenever a link stops or fails. May be empty.
        std::function<void(const std::string&)> releaseTouches;
        std::chrono::nanoseconds scanTimeout = defaultScanTimeout;
        // Devices new to the list join it this many at a time, one batch per interval.
        std::size_t newRowsPerPublication = defaultNewRowsPerPublication;
        std::chrono::nanoseconds newRowInterval = defaultNewRowInterval;
    };

    // The hub over the real sources and links, created on first use. Must first be used on the
    // main thread with a main queue installed.
    static const std::shared_ptr<DeviceHubManager>& shared();
    // A hub of its own over the given parts (tests). Call on the main thread: creation starts
    // the monitor and the polling, whose first refresh begins at once.
    static std::shared_ptr<DeviceHubManager> create(Dependencies dependencies);

    DeviceHubManager(Passkey, Dependencies dependencies);
    DeviceHubManager(const DeviceHubManager&) = delete;
    DeviceHubManager& operator=(const DeviceHubManager&) = delete;

    // The merged device list and whether a refresh is running; both change on the main thread.
    Published<std::vector<ConnectedDeviceItem>> connectedDevices;
    Published<bool> isScanning{false};

    // Called on the main thread; set once by the stream control view model.
    std::function<void(const TouchInputEvent&)> onTouchReceived;
    std::function<void(const std::string& deviceID, std::uint8_t command, std::uint8_t param)>
        onControlCommandReceived;
    std::function<void(const std::string& deviceID, Bytes capabilities)> onCapabilitiesReceived;

    // Starts one refresh unless one is running (then the request is dropped); returns at once.
    // A source that gives no answer within the scan time-out counts as empty, so a refresh
    // always ends; it is not asked again while that scan still runs.
    void refreshDevices();
    // Refreshes at once and (re)starts the polling timer.
    void startPollingDevices();
    // Ends the polling.
    void stopPollingDevices();

    // Routes one device: with a source id it takes only that source's frames, without one it
    // takes the frames of every source.
    void assignSource(std::optional<std::string> sourceID, const std::string& deviceID);
    // Opens (or reuses) the device's link and marks the device streaming. Throws
    // Error("DeviceHubManager", -1, ...) for a device not in the list, and the link's own error
    // unchanged when it cannot start (the device is then offline). A stop that comes while the
    // link starts wins: the device's state is left alone and the call throws the POSIX error
    // ECANCELED, which means "stopped", not a failure to show. A second call for a device whose
    // start is under way joins it and ends as it ends. Resumes its caller on the main thread.
    Task<void> startStreaming(std::string deviceID);
    // Closes the device's link and marks the device online.
    void stopStreaming(const std::string& deviceID);
    // Closes every link in the table, whether or not its device is still listed, lets go of
    // what their touches hold pressed, and marks their devices online.
    void stopAll();
    // From now on no device's touch moves the pointer: what waits is dropped and what comes
    // later too, for good. What a device holds pressed is let go of when its link stops
    // (stopAll()). The first step of the quit. Any thread, a signal handler included: it only
    // sets a lock-free flag.
    void stopTouches() noexcept;
    // Hands one encoded frame to the link of every streaming device whose route takes frames of
    // `fromSourceID`. Called from the pipeline's threads; never blocks on a link. A video frame a
    // route does not take is one its link misses: the link then waits for a key frame, so the
    // device's picture does not break when its source is selected again.
    void broadcastFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                        std::uint8_t codecType, bool isKeyFrame, const std::optional<std::string>& fromSourceID);
    // True when a key frame from the encoder now would help the links that take frames of
    // `fromSourceID` without costing any of them: one of them has nothing to build on
    // (FrameTransporter::asksForKeyFrame), or every one of them waits for a key frame anyway.
    // A link that only lost frames beside one that did not waits for the next regular key
    // frame, so a slow phone never raises the others' key-frame and bit rate. Links routed to
    // another source do not count: they miss every frame of this one and would ask all the time.
    // Any thread.
    bool keyFrameWanted(const std::optional<std::string>& fromSourceID) const;
    // True when some link takes frames of `fromSourceID` and none of those can take one now
    // without it waiting (FrameTransporter::isBackedUp), so the next picture is better left
    // unencoded. A slow link beside a fast one does not hold the fast one back: it drops frames
    // and waits for a key frame instead. Any thread.
    bool allLinksBackedUp(const std::optional<std::string>& fromSourceID) const;

    // The id without a leading "aoa_" and then without a leading "adb_".
    static std::string extractCoreSerial(std::string_view id);
    // The placeholder entry listed when no device is found.
    static ConnectedDeviceItem makePlaceholderEntry();

    // Link reports; any thread. Each moves its work to the main queue. Reports of a link that is
    // no longer in the table are dropped; touches, commands and capabilities name the device by
    // the entry the link is stored under.
    void didChangeState(FrameTransporter& transporter, DeviceConnectionState state) override;
    void didReceiveTouchEvent(FrameTransporter& transporter, const TouchInputEvent& event) override;
    void didFailWithError(FrameTransporter& transporter, const Error& error) override;
    void didReceiveControlCommand(FrameTransporter& transporter, std::uint8_t command, std::uint8_t param) override;
    void didReceiveCapabilities(FrameTransporter& transporter, Bytes capabilities) override;

private:
    struct Route {
        std::optional<std::string> assignedSourceID;
        std::shared_ptr<FrameTransporter> link;

        // A device with a source takes only that source's frames; one without takes all.
        bool takesFramesFrom(const std::optional<std::string>& sourceID) const {
            return !assignedSourceID || assignedSourceID == sourceID;
        }
    };
    using Routes = std::vector<Route>;
    struct PollTimer;

    // The routes snapshot the pipeline threads read; any thread.
    std::shared_ptr<const Routes> currentRoutes() const;

    void setUp();
    Task<void> runRefresh();
    // The list to publish: the last refresh's list, with only a batch of the devices not shown
    // yet (the rest follow a batch per interval). `fromRefresh`: the entries shown already
    // are taken from the refresh's list rather than from the one published.
    std::vector<ConnectedDeviceItem> admitRows(bool fromRefresh);
    std::vector<ConnectedDeviceItem> mergeAndCarryOver(std::vector<ConnectedDeviceItem> accessory,
                                                       std::vector<ConnectedDeviceItem> adb,
                                                       std::vector<ConnectedDeviceItem> usbmuxd);
    // Gives `device` the route and state of the entry of `old` it matches (marked in `carried`)
    // and moves that entry's link under the device's id; the index of that entry, if any.
    std::optional<std::size_t> carryOver(ConnectedDeviceItem& device, const std::vector<ConnectedDeviceItem>& old,
                                         std::vector<bool>& carried);
    // Where an old entry `oldIndex` that a refresh missed goes in the new list, given for each
    // new entry the old entry it carries on (`origins`).
    static std::size_t keptEntryPosition(const std::vector<std::optional<std::size_t>>& origins,
                                         std::size_t oldIndex);
    // A link is stored under `id` and is connected or starting.
    bool hasLiveLink(const std::string& id) const;
    void schedulePoll(std::shared_ptr<PollTimer> timer);

    // Index of the first entry of `devices` matching `wantedID` (by id or core serial).
    static std::optional<std::size_t> findDevice(const std::vector<ConnectedDeviceItem>& devices,
                                                 const std::string& wantedID);
    // Sets the state of the first entry whose id is exactly `id`.
    void setStateOfExactID(const std::string& id, DeviceConnectionState state);
    // Main thread: replace the list and/or the table, then republish the routes.
    void publishDevices(std::vector<ConnectedDeviceItem> devices);
    std::shared_ptr<FrameTransporter> linkUnder(const std::string& id) const;
    // The stored link object behind a report, if it is still in the table.
    std::shared_ptr<FrameTransporter> storedLink(const FrameTransporter& transporter) const;
    // The key under which this link object is stored, if it is.
    std::optional<std::string> keyOf(const FrameTransporter& link) const;
    // Cuts a link stored under `key` from the hub and stops it.
    void retireLink(const std::shared_ptr<FrameTransporter>& link, const std::string& key);
    void releaseTouchesOf(const std::string& deviceID);
    // The touches of a stored link that wait for the main thread; nothing once the link has left
    // the table. Any thread; takes the table's lock inside the backlogs' lock.
    std::shared_ptr<TouchBacklog> touchBacklogOf(const std::shared_ptr<FrameTransporter>& link);
    // Drops what waits for a link that ended or left the table; any thread.
    void dropTouchesOf(const FrameTransporter& link);
    // Main thread: hands a batch of the link's waiting touches on, then makes room for the
    // rest of the main queue before the next batch.
    static void deliverTouches(std::shared_ptr<DeviceHubManager> self, std::shared_ptr<FrameTransporter> link,
                               std::shared_ptr<TouchBacklog> backlog);

    const Dependencies deps_;

    // The link table: written on the main thread only, under the lock, so that reports on link
    // threads can look up which stored link reported.
    mutable std::mutex tableMutex_;
    std::map<std::string, std::shared_ptr<FrameTransporter>> transporters_;
    // What broadcastFrame() reads: streaming devices with a stored link, in list order.
    std::shared_ptr<const Routes> routes_ = std::make_shared<const Routes>();

    std::shared_ptr<PollTimer> timer_;  // main thread only
    // Set while a scan of that source runs, including one a refresh has given up on.
    const std::shared_ptr<std::atomic<bool>> accessoryScanBusy_ = std::make_shared<std::atomic<bool>>(false);
    const std::shared_ptr<std::atomic<bool>> adbScanBusy_ = std::make_shared<std::atomic<bool>>(false);

    // Links whose start() is under way, with the callers that joined it; main thread only.
    std::map<const FrameTransporter*, std::vector<Completion<>>> pendingStarts_;
    // Entries that left the list while their link stayed in the table, as they last were, so
    // that a device missing from one refresh comes back with its route and state; main thread
    // only, rebuilt by every refresh.
    std::vector<ConnectedDeviceItem> missingWithLink_;
    // Ids of the entries the last refresh kept listed though its scans missed them; the next
    // refresh that misses them too drops those without a live link. Main thread only.
    std::vector<std::string> keptUnlisted_;
    // The last refresh's whole list, of which new rows are published a batch at a time, and
    // whether the next batch is scheduled; main thread only.
    std::vector<ConnectedDeviceItem> listedDevices_;
    bool admittingRows_ = false;

    // Touches on their way to the main thread, per stored link (keyed by the link object).
    std::mutex touchMutex_;
    std::map<const FrameTransporter*, std::shared_ptr<TouchBacklog>> touchBacklogs_;
    std::atomic<bool> touchesStopped_{false};
    static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace ulvano
