#include "Core/Transport/USBMuxd/NativeUSBMuxdMonitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include "Core/Transport/USBMuxd/USBMuxdLockdownQuery.h"
#include "Platform/Dispatch/WorkerPool.h"

#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "USBMuxdLockdownTests.h"

namespace ulvano {
namespace {

using namespace ulvano::testing;

ByteVector attached(long long number) {
    return usbmuxdMessage(plistDict(stringEntry("MessageType", "Attached") + integerEntry("DeviceID", number) +
                                    "<key>Properties</key><dict>" + stringEntry("ConnectionType", "USB") + "</dict>"));
}
ByteVector detached(long long number) {
    return usbmuxdMessage(plistDict(stringEntry("MessageType", "Detached") + integerEntry("DeviceID", number)));
}

// The fake daemon, the main queue the callback runs on, and the monitor (destroyed first).
class USBMuxdMonitorTest : public ::testing::Test {
protected:
    USBMuxdMonitorTest() {
        // Identification fails fast unless a test answers it.
        daemon.setConnectHandler([](const std::shared_ptr<Peer>& peer, const ConnectRequest&) {
            peer->send(usbmuxdMessage(plistDict(integerEntry("Number", 2))));
        });
        monitor->setOnDeviceListChanged([this](std::vector<ConnectedDeviceItem> devices) {
            snapshots.push_back(std::move(devices));
        });
    }
    ~USBMuxdMonitorTest() override { monitor->stop(); }

    // Drains the main queue until a snapshot satisfies `accept`; returns it.
    std::optional<std::vector<ConnectedDeviceItem>> waitForSnapshot(
        const std::function<bool(const std::vector<ConnectedDeviceItem>&)>& accept) {
        std::size_t seen = 0;
        std::optional<std::vector<ConnectedDeviceItem>> found;
        mainQueue->runUntil(
            [&] {
                for (; seen < snapshots.size(); ++seen)
                    if (accept(snapshots[seen])) {
                        found = snapshots[seen];
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(10));
        return found;
    }

    static std::function<bool(const std::vector<ConnectedDeviceItem>&)> ids(std::vector<std::string> expected) {
        return [expected](const std::vector<ConnectedDeviceItem>& devices) {
            std::vector<std::string> actual;
            for (const auto& device : devices) actual.push_back(device.id());
            return actual == expected;
        };
    }

    // Attaches devices 1 to `count` while every lockdown query hangs until the test lets it go;
    // returns once all are listed and the first query hangs.
    void attachWithHeldIdentifications(long long count) {
        daemon.setConnectHandler([this](const std::shared_ptr<Peer>& peer, const ConnectRequest&) {
            daemon.holdUntilReleased();
            peer->send(usbmuxdMessage(plistDict(integerEntry("Number", 2))));
        });
        monitor->startMonitoring();
        heldListener = daemon.waitForListener();
        ASSERT_TRUE(heldListener);
        for (long long number = 1; number <= count; ++number) ASSERT_TRUE(heldListener->send(attached(number)));
        ASSERT_TRUE(waitForSnapshot([count](const auto& devices) { return devices.size() == std::size_t(count); }));
        ASSERT_TRUE(daemon.waitForHeld(1));
    }

    FakeUSBMuxd daemon;
    ScopedManualMainQueue mainQueue;
    std::vector<std::vector<ConnectedDeviceItem>> snapshots;
    std::shared_ptr<NativeUSBMuxdMonitor> monitor = NativeUSBMuxdMonitor::create();
    std::shared_ptr<Peer> heldListener;
};

TEST_F(USBMuxdMonitorTest, StartingTwiceListensOnce) {
    monitor->startMonitoring();
    monitor->startMonitoring();
    EXPECT_TRUE(monitor->isListening());
    auto listener = daemon.waitForListener();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->send(attached(1)));
    ASSERT_TRUE(waitForSnapshot(ids({"usbmux_1"})));
    EXPECT_EQ(daemon.listenCount(), 1);
}

TEST_F(USBMuxdMonitorTest, AttachedDevicePublishesAPlaceholderThenTheIdentifiedEntry) {
    daemon.setConnectHandler(lockdownAnswering(
        daemon, deviceValues(stringEntry("DeviceName", "Ola's iPhone") + stringEntry("ProductType", "iPhone16,2") +
                             stringEntry("ProductVersion", "17.5"))));
    monitor->startMonitoring();
    auto listener = daemon.waitForListener();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->send(attached(7)));

    const auto placeholder = waitForSnapshot(ids({"usbmux_7"}));
    ASSERT_TRUE(placeholder);
    const auto& first = placeholder->front();
    EXPECT_EQ(first.name(), "Apple Device");
    EXPECT_EQ(first.modelName(), "iOS (USB)");
    EXPECT_EQ(first.platform(), DevicePlatform::iOS);
    EXPECT_EQ(first.state(), DeviceConnectionState::online);
    EXPECT_TRUE(first.hasTouchSupport());
    EXPECT_EQ(first.fps(), 60);
    EXPECT_EQ(first.targetResolution(), "1920 \u00D7 1080");
    EXPECT_EQ(first.nativeWidth(), std::nullopt);

    const auto identified = waitForSnapshot(
        [](const auto& devices) { return devices.size() == 1 && devices[0].name() == "Ola's iPhone"; });
    ASSERT_TRUE(identified);
    const auto& entry = identified->front();
    EXPECT_EQ(entry.id(), "usbmux_7");
    EXPECT_EQ(entry.modelName(), "iPhone 15 Pro Max \u00B7 iOS 17.5");
    EXPECT_EQ(entry.targetResolution(), "2796 \u00D7 1290");
    EXPECT_EQ(entry.nativeWidth(), 2796);
    EXPECT_EQ(entry.nativeHeight(), 1290);
    EXPECT_EQ(daemon.connects().at(0).deviceID, 7);
    EXPECT_EQ(monitor->detectedDevices().at(7).name(), "Ola's iPhone");
}

TEST_F(USBMuxdMonitorTest, UnknownIPhoneWithoutVersionGetsTheFamilyFallbacks) {
    daemon.setConnectHandler(lockdownAnswering(
        daemon, deviceValues(stringEntry("DeviceName", "Phone") + stringEntry("ProductType", "iPhone99,1"))));
    monitor->startMonitoring();
    auto listener = daemon.waitForListener();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->send(attached(3)));
    const auto identified =
        waitForSnapshot([](const auto& devices) { return devices.size() == 1 && devices[0].name() == "Phone"; });
    ASSERT_TRUE(identified);
    EXPECT_EQ(identified->front().modelName(), "iPhone (iPhone99,1) (USB)");
    EXPECT_EQ(identified->front().nativeWidth(), 2556);
    EXPECT_EQ(identified->front().nativeHeight(), 1179);
}

TEST_F(USBMuxdMonitorTest, DetachRemovesAndAnUnknownDetachStillNotifiesOnce) {
    monitor->startMonitoring();
    auto listener = daemon.waitForListener();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->send(attached(4)));
    ASSERT_TRUE(waitForSnapshot(ids({"usbmux_4"})));
    ASSERT_TRUE(listener->send(detached(4)));
    ASSERT_TRUE(waitForSnapshot(ids({})));
    const std::size_t before = snapshots.size();
    ASSERT_TRUE(listener->send(detached(99)));
    ASSERT_TRUE(listener->send(attached(5)));  // a marker after it
    ASSERT_TRUE(waitForSnapshot(ids({"usbmux_5"})));
    ASSERT_EQ(snapshots.size(), before + 2);
    EXPECT_TRUE(snapshots[before].empty());
}

TEST_F(USBMuxdMonitorTest, MalformedMessagesAreSkippedOnTheSameConnection) {
    monitor->startMonitoring();
    auto listener = daemon.waitForListener();
    ASSERT_TRUE(listener);
    ByteVector split = attached(8);
    const std::vector<ByteVector> messages = {
        usbmuxdHeader(16),                                                    // length 16: nothing more is read
        usbmuxdHeader(0),                                                     // length 0
        usbmuxdMessage("garbage"),                                            // not a property list
        usbmuxdMessage(plistDict("")),                                        // empty dictionary
        usbmuxdMessage(plistDict(integerEntry("DeviceID", 6))),               // no MessageType
        usbmuxdMessage(plistDict(stringEntry("MessageType", "Attached"))),    // no DeviceID
        usbmuxdMessage(plistDict(stringEntry("MessageType", "Attached") + stringEntry("DeviceID", "6"))),
        usbmuxdMessage(plistDict(stringEntry("MessageType", "Paired") + integerEntry("DeviceID", 6))),
        usbmuxdMessage(plistDict(stringEntry("MessageType", "Attached") + integerEntry("DeviceID", 6) +
                                 nestedEntry(20000))),                        // hostile nesting
    };
    for (const auto& message : messages) ASSERT_TRUE(listener->send(message));
    // A header split across two sends is still one message.
    ASSERT_TRUE(listener->send(ByteVector(split.begin(), split.begin() + 7)));
    std::this_thread::yield();
    ASSERT_TRUE(listener->send(ByteVector(split.begin() + 7, split.end())));
    const auto snapshot = waitForSnapshot(ids({"usbmux_8"}));
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(daemon.listenCount(), 1);
}

TEST_F(USBMuxdMonitorTest, OversizedOrTruncatedMessagesEndTheConnectionAndEachListenStartsAfresh) {
    monitor->startMonitoring();
    auto first = daemon.waitForListener();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->send(attached(3)));
    ASSERT_TRUE(first->send(attached(4)));
    ASSERT_TRUE(waitForSnapshot(ids({"usbmux_3", "usbmux_4"})));

    // A header claiming 4 GiB: the monitor reconnects instead of allocating it.
    ASSERT_TRUE(first->send(usbmuxdHeader(0xFFFFFFFF)));
    auto second = daemon.waitForListener();
    ASSERT_TRUE(second);
    // Only device 4 is still attached: the new Listen's table holds nothing else.
    ASSERT_TRUE(waitForSnapshot(ids({})));
    ASSERT_TRUE(second->send(attached(4)));
    ASSERT_TRUE(waitForSnapshot(ids({"usbmux_4"})));

    // A body cut short by the daemon closing: reconnects too.
    ByteVector truncated = attached(5);
    truncated.resize(truncated.size() - 10);
    ASSERT_TRUE(second->send(truncated));
    second->shutdown();
    ASSERT_TRUE(daemon.waitForListener());
    EXPECT_EQ(daemon.listenCount(), 3);
}

TEST_F(USBMuxdMonitorTest, AnIdentificationThatFinishesAfterDetachDoesNotBringTheDeviceBack) {
    daemon.setConnectHandler(lockdownAnswering(
        daemon, deviceValues(stringEntry("DeviceName", "Late") + stringEntry("ProductType", "iPad13,10")), true));
    Log::Capture log;
    monitor->startMonitoring();
    auto listener = daemon.waitForListener();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->send(attached(5)));
    ASSERT_TRUE(daemon.waitForHeld(1));  // the query waits for its reply
    ASSERT_TRUE(listener->send(detached(5)));
    ASSERT_TRUE(waitForSnapshot(ids({})));
    daemon.releaseHeld();
    monitor->waitForIdentifications();
    EXPECT_TRUE(log.contains("iOS Device Identified: 'Late'"));
    mainQueue->runUntilIdle();
    EXPECT_TRUE(monitor->detectedDevices().empty());
    EXPECT_TRUE(snapshots.back().empty());
}

TEST_F(USBMuxdMonitorTest, IdentificationsRunOneAtATimeAndLeaveTheWorkerPoolFree) {
    ASSERT_NO_FATAL_FAILURE(attachWithHeldIdentifications(8));
    // Far sooner than one query's time-out, a job of somebody else's runs on the pool.
    auto ran = std::make_shared<std::promise<void>>();
    WorkerPool::shared().post([ran] { ran->set_value(); });
    EXPECT_EQ(ran->get_future().wait_for(USBMuxdLockdownQuery::timeout - std::chrono::seconds(1)),
              std::future_status::ready);
    EXPECT_EQ(daemon.connects().size(), 1u);
    daemon.releaseHeld();
    monitor->waitForIdentifications();
    EXPECT_EQ(daemon.connects().size(), 8u);
}

TEST_F(USBMuxdMonitorTest, AttachesBeyondTheLimitAreDroppedAndLoggedOnce) {
    monitor->startMonitoring();
    auto listener = daemon.waitForListener();
    ASSERT_TRUE(listener);
    Log::Capture log;
    const long long total = NativeUSBMuxdMonitor::maxDevices + 100;
    ByteVector flood;
    for (long long number = 1; number <= total; ++number) {
        const auto message = attached(number);
        flood.insert(flood.end(), message.begin(), message.end());
    }
    ASSERT_TRUE(listener->send(flood));
    // A device already listed may attach again; it is not a new one.
    ASSERT_TRUE(listener->send(attached(1)));
    ASSERT_TRUE(listener->send(detached(2)));
    // The snapshot after the detach: the flood is behind it.
    ASSERT_TRUE(waitForSnapshot([](const std::vector<ConnectedDeviceItem>& devices) {
        return devices.size() == NativeUSBMuxdMonitor::maxDevices - 1 &&
               std::none_of(devices.begin(), devices.end(), [](const auto& d) { return d.id() == "usbmux_2"; });
    }));
    EXPECT_EQ(monitor->detectedDevices().size(), NativeUSBMuxdMonitor::maxDevices - 1);
    EXPECT_FALSE(monitor->detectedDevices().contains(NativeUSBMuxdMonitor::maxDevices + 1));
    std::size_t warnings = 0;
    for (const auto& line : log.lines()) warnings += line.find("More than 256 iOS devices") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(USBMuxdMonitorTest, AFloodOfAttachesReachesTheMainQueueAsAFewSnapshots) {
    monitor->startMonitoring();
    auto listener = daemon.waitForListener();
    ASSERT_TRUE(listener);
    ByteVector flood;
    for (long long number = 1; number <= 200; ++number) {
        const auto message = attached(number);
        flood.insert(flood.end(), message.begin(), message.end());
    }
    ASSERT_TRUE(listener->send(flood));
    // The main thread is busy meanwhile: nothing of the queue runs until all are in the table.
    for (int i = 0; i < 2000 && monitor->detectedDevices().size() < 200; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(monitor->detectedDevices().size(), 200u);
    ASSERT_TRUE(waitForSnapshot([](const auto& devices) { return devices.size() == 200; }));
    // The first change goes out as it was; what came while it was on its way goes in one more,
    // not in a copy of the table per attach.
    EXPECT_LE(snapshots.size(), 3u);
    EXPECT_EQ(snapshots.front().size(), 1u);
}

TEST_F(USBMuxdMonitorTest, WithoutADaemonItKeepsRetryingAndPublishesNothing) {
    std::optional<FakeUSBMuxd> gone(std::in_place);  // points the socket address at a path
    gone.reset();                                      // that no longer exists
    Log::Capture log;
    monitor->startMonitoring();
    mainQueue->runUntil([&] { return log.contains("Cannot connect to /var/run/usbmuxd (errno=2: "); },
                        std::chrono::seconds(10));
    EXPECT_TRUE(log.contains("usbmuxd is not running (it starts when an iPhone or iPad is plugged in)"));
    EXPECT_FALSE(log.contains("Sandbox"));
    monitor->stop();  // wakes the retry wait and joins
    mainQueue->runUntilIdle();
    EXPECT_TRUE(snapshots.empty());
    EXPECT_TRUE(monitor->detectedDevices().empty());
}

// On Linux the daemon runs only while an Apple device is plugged in: its absence is said once
// each time it goes away, not at every retry.
TEST_F(USBMuxdMonitorTest, TheDaemonsAbsenceIsSaidOncePerChange) {
    const auto absencesIn = [](const Log::Capture& log) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("Cannot connect") != std::string::npos; });
    };
    const auto attemptsReach = [](const NativeUSBMuxdMonitor& monitor, std::uint64_t count) {
        for (int i = 0; i < 20000 && monitor.connectAttempts() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return monitor.connectAttempts() >= count;
    };
    {
        // Absent from the start.
        std::optional<FakeUSBMuxd> gone(std::in_place);
        gone.reset();
        auto quick = NativeUSBMuxdMonitor::create(std::chrono::milliseconds(5));
        Log::Capture log;
        quick->startMonitoring();
        ASSERT_TRUE(attemptsReach(*quick, 5));
        quick->stop();
        EXPECT_EQ(absencesIn(log), 1);
    }
    {
        // Present, then gone: said once more.
        std::optional<FakeUSBMuxd> present(std::in_place);
        auto quick = NativeUSBMuxdMonitor::create(std::chrono::milliseconds(5));
        Log::Capture log;
        quick->startMonitoring();
        ASSERT_TRUE(present->waitForListener());
        EXPECT_EQ(absencesIn(log), 0);
        const auto connected = quick->connectAttempts();
        present.reset();
        ASSERT_TRUE(attemptsReach(*quick, connected + 5));
        quick->stop();
        EXPECT_EQ(absencesIn(log), 1);
        EXPECT_TRUE(log.contains("Connected to /var/run/usbmuxd"));
    }
}

TEST_F(USBMuxdMonitorTest, StopEndsABlockedListen) {
    monitor->startMonitoring();
    ASSERT_TRUE(daemon.waitForListener());
    monitor->stop();
    monitor->startMonitoring();  // stays stopped
    EXPECT_TRUE(monitor->isListening());
    EXPECT_EQ(daemon.listenCount(), 1);
}

// Quitting while devices wait for identification: the one under way finishes on its own, the
// queued ones never query and nothing is published after the stop.
TEST_F(USBMuxdMonitorTest, StopEndsTheQueuedIdentificationsWithoutAQuery) {
    ASSERT_NO_FATAL_FAILURE(attachWithHeldIdentifications(4));
    monitor->stop();
    mainQueue->runUntilIdle();
    const auto published = snapshots.size();
    daemon.releaseHeld();
    monitor->waitForIdentifications();
    mainQueue->runUntilIdle();
    EXPECT_EQ(daemon.connects().size(), 1u);
    EXPECT_EQ(snapshots.size(), published);
}

// Quitting after a flood of attaches while a device takes its time to answer: the monitor is
// gone long before that device's query would have timed out.
TEST_F(USBMuxdMonitorTest, AMonitorStoppedAfterAFloodOfAttachesIsGoneWithoutWaitingForAnyDevice) {
    ASSERT_NO_FATAL_FAILURE(attachWithHeldIdentifications(1));
    ByteVector flood;
    for (long long i = 0; i < 20000; ++i) {
        const auto message = attached(1 + i % 8);
        flood.insert(flood.end(), message.begin(), message.end());
    }
    ASSERT_TRUE(heldListener->send(flood));
    ASSERT_TRUE(heldListener->send(detached(1)));
    ASSERT_TRUE(waitForSnapshot([](const std::vector<ConnectedDeviceItem>& devices) {
        return std::none_of(devices.begin(), devices.end(), [](const auto& d) { return d.id() == "usbmux_1"; });
    }));
    monitor->stop();
    auto gone = std::async(std::launch::async, [held = std::exchange(monitor, nullptr)]() mutable { held.reset(); });
    // The held query would end only at its time-out; the monitor must not wait for it, and is
    // gone within the two seconds a quit gives the pipeline.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    std::cout << "the monitor was gone after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
              << " ms" << std::endl;
    daemon.releaseHeld();
    gone.wait();
    monitor = NativeUSBMuxdMonitor::create();  // for the fixture's own stop
}

TEST_F(USBMuxdMonitorTest, DeviceNumberFromIdOrFromTheTable) {
    EXPECT_EQ(monitor->getUSBMuxdDeviceID("usbmux_12"), 12);
    EXPECT_EQ(monitor->getUSBMuxdDeviceID("usbmux_+12"), 12);
    EXPECT_EQ(monitor->getUSBMuxdDeviceID("a_b_-3"), -3);
    EXPECT_EQ(monitor->getUSBMuxdDeviceID("local_tcp_fallback"), std::nullopt);
    EXPECT_EQ(monitor->getUSBMuxdDeviceID("usbmux_99999999999999999999"), std::nullopt);
    EXPECT_EQ(monitor->getUSBMuxdDeviceID("usbmux_1x"), std::nullopt);
    EXPECT_EQ(monitor->getUSBMuxdDeviceID("usbmux_+-1"), std::nullopt);

    monitor->startMonitoring();
    auto listener = daemon.waitForListener();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(listener->send(attached(21)));
    ASSERT_TRUE(listener->send(attached(20)));
    ASSERT_TRUE(waitForSnapshot(ids({"usbmux_20", "usbmux_21"})));
    EXPECT_EQ(monitor->getUSBMuxdDeviceID("local_tcp_fallback"), 20);
    EXPECT_EQ(monitor->getUSBMuxdDeviceID("usbmux_"), 20);
}

}  // namespace
}  // namespace ulvano
