#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "Core/Transport/ADB/ADBTunnelConnection.h"
#include "Core/Transport/AOA/AOAUSBTransporter.h"
#include "Core/Transport/Network/TCPSocketTransporter.h"
#include "Core/Transport/SystemDeviceLinkFactory.h"
#include "Core/Transport/USBMuxd/USBMuxdTransporter.h"
#include "DeviceHubTestSupport.h"
#include "FakeUsbHost.h"
#include "TcpTestSupport.h"
#include "TouchInjectionFakes.h"
#include "Core/Transport/Protocols/TouchInjectionManager.h"

namespace ulvano::testing {
namespace {

using State = DeviceConnectionState;
using Platform = DevicePlatform;

TEST(DeviceHubManager, StartingADeviceNotListedFailsAndChangesNothing) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android)});
    const auto error = f.start("adb_Z");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "DeviceHubManager");
    EXPECT_EQ(error->code, -1);
    EXPECT_EQ(error->message, "目标设备未在连接列表中。");
    EXPECT_TRUE(f.factory->requested.empty());
    EXPECT_EQ(f.stateOf("adb_A"), State::online);
}

TEST(DeviceHubManager, AStartByAdbIdReachesTheAccessoryEntryOfTheSamePhone) {
    HubFixture f;
    f.list({}, {deviceEntry("aoa_R58M", Platform::androidAOA), deviceEntry("aoa_OTHER", Platform::androidAOA)});
    ASSERT_FALSE(f.start("adb_R58M"));
    ASSERT_EQ(f.factory->requested.size(), 1u);
    EXPECT_EQ(f.factory->requested[0].id(), "aoa_R58M");
    EXPECT_EQ(f.factory->links[0]->deviceID(), "aoa_R58M");
    EXPECT_EQ(f.factory->links[0]->delegate().get(), f.hub.get());
    EXPECT_EQ(f.stateOf("aoa_R58M"), State::streaming);
    EXPECT_EQ(f.stateOf("aoa_OTHER"), State::online);
}

TEST(DeviceHubManager, AConnectedLinkIsReusedAndAFailedOneIsStartedAgain) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android)});
    ASSERT_FALSE(f.start("adb_A"));
    ASSERT_FALSE(f.start("adb_A"));
    ASSERT_EQ(f.factory->links.size(), 1u);
    auto link = f.factory->links[0];
    EXPECT_EQ(link->starts.load(), 1);
    EXPECT_EQ(f.stateOf("adb_A"), State::streaming);

    // It drops; the next start fails with the link's own error, unchanged.
    link->connected.store(false);
    link->failStartsWith(Error("POSIX", 111, "Connection refused"));
    const auto error = f.start("adb_A");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "POSIX");
    EXPECT_EQ(error->code, 111);
    EXPECT_EQ(f.stateOf("adb_A"), State::offline);

    // The same link object is started once more.
    link->failStartsWith(std::nullopt);
    ASSERT_FALSE(f.start("adb_A"));
    EXPECT_EQ(f.factory->links.size(), 1u);
    EXPECT_EQ(link->starts.load(), 3);
    EXPECT_EQ(f.stateOf("adb_A"), State::streaming);
}

TEST(DeviceHubManager, StoppingCutsTheLinkStopsItLetsGoOfTouchesAndLeavesTheRoute) {
    HubFixture f;
    f.list({}, {deviceEntry("aoa_R58M", Platform::androidAOA)});
    f.hub->assignSource("window-9", "aoa_R58M");
    ASSERT_FALSE(f.start("aoa_R58M"));
    auto link = f.factory->links[0];

    f.hub->stopStreaming("adb_R58M");  // found through its key's core serial
    EXPECT_EQ(link->stops.load(), 1);
    EXPECT_EQ(link->delegate(), nullptr);
    EXPECT_EQ(f.released, std::vector<std::string>{"aoa_R58M"});
    EXPECT_EQ(f.stateOf("aoa_R58M"), State::online);
    EXPECT_EQ(f.entry("aoa_R58M")->assignedSourceID(), "window-9");

    // A later start makes a new link.
    ASSERT_FALSE(f.start("aoa_R58M"));
    EXPECT_EQ(f.factory->links.size(), 2u);
}

TEST(DeviceHubManager, StoppingADeviceWithoutALinkOnlyMakesItOnline) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android)});
    f.factory->make = [](const ConnectedDeviceItem& device) {
        auto link = std::make_shared<FakeLink>(device.id());
        link->failStartsWith(Error("POSIX", 111, "Connection refused"));
        return link;
    };
    ASSERT_TRUE(f.start("adb_A"));
    f.hub->stopStreaming("adb_A");
    EXPECT_EQ(f.stateOf("adb_A"), State::online);
    f.hub->stopStreaming("adb_A");
    f.hub->stopStreaming("adb_NOBODY");
    EXPECT_EQ(f.stateOf("adb_A"), State::online);
}

TEST(DeviceHubManager, AStopWhileTheStartIsUnderWayWinsAndSilencesTheLink) {
    for (const int round : {0, 1, 2, 3}) {
        const bool startFails = round & 1;
        const bool stopAll = round & 2;
        SCOPED_TRACE(std::string(startFails ? "start fails" : "start succeeds") + (stopAll ? ", stopAll" : ""));
        HubFixture f;
        f.list({}, {deviceEntry("aoa_R58M", Platform::androidAOA)});
        f.factory->make = [&](const ConnectedDeviceItem& device) {
            auto link = std::make_shared<FakeLink>(device.id());
            link->holdStarts.store(true);
            if (startFails) link->failStartsWith(Error("AOAUSBTransporter", -1, "Failed to open"));
            f.factory->links.push_back(link);
            return link;
        };
        int callbacks = 0;
        f.hub->onTouchReceived = [&](const TouchInputEvent&) { ++callbacks; };
        f.hub->onControlCommandReceived = [&](const std::string&, std::uint8_t, std::uint8_t) { ++callbacks; };
        f.hub->onCapabilitiesReceived = [&](const std::string&, Bytes) { ++callbacks; };

        auto outcome = f.beginStart("aoa_R58M");
        ASSERT_TRUE(f.queue->runUntil([&] { return !f.factory->links.empty() && f.factory->links[0]->starts == 1; }));
        auto link = f.factory->links[0];
        if (stopAll) f.hub->stopAll();
        else f.hub->stopStreaming("aoa_R58M");
        // What the link says from now on is heard by nobody, even if its delegate were still set.
        link->setDelegate(f.hub);
        link->reportTouch(TouchInputEvent{});
        link->reportCommand(4, 1);
        link->reportCapabilities(makeBytes({'{', '}'}));
        link->finishStart();
        ASSERT_TRUE(f.queue->runUntil([&] { return outcome->done; }));

        EXPECT_EQ(outcome->error, Error::posix(ECANCELED));
        EXPECT_EQ(f.stateOf("aoa_R58M"), State::online);
        EXPECT_FALSE(link->isConnected());  // opened regardless, closed again
        EXPECT_EQ(callbacks, 0);
        f.hub->broadcastFrame(nullptr, 1, 1, 1, 2, true, std::nullopt);
        EXPECT_TRUE(link->frames().empty());
    }
}

TEST(DeviceHubManager, ASecondStartOfADeviceWhoseStartIsUnderWayJoinsIt) {
    for (const bool startFails : {false, true}) {
        SCOPED_TRACE(startFails ? "start fails" : "start succeeds");
        HubFixture f;
        f.list({deviceEntry("adb_R58M", Platform::android)});
        f.factory->make = [&](const ConnectedDeviceItem& device) {
            auto link = std::make_shared<FakeLink>(device.id());
            link->holdStarts.store(true);
            if (startFails) link->failStartsWith(Error("POSIX", 111, "Connection refused"));
            f.factory->links.push_back(link);
            return link;
        };
        auto first = f.beginStart("adb_R58M");
        ASSERT_TRUE(f.queue->runUntil([&] { return !f.factory->links.empty() && f.factory->links[0]->starts == 1; }));
        auto link = f.factory->links[0];
        link->connected.store(true);  // some links say so before start() returns
        auto second = f.beginStart("adb_R58M");
        f.queue->runUntilIdle();
        EXPECT_FALSE(second->done);
        if (startFails) link->connected.store(false);
        link->finishStart();
        ASSERT_TRUE(f.queue->runUntil([&] { return first->done && second->done; }));

        EXPECT_EQ(link->starts.load(), 1);
        EXPECT_EQ(f.factory->links.size(), 1u);
        EXPECT_EQ(first->error, second->error);
        EXPECT_EQ(first->error.has_value(), startFails);
        EXPECT_EQ(f.stateOf("adb_R58M"), startFails ? State::offline : State::streaming);
    }
}

TEST(DeviceHubManager, StopAllStopsEveryLinkListedOrNot) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    f.hub->assignSource("display-1", "adb_B");
    ASSERT_FALSE(f.start("adb_A"));
    ASSERT_FALSE(f.start("adb_B"));
    f.factory->links[0]->wantsKey.store(true);
    // A's link fails without a word and two refreshes miss A: A is not listed, its link stays.
    f.factory->links[0]->connected.store(false);
    f.list({deviceEntry("adb_B", Platform::android)});
    f.list({deviceEntry("adb_B", Platform::android)});
    ASSERT_EQ(f.ids(), std::vector<std::string>{"adb_B"});

    f.hub->stopAll();
    for (const auto& link : f.factory->links) {
        EXPECT_EQ(link->stops.load(), 1) << link->deviceID();
        EXPECT_EQ(link->delegate(), nullptr) << link->deviceID();
    }
    std::sort(f.released.begin(), f.released.end());
    EXPECT_EQ(f.released, (std::vector<std::string>{"adb_A", "adb_B"}));
    EXPECT_EQ(f.stateOf("adb_B"), State::online);
    EXPECT_EQ(f.entry("adb_B")->assignedSourceID(), "display-1");
    EXPECT_FALSE(f.hub->keyFrameWanted(std::string("display-1")));
    f.hub->broadcastFrame(nullptr, 1, 1, 1, 2, true, std::string("display-1"));
    for (const auto& link : f.factory->links) EXPECT_TRUE(link->frames().empty());

    // A comes back without a link: ready, and a start makes a new one.
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    EXPECT_EQ(f.stateOf("adb_A"), State::online);
    ASSERT_FALSE(f.start("adb_A"));
    EXPECT_EQ(f.factory->links.size(), 3u);
}

TEST(DeviceHubManager, ReportsNameTheEntryTheLinkIsStoredUnder) {
    HubFixture f;
    f.list({deviceEntry("adb_R58M", Platform::android)});
    ASSERT_FALSE(f.start("adb_R58M"));
    auto link = f.factory->links[0];
    // Found in accessory mode: the link now serves aoa_R58M.
    f.list({deviceEntry("adb_R58M", Platform::android)}, {deviceEntry("aoa_R58M", Platform::androidAOA)});
    EXPECT_EQ(f.released, std::vector<std::string>{"adb_R58M"});

    std::vector<std::string> calls;
    f.hub->onTouchReceived = [&](const TouchInputEvent& event) { calls.push_back("touch " + event.deviceID); };
    f.hub->onControlCommandReceived = [&](const std::string& id, std::uint8_t, std::uint8_t) {
        calls.push_back("command " + id);
    };
    f.hub->onCapabilitiesReceived = [&](const std::string& id, Bytes) { calls.push_back("capabilities " + id); };
    TouchInputEvent touch;
    touch.deviceID = "adb_R58M";  // as the link was made
    std::thread([&] {
        link->reportTouch(touch);
        link->reportCommand(4, 1);
        link->reportCapabilities(makeBytes({'{', '}'}));
    }).join();
    f.queue->runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"touch aoa_R58M", "command aoa_R58M", "capabilities aoa_R58M"}));
}

TEST(DeviceHubManager, FramesGoToStreamingDevicesWhoseRouteTakesTheirSource) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android),
            deviceEntry("adb_C", Platform::android), deviceEntry("adb_D", Platform::android)});
    f.hub->assignSource("S1", "adb_B");
    f.hub->assignSource("S2", "adb_C");
    for (const char* id : {"adb_A", "adb_B", "adb_C", "adb_D"}) ASSERT_FALSE(f.start(id));
    f.hub->stopStreaming("adb_D");
    ASSERT_FALSE(f.start("adb_D"));
    // D keeps a link but is not streaming.
    f.hub->didFailWithError(*f.factory->links[4], Error("POSIX", 104, "Connection reset by peer"));
    f.queue->runUntilIdle();
    ASSERT_EQ(f.stateOf("adb_D"), State::offline);

    f.hub->broadcastFrame(nullptr, 1, 640, 480, 2, true, std::string("S1"));
    f.hub->broadcastFrame(nullptr, 2, 640, 480, 2, false, std::nullopt);
    auto stamps = [&](int index) {
        std::vector<std::uint64_t> result;
        for (const auto& frame : f.factory->links[index]->frames()) result.push_back(frame.timestampNs);
        return result;
    };
    EXPECT_EQ(stamps(0), (std::vector<std::uint64_t>{1, 2}));  // A: no route
    EXPECT_EQ(stamps(1), (std::vector<std::uint64_t>{1}));     // B: route S1
    EXPECT_EQ(stamps(2), std::vector<std::uint64_t>{});        // C: route S2
    EXPECT_EQ(stamps(4), std::vector<std::uint64_t>{});        // D: not streaming
    EXPECT_EQ(stamps(3), std::vector<std::uint64_t>{});        // D's stopped link

    // Clearing B's route makes it take every source.
    f.hub->assignSource(std::nullopt, "adb_B");
    f.hub->broadcastFrame(nullptr, 3, 640, 480, 2, false, std::nullopt);
    EXPECT_EQ(stamps(1), (std::vector<std::uint64_t>{1, 3}));
}

TEST(DeviceHubManager, PicturesAreHeldBackOnlyWhenEveryLinkTakingTheSourceIsBackedUp) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    EXPECT_FALSE(f.hub->allLinksBackedUp(std::nullopt));  // no link at all
    ASSERT_FALSE(f.start("adb_A"));
    ASSERT_FALSE(f.start("adb_B"));
    f.hub->assignSource("S1", "adb_B");  // A takes every source, B only S1
    auto& a = f.factory->links[0]->backedUp;
    auto& b = f.factory->links[1]->backedUp;
    b.store(true);
    EXPECT_FALSE(f.hub->allLinksBackedUp(std::string("S1")));  // A still keeps up
    EXPECT_FALSE(f.hub->allLinksBackedUp(std::string("S2")));
    a.store(true);
    EXPECT_TRUE(f.hub->allLinksBackedUp(std::string("S1")));
    EXPECT_TRUE(f.hub->allLinksBackedUp(std::string("S2")));  // only A takes S2
    b.store(false);
    EXPECT_FALSE(f.hub->allLinksBackedUp(std::string("S1")));
    EXPECT_TRUE(f.hub->allLinksBackedUp(std::nullopt));
    f.hub->stopStreaming("adb_A");
    f.hub->stopStreaming("adb_B");
    EXPECT_FALSE(f.hub->allLinksBackedUp(std::string("S1")));
}

TEST(DeviceHubManager, ALinkRoutedToAnotherSourceMissesItsVideoAndWaitsForAKeyFrame) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    f.hub->assignSource("window-10", "adb_B");
    ASSERT_FALSE(f.start("adb_A"));
    ASSERT_FALSE(f.start("adb_B"));
    auto& a = *f.factory->links[0];
    auto& b = *f.factory->links[1];

    // JPEG pictures stand alone: B misses nothing it would need.
    f.hub->broadcastFrame(nullptr, 1, 640, 480, 1, true, std::string("display-1"));
    EXPECT_EQ(b.missed.load(), 0);
    EXPECT_FALSE(b.wantsKeyFrame());
    // The display's video goes to A only; B has missed it and its window's next picture must be
    // a key frame.
    f.hub->broadcastFrame(nullptr, 2, 640, 480, 3, true, std::string("display-1"));
    f.hub->broadcastFrame(nullptr, 3, 640, 480, 3, false, std::string("display-1"));
    EXPECT_EQ(a.frames().size(), 3u);
    EXPECT_EQ(a.missed.load(), 0);
    EXPECT_TRUE(b.frames().empty());
    EXPECT_EQ(b.missed.load(), 2);
    EXPECT_TRUE(b.wantsKeyFrame());
    // Only the source B takes asks the encoder for a key frame on its behalf.
    EXPECT_FALSE(f.hub->keyFrameWanted(std::string("display-1")));
    EXPECT_TRUE(f.hub->keyFrameWanted(std::string("window-10")));
    EXPECT_FALSE(f.hub->keyFrameWanted(std::nullopt)) << "a frame of no source reaches only A";
    f.hub->stopStreaming("adb_B");
    EXPECT_FALSE(f.hub->keyFrameWanted(std::string("window-10")));
    f.hub->stopStreaming("adb_A");
}

TEST(DeviceHubManager, KeyFrameWishesCountOnlyForStreamingLinks) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    ASSERT_FALSE(f.start("adb_A"));
    ASSERT_FALSE(f.start("adb_B"));
    EXPECT_FALSE(f.hub->keyFrameWanted(std::nullopt));
    f.factory->links[1]->wantsKey.store(true);
    f.factory->links[1]->asksKey.store(true);
    EXPECT_TRUE(f.hub->keyFrameWanted(std::nullopt));
    f.hub->stopStreaming("adb_B");
    EXPECT_FALSE(f.hub->keyFrameWanted(std::nullopt));
}

// A key frame forced for one link goes to every link of the stream. It is wanted for a link
// whose device has nothing to build on, or when every link waits for one anyway; a link that
// only lost frames beside a healthy one waits for the next regular key frame.
TEST(DeviceHubManager, AKeyFrameIsWantedOnlyWhereNoLinkPaysForAnother) {
    struct Case {
        const char* name;
        bool aWaits, aAsks, bWaits, bAsks;
        bool wanted;
    };
    const Case cases[] = {
        {"both healthy", false, false, false, false, false},
        {"B lost frames beside a healthy A", false, false, true, false, false},
        {"both lost frames", true, false, true, false, true},
        {"B has nothing to build on beside a healthy A", false, false, true, true, true},
    };
    for (const Case& c : cases) {
        HubFixture f;
        f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
        ASSERT_FALSE(f.start("adb_A"));
        ASSERT_FALSE(f.start("adb_B"));
        auto& a = *f.factory->links[0];
        auto& b = *f.factory->links[1];
        a.wantsKey.store(c.aWaits);
        a.asksKey.store(c.aAsks);
        b.wantsKey.store(c.bWaits);
        b.asksKey.store(c.bAsks);
        EXPECT_EQ(f.hub->keyFrameWanted(std::string("display-1")), c.wanted) << c.name;
        // Routed to another source, B counts no more: A alone decides.
        f.hub->assignSource("window-10", "adb_B");
        EXPECT_EQ(f.hub->keyFrameWanted(std::string("display-1")), c.aWaits || c.aAsks) << c.name;
        f.hub->stopStreaming("adb_A");
        f.hub->stopStreaming("adb_B");
    }
}

TEST(DeviceHubManager, LinkStatesAndErrorsMoveTheDeviceOnTheMainThread) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android)});
    ASSERT_FALSE(f.start("adb_A"));
    auto link = f.factory->links[0];
    int callbacks = 0;
    f.hub->onTouchReceived = [&](const TouchInputEvent&) { ++callbacks; };
    f.hub->onControlCommandReceived = [&](const std::string&, std::uint8_t, std::uint8_t) { ++callbacks; };
    f.hub->onCapabilitiesReceived = [&](const std::string&, Bytes) { ++callbacks; };

    std::thread([&] { link->reportError(Error("POSIX", 104, "Connection reset by peer")); }).join();
    EXPECT_EQ(f.stateOf("adb_A"), State::streaming);  // nothing happens off the main thread
    f.queue->runUntilIdle();
    EXPECT_EQ(f.stateOf("adb_A"), State::offline);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(f.released, std::vector<std::string>{"adb_A"});

    link->reportState(State::online);
    f.queue->runUntilIdle();
    EXPECT_EQ(f.stateOf("adb_A"), State::online);
    link->reportState(State::offline);
    f.queue->runUntilIdle();
    EXPECT_EQ(f.stateOf("adb_A"), State::offline);  // a stored link can take its device offline
}

TEST(DeviceHubManager, ReportsOfALinkAlreadyStoppedLeaveTheDeviceOnline) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android)});
    ASSERT_FALSE(f.start("adb_A"));
    auto link = f.factory->links[0];
    // Reports under way while the user stops the device arrive after the stop.
    link->reportState(State::streaming);
    link->reportError(Error("POSIX", 104, "Connection reset by peer"));
    link->reportState(State::offline);
    f.hub->stopStreaming("adb_A");
    f.queue->runUntilIdle();
    EXPECT_EQ(f.stateOf("adb_A"), State::online);

    // And a stale offline from the old link does not take down the new one.
    ASSERT_FALSE(f.start("adb_A"));
    f.hub->didChangeState(*link, State::offline);
    f.queue->runUntilIdle();
    EXPECT_EQ(f.stateOf("adb_A"), State::streaming);
}

TEST(DeviceHubManager, TouchesCommandsAndCapabilitiesReachTheCallbacksSetWhenTheyRun) {
    HubFixture f;
    f.list({}, {deviceEntry("aoa_R58M", Platform::androidAOA)});
    ASSERT_FALSE(f.start("aoa_R58M"));
    auto link = f.factory->links[0];
    TouchInputEvent touch;
    touch.deviceID = "aoa_R58M";

    // Without callbacks everything is dropped.
    f.hub->didReceiveTouchEvent(*link, touch);
    f.hub->didReceiveControlCommand(*link, 4, 10);
    f.hub->didReceiveCapabilities(*link, makeBytes({'{', '}'}));
    f.queue->runUntilIdle();

    std::vector<std::string> calls;
    f.hub->didReceiveTouchEvent(*link, touch);
    f.hub->didReceiveControlCommand(*link, 4, 10);
    f.hub->didReceiveCapabilities(*link, makeBytes({'{', '}'}));
    // Set after the reports but before they run: they are read when the work runs.
    f.hub->onTouchReceived = [&](const TouchInputEvent& event) { calls.push_back("touch " + event.deviceID); };
    f.hub->onControlCommandReceived = [&](const std::string& id, std::uint8_t command, std::uint8_t param) {
        calls.push_back("command " + id + " " + std::to_string(command) + " " + std::to_string(param));
    };
    f.hub->onCapabilitiesReceived = [&](const std::string& id, Bytes bytes) {
        calls.push_back("capabilities " + id + " " + std::string(bytes->begin(), bytes->end()));
    };
    f.queue->runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"touch aoa_R58M", "command aoa_R58M 4 10",
                                               "capabilities aoa_R58M {}"}));
}

TEST(DeviceHubManager, TheProductsLinksTakeTheRoadOfTheirPlatform) {
    auto monitor = NativeUSBMuxdMonitor::create();
    ADBProcessManager adb({});
    auto usb = std::make_shared<FakeUsbHost>();
    SystemDeviceLinkFactory factory(monitor, adb, usb);

    auto ios = std::dynamic_pointer_cast<USBMuxdTransporter>(factory.makeLink(deviceEntry("usbmux_7", Platform::iOS)));
    ASSERT_TRUE(ios);
    EXPECT_EQ(ios->deviceID(), "usbmux_7");
    EXPECT_EQ(ios->usbmuxdDeviceID(), 7);
    EXPECT_EQ(ios->targetPort(), 8282);
    // No number anywhere: device 1.
    auto guessed = std::dynamic_pointer_cast<USBMuxdTransporter>(factory.makeLink(deviceEntry("iphone", Platform::iOS)));
    ASSERT_TRUE(guessed);
    EXPECT_EQ(guessed->usbmuxdDeviceID(), 1);

    auto tunnel = std::dynamic_pointer_cast<ADBTunnelConnection>(
        factory.makeLink(deviceEntry("adb_R58M", Platform::android)));
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->deviceID(), "adb_R58M");
    EXPECT_EQ(tunnel->remotePort(), 8282);

    auto accessory = std::dynamic_pointer_cast<AOAUSBTransporter>(
        factory.makeLink(deviceEntry("aoa_R58M", Platform::androidAOA)));
    ASSERT_TRUE(accessory);
    EXPECT_EQ(accessory->deviceID(), "aoa_R58M");
    EXPECT_EQ(accessory->protocolType(), StreamProtocolType::kvld);

    auto tcp = std::dynamic_pointer_cast<TCPSocketTransporter>(factory.makeLink(DeviceHubManager::makePlaceholderEntry()));
    ASSERT_TRUE(tcp);
    EXPECT_EQ(tcp->deviceID(), "local_tcp_fallback");
    EXPECT_EQ(tcp->host(), "127.0.0.1");
    EXPECT_EQ(tcp->port(), 8282);
}

// Makes every link a real TCP link to `peer`, starts the placeholder device over it and
// returns the peer's end of the connection.
asio::ip::tcp::socket streamToLoopbackPeer(HubFixture& f, TcpLoopbackPeer& peer) {
    f.factory->make = [port = peer.port()](const ConnectedDeviceItem& device) -> std::shared_ptr<FrameTransporter> {
        return TCPSocketTransporter::create(device.id(), "127.0.0.1", port);
    };
    std::optional<asio::ip::tcp::socket> socket;
    std::thread acceptor([&] { socket.emplace(peer.accept()); });
    EXPECT_FALSE(f.start("local_tcp_fallback"));
    acceptor.join();
    return std::move(*socket);
}

// The whole road over a real TCP link to a loopback peer: frames out, touches back, and the
// peer going away takes the device offline.
TEST(DeviceHubManager, ARealLinkCarriesFramesOutAndTouchesBack) {
    TcpLoopbackPeer peer;
    HubFixture f;
    ASSERT_EQ(f.ids(), std::vector<std::string>{"local_tcp_fallback"});
    std::vector<TouchInputEvent> touches;
    f.hub->onTouchReceived = [&](const TouchInputEvent& event) { touches.push_back(event); };

    auto socket = streamToLoopbackPeer(f, peer);
    EXPECT_EQ(f.stateOf("local_tcp_fallback"), State::streaming);

    f.hub->broadcastFrame(makeBytes({1, 2, 3}), 42, 320, 240, 2, true, std::string("display-1"));
    const auto packet = TcpLoopbackPeer::readFramePacket(socket);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->timestamp, 42u);
    EXPECT_EQ(packet->payload, (std::vector<std::uint8_t>{1, 2, 3}));

    TcpLoopbackPeer::write(socket, TcpLoopbackPeer::touchPacket(1, 0.25f, 0.5f));
    ASSERT_TRUE(f.queue->runUntil([&] { return !touches.empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(touches[0].deviceID, "local_tcp_fallback");

    socket.close();
    ASSERT_TRUE(f.queue->runUntil([&] { return f.stateOf("local_tcp_fallback") == State::offline; },
                                  std::chrono::seconds(20)));
    f.hub->stopStreaming("local_tcp_fallback");
    EXPECT_EQ(f.stateOf("local_tcp_fallback"), State::online);
}

// Frames keep flowing from a pipeline thread while the main thread changes routes, links and
// the list; run under ThreadSanitizer this shows the two are ordered.
TEST(DeviceHubManager, FramesFromAnotherThreadSeeAConsistentListAndTable) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    std::atomic<bool> running{true};
    std::atomic<int> sent{0};
    std::thread pipeline([&] {
        const auto frame = makeBytes({0});
        while (running.load()) {
            f.hub->broadcastFrame(frame, 1, 2, 2, 2, true, std::string("S1"));
            (void)f.hub->keyFrameWanted(std::string("S1"));
            ++sent;
        }
    });
    for (int round = 0; round < 200; ++round) {
        ASSERT_FALSE(f.start(round % 2 ? "adb_A" : "adb_B"));
        f.hub->assignSource(round % 3 ? std::optional<std::string>("S1") : std::nullopt, "adb_A");
        if (round % 5 == 0) f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
        f.hub->stopStreaming(round % 4 ? "adb_A" : "adb_B");
    }
    EXPECT_TRUE(f.queue->runUntil([&] { return sent.load() > 0; }, std::chrono::seconds(20)));
    running.store(false);
    pipeline.join();
}

// A device that floods touches through a real link while the main thread is busy: what reaches
// the pointer is what the backlog held (at most its capacity and the release of a held press),
// merged as it promises, every press released; and once the link has ended the pointer moves
// no more.
TEST(DeviceHubManager, AFloodOfTouchesNeitherPilesUpNorOutlivesItsLink) {
    TcpLoopbackPeer peer;
    HubFixture f;
    auto injector = std::make_shared<RecordingInjector>();
    TouchInjectionManager pointer(std::make_shared<FakeScreen>(), injector);
    std::vector<TouchInputEvent> handedOn;
    f.hub->onTouchReceived = [&](const TouchInputEvent& event) {
        handedOn.push_back(event);
        pointer.injectTouchEvent(event, std::nullopt);
    };
    auto socket = streamToLoopbackPeer(f, peer);
    const auto append = [](std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& packet, int times = 1) {
        for (int i = 0; i < times; ++i) out.insert(out.end(), packet.begin(), packet.end());
    };

    // A press, 20,000 moves, 100 scrolls of one wheel click each and 1,000 right clicks; then,
    // with the backlog full and the first press still held, a second press, moves and the release.
    constexpr int moves = 20000;
    std::vector<std::uint8_t> flood = TcpLoopbackPeer::touchPacket(1, 0.5f, 0.5f);
    for (int i = 0; i < moves; ++i)
        append(flood, TcpLoopbackPeer::touchPacket(2, static_cast<float>(i % 1000) / 1000.0f, 0.5f));
    append(flood, TcpLoopbackPeer::touchPacket(4, 0.5f, 0.5f, 0.0f, 40.0f), 100);
    append(flood, TcpLoopbackPeer::touchPacket(5, 0.5f, 0.5f), 1000);
    append(flood, TcpLoopbackPeer::touchPacket(1, 0.5f, 0.5f));
    append(flood, TcpLoopbackPeer::touchPacket(2, 0.25f, 0.5f), 10);
    append(flood, TcpLoopbackPeer::touchPacket(3, 0.75f, 0.5f));
    TcpLoopbackPeer::write(socket, flood);
    // The link reads it all before the main thread looks at any of it.
    for (int i = 0; i < 2000 && TcpLoopbackPeer::unreadByOtherEnd(socket) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(TcpLoopbackPeer::unreadByOtherEnd(socket), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last touch's handler
    f.queue->runUntilIdle();

    EXPECT_LE(handedOn.size(), TouchBacklog::defaultCapacity + 1);
    // The moves came as one, at the newest position; the scrolls as one, with all their clicks.
    const auto movesHandedOn = std::count_if(handedOn.begin(), handedOn.end(),
                                             [](const auto& touch) { return touch.type == TouchEventType::moved; });
    EXPECT_EQ(movesHandedOn, 1);
    const auto move = std::find_if(handedOn.begin(), handedOn.end(),
                                   [](const auto& touch) { return touch.type == TouchEventType::moved; });
    ASSERT_NE(move, handedOn.end());
    EXPECT_FLOAT_EQ(static_cast<float>(move->normX), 0.999f);
    EXPECT_EQ(std::count(injector->log.begin(), injector->log.end(), "press 4"), 100);
    // Every press of the left button is released, the last one too.
    int held = 0;
    for (const auto& line : injector->log) {
        if (line == "press 1") {
            EXPECT_EQ(held++, 0) << "pressed twice";
        } else if (line == "release 1") {
            EXPECT_EQ(held--, 1) << "released without a press";
        }
    }
    EXPECT_EQ(held, 0) << "the left button stays pressed";

    // More of the same, and the device goes away before the main thread looks at it.
    const auto delivered = injector->log.size();
    const std::size_t before = f.queue->pendingCount();
    TcpLoopbackPeer::write(socket, flood);
    socket.close();

    // The link has read everything once its end is reported (a state and an error): those
    // reports come after the touches' one delivery, and nothing more waits.
    for (int i = 0; i < 2000 && f.queue->pendingCount() < before + 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(f.queue->pendingCount(), before + 3);

    // What the main thread does now comes after the link's end: no pointer input at all, and
    // the device's press was let go of.
    f.queue->runUntilIdle();
    EXPECT_EQ(f.stateOf("local_tcp_fallback"), State::offline);
    EXPECT_EQ(injector->log.size(), delivered) << injector->log.size() - delivered
                                               << " pointer events after the link ended";
    EXPECT_NE(std::find(f.released.begin(), f.released.end(), "local_tcp_fallback"), f.released.end());
}

// A hub streaming to one device, adb_A, whose touches reach a pointer over a recording injector.
struct PointerHubFixture : HubFixture {
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    TouchInjectionManager pointer{std::make_shared<FakeScreen>(), injector};
    std::shared_ptr<FakeLink> link;

    PointerHubFixture() {
        list({deviceEntry("adb_A", Platform::android)});
        if (start("adb_A")) throw std::runtime_error("adb_A did not start");
        link = factory->links.at(0);
        hub->onTouchReceived = [this](const TouchInputEvent& event) { pointer.injectTouchEvent(event, std::nullopt); };
    }
};

// Scrolls that cannot merge (a move between each two), each worth a hundred wheel clicks: one
// turn of the main thread posts a bounded number of clicks, and the rest of the main queue
// runs between turns.
TEST(DeviceHubManager, ATurnOfTheMainThreadPostsABoundedNumberOfClicks) {
    PointerHubFixture f;
    auto& link = f.link;
    auto& injector = f.injector;

    std::thread([&] {
        for (int i = 0; i < 200; ++i) {
            TouchInputEvent touch;
            touch.type = i % 2 ? TouchEventType::moved : TouchEventType::scroll;
            touch.normX = touch.normY = 0.5;
            touch.deltaY = 4000;
            link->reportTouch(touch);
        }
    }).join();

    // A job of the rest of the main queue between any two turns: it counts the clicks posted
    // since the last one, and comes again behind the next turn.
    std::vector<long> clicksPerTurn;
    std::size_t counted = 0;
    std::function<void()> between = [&] {
        const auto clicks = std::count(injector->log.begin() + static_cast<long>(counted), injector->log.end(), "press 4");
        counted = injector->log.size();
        if (clicks == 0) return;
        clicksPerTurn.push_back(clicks);
        postToMain(between);
    };
    postToMain(between);
    f.queue->runUntilIdle();

    ASSERT_FALSE(clicksPerTurn.empty());
    EXPECT_EQ(std::accumulate(clicksPerTurn.begin(), clicksPerTurn.end(), 0L), 32 * 100);  // what waited
    EXPECT_GT(clicksPerTurn.size(), 1u);
    for (const long clicks : clicksPerTurn)
        EXPECT_LE(clicks, DeviceHubManager::touchClicksPerTurn + TouchInjectionManager::kMaxClicksPerScroll);
}

// The quit begins while a device holds a press and more touches wait: none of them, nor any
// that comes later, reaches the pointer, whether the quit begins between two turns of the main
// thread or inside one (a signal comes on any thread at any time); the press is let go of when
// the quit stops the links.
TEST(DeviceHubManager, OnceTouchesAreStoppedNoneReachesThePointerButTheHeldPressIsLetGoOf) {
    for (const bool insideATurn : {false, true}) {
        SCOPED_TRACE(insideATurn ? "inside a turn" : "between turns");
        PointerHubFixture f;
        auto& injector = f.injector;
        auto& pointer = f.pointer;
        auto& link = f.link;
        const auto report = [&](TouchEventType type) {
            TouchInputEvent touch;
            touch.type = type;
            touch.normX = touch.normY = 0.5;
            touch.deltaY = 4000;
            link->reportTouch(touch);
        };

        report(TouchEventType::down);
        f.queue->runUntilIdle();
        ASSERT_EQ(std::count(injector->log.begin(), injector->log.end(), "press 1"), 1);
        const auto before = injector->log.size();

        if (insideATurn) {
            f.hub->onTouchReceived = [&](const TouchInputEvent& event) {
                pointer.injectTouchEvent(event, std::nullopt);
                f.hub->stopTouches();
            };
        }
        for (const auto type : {TouchEventType::moved, TouchEventType::scroll, TouchEventType::up})
            std::thread([&] { report(type); }).join();
        if (!insideATurn) std::thread([&] { f.hub->stopTouches(); }).join();
        f.queue->runUntilIdle();
        // Inside a turn the touch being handed on when the quit begins is the last one.
        const auto handedOn = insideATurn ? std::vector<std::string>{"move 960,540"} : std::vector<std::string>{};
        EXPECT_EQ(std::vector<std::string>(injector->log.begin() + static_cast<long>(before), injector->log.end()),
                  handedOn);

        for (const auto type : {TouchEventType::scroll, TouchEventType::rightClick, TouchEventType::down})
            std::thread([&] { report(type); }).join();
        f.queue->runUntilIdle();
        EXPECT_EQ(injector->log.size(), before + handedOn.size()) << "a touch came through after the stop";

        // The quit stops the links; what they hold pressed is let go of, and nothing is pressed.
        f.hub->stopAll();
        ASSERT_EQ(f.released, std::vector<std::string>{"adb_A"});
        pointer.releaseAll("adb_A");
        EXPECT_EQ(std::vector<std::string>(injector->log.begin() + static_cast<long>(before + handedOn.size()),
                                           injector->log.end()),
                  std::vector<std::string>{"release 1"});
    }
}

// While the link lives, its touches arrive in order, however many are merged or dropped on
// the way: every move inside its press, and every press with its release.
TEST(DeviceHubManager, TouchesOfALiveLinkArriveInOrderWithEveryPressReleased) {
    TcpLoopbackPeer peer;
    HubFixture f;
    std::vector<TouchInputEvent> touches;
    f.hub->onTouchReceived = [&](const TouchInputEvent& event) { touches.push_back(event); };
    auto socket = streamToLoopbackPeer(f, peer);

    constexpr int gestures = 300;
    std::vector<std::uint8_t> flood;
    for (int g = 0; g < gestures; ++g) {
        for (std::uint8_t type : {1, 2, 2, 2, 2, 3}) {
            const auto packet = TcpLoopbackPeer::touchPacket(type, static_cast<float>(g) / gestures, 0.5f);
            flood.insert(flood.end(), packet.begin(), packet.end());
        }
    }
    TcpLoopbackPeer::write(socket, flood);
    // A marker after the flood; one that finds the backlog full is dropped, so it is sent again
    // until the main thread, working through the backlog, has made room for one.
    const auto marker = TcpLoopbackPeer::touchPacket(5, 0.99f, 0.99f);
    bool seen = false;
    for (int attempt = 0; attempt < 100 && !seen; ++attempt) {
        TcpLoopbackPeer::write(socket, marker);
        seen = f.queue->runUntil(
            [&] { return !touches.empty() && touches.back().type == TouchEventType::rightClick; },
            std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(seen);

    bool pressed = false;
    for (std::size_t i = 0; i < touches.size(); ++i) {
        const auto type = touches[i].type;
        if (type == TouchEventType::down) {
            EXPECT_FALSE(pressed) << "a second press before the release, at " << i;
            pressed = true;
        } else if (type == TouchEventType::up) {
            EXPECT_TRUE(pressed) << "a release without its press, at " << i;
            pressed = false;
        } else if (type == TouchEventType::moved) {
            EXPECT_TRUE(pressed) << "a move outside a press, at " << i;
        }
    }
    EXPECT_FALSE(pressed);
}

}  // namespace
}  // namespace ulvano::testing
