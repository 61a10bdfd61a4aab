#pragma once

// Stand-ins for what the device hub stands on where no phone can exist: discovery sources
// driven by the test and links that record what the hub does with them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Core/Transport/DeviceDiscoverySources.h"
#include "Core/Transport/DeviceHubManager.h"
#include "Core/Transport/DeviceLinkFactory.h"
#include "Platform/Dispatch/Completion.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Observable/Subscription.h"

namespace ulvano::testing {

inline ConnectedDeviceItem deviceEntry(std::string id, DevicePlatform platform, std::string name = "",
                                       DeviceConnectionState state = DeviceConnectionState::online) {
    return ConnectedDeviceItem(std::move(id), std::move(name), "", platform, state, true, std::nullopt, 0, 60.0,
                               "1080 \u00D7 2400");
}

// Sources the test fills; a scan can be held open until the test lets it finish. Used on the
// main thread only.
class FakeDiscovery final : public DeviceDiscoverySources {
public:
    std::vector<ConnectedDeviceItem> accessory, adb, usbmuxd;
    bool holdScans = false;
    std::optional<Completion<>> pendingAccessory, pendingAdb;
    int accessoryScans = 0, adbScans = 0, monitorStarts = 0;
    std::function<void()> onChange;

    void startMonitoring(std::function<void()> callback) override {
        ++monitorStarts;
        onChange = std::move(callback);
    }
    Task<std::vector<ConnectedDeviceItem>> scanAccessoryDevices() override {
        ++accessoryScans;
        if (holdScans) {
            pendingAccessory.emplace();
            co_await *pendingAccessory;
        }
        co_return accessory;
    }
    Task<std::vector<ConnectedDeviceItem>> scanAdbDevices() override {
        ++adbScans;
        if (holdScans) {
            pendingAdb.emplace();
            co_await *pendingAdb;
        }
        co_return adb;
    }
    std::vector<ConnectedDeviceItem> usbmuxdDevices() override { return usbmuxd; }
};

// A link that connects when told to and records every call.
class FakeLink final : public FrameTransporter {
public:
    using FrameTransporter::sendFrame;

    struct Frame {
        std::uint64_t timestampNs;
        std::uint8_t codecType;
        bool isKeyFrame;
    };

    explicit FakeLink(std::string deviceID) : deviceID_(std::move(deviceID)) {}

    const std::string& deviceID() const override { return deviceID_; }
    bool isConnected() const override { return connected.load(); }
    Task<void> start() override {
        ++starts;
        if (holdStarts.load()) {
            Completion<> gate;
            {
                std::lock_guard lock(mutex_);
                gate_ = gate;
            }
            co_await gate;
        }
        std::optional<Error> failure;
        {
            std::lock_guard lock(mutex_);
            failure = nextStartFailure_;
        }
        if (failure) throw *failure;
        connected.store(true);
        co_return;
    }
    void stop() override {
        ++stops;
        connected.store(false);
    }
    void sendFrame(Bytes, std::uint64_t timestampNs, std::int64_t, std::int64_t, std::uint8_t codecType,
                   bool isKeyFrame) override {
        std::lock_guard lock(mutex_);
        frames_.push_back({timestampNs, codecType, isKeyFrame});
    }
    bool wantsKeyFrame() const override { return wantsKey.load(); }
    bool asksForKeyFrame() const override { return asksKey.load(); }
    // As a real link: it has nothing to build on and waits for a key frame from now on.
    void markFramesMissed() override {
        ++missed;
        wantsKey.store(true);
        asksKey.store(true);
    }
    bool isBackedUp() const override { return backedUp.load(); }

    // Lets a start() held by holdStarts go on, on the calling thread.
    void finishStart() {
        std::optional<Completion<>> gate;
        {
            std::lock_guard lock(mutex_);
            gate = std::exchange(gate_, std::nullopt);
        }
        if (gate) gate->succeed();
    }
    void failStartsWith(std::optional<Error> error) {
        std::lock_guard lock(mutex_);
        nextStartFailure_ = std::move(error);
    }
    std::vector<Frame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Reports as a real link would, from the calling thread.
    void reportState(DeviceConnectionState state) {
        if (auto target = delegate()) target->didChangeState(*this, state);
    }
    void reportError(const Error& error) {
        if (auto target = delegate()) target->didFailWithError(*this, error);
    }
    void reportTouch(const TouchInputEvent& event) {
        if (auto target = delegate()) target->didReceiveTouchEvent(*this, event);
    }
    void reportCommand(std::uint8_t command, std::uint8_t param) {
        if (auto target = delegate()) target->didReceiveControlCommand(*this, command, param);
    }
    void reportCapabilities(Bytes document) {
        if (auto target = delegate()) target->didReceiveCapabilities(*this, std::move(document));
    }

    std::atomic<bool> connected{false};
    // Waits for a key frame (a lost frame, or nothing to build on); asks for one (nothing to
    // build on).
    std::atomic<bool> wantsKey{false};
    std::atomic<bool> asksKey{false};
    std::atomic<bool> backedUp{false};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> missed{0};
    // While set, start() waits for finishStart().
    std::atomic<bool> holdStarts{false};

private:
    const std::string deviceID_;
    mutable std::mutex mutex_;
    std::optional<Completion<>> gate_;
    std::optional<Error> nextStartFailure_;
    std::vector<Frame> frames_;
};

// Makes FakeLinks (or what `make` makes) and remembers the entries it was asked for.
class FakeLinkFactory final : public DeviceLinkFactory {
public:
    std::function<std::shared_ptr<FrameTransporter>(const ConnectedDeviceItem&)> make;
    std::vector<ConnectedDeviceItem> requested;
    std::vector<std::shared_ptr<FakeLink>> links;

    std::shared_ptr<FrameTransporter> makeLink(const ConnectedDeviceItem& device) override {
        requested.push_back(device);
        if (make) return make(device);
        auto link = std::make_shared<FakeLink>(device.id());
        links.push_back(link);
        return link;
    }
};

// A hub over fakes, on a manual main queue that the test drains. Polling is far apart so
// that only the test's own refreshes run.
struct HubFixture {
    ScopedManualMainQueue queue;
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    std::shared_ptr<FakeLinkFactory> factory = std::make_shared<FakeLinkFactory>();
    std::vector<std::string> released;
    std::shared_ptr<DeviceHubManager> hub;

    explicit HubFixture(std::chrono::nanoseconds pollInterval = std::chrono::hours(1),
                        std::chrono::nanoseconds scanTimeout = DeviceHubManager::defaultScanTimeout) {
        hub = DeviceHubManager::create({discovery, factory, pollInterval,
                                        [this](const std::string& id) { released.push_back(id); }, scanTimeout});
    }

    // Lists exactly these entries (over the adb source unless said otherwise) and refreshes.
    void list(std::vector<ConnectedDeviceItem> adb, std::vector<ConnectedDeviceItem> accessory = {},
              std::vector<ConnectedDeviceItem> usbmuxd = {}) {
        discovery->adb = std::move(adb);
        discovery->accessory = std::move(accessory);
        discovery->usbmuxd = std::move(usbmuxd);
        hub->refreshDevices();
        queue->runUntil([this] { return !hub->isScanning.get(); });
    }

    std::optional<ConnectedDeviceItem> entry(const std::string& id) const {
        for (const auto& device : hub->connectedDevices.get())
            if (device.id() == id) return device;
        return std::nullopt;
    }
    std::optional<DeviceConnectionState> stateOf(const std::string& id) const {
        auto device = entry(id);
        return device ? std::optional(device->state()) : std::nullopt;
    }
    static std::vector<std::string> idsOf(const std::vector<ConnectedDeviceItem>& devices) {
        std::vector<std::string> result;
        for (const auto& device : devices) result.push_back(device.id());
        return result;
    }
    std::vector<std::string> ids() const { return idsOf(hub->connectedDevices.get()); }
    // Records the ids of every list the hub publishes from now on, for as long as the result
    // is kept.
    [[nodiscard]] Subscription recordOrders(std::vector<std::vector<std::string>>& orders) const {
        return hub->connectedDevices.subscribe(
            [&orders](const std::vector<ConnectedDeviceItem>& list) { orders.push_back(idsOf(list)); });
    }

    // Whether a startStreaming call has ended, and the error it threw, if any.
    struct StartOutcome {
        bool done = false;
        std::optional<Error> error;
    };
    // Begins startStreaming and lets it run on as the main queue is drained.
    std::shared_ptr<StartOutcome> beginStart(const std::string& id) {
        auto outcome = std::make_shared<StartOutcome>();
        detach([](Task<void> task, std::shared_ptr<StartOutcome> result) -> Task<void> {
            try {
                co_await task;
            } catch (const Error& error) {
                result->error = error;
            }
            result->done = true;
        }(hub->startStreaming(id), outcome));
        return outcome;
    }
    // Runs startStreaming to its end on the main queue; the error it threw, if any.
    std::optional<Error> start(const std::string& id) {
        auto outcome = beginStart(id);
        EXPECT_TRUE(queue->runUntil([&] { return outcome->done; }, std::chrono::seconds(20)));
        return outcome->error;
    }
};

}  // namespace ulvano::testing
