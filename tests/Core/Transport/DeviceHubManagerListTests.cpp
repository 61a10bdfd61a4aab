/*
 * Drives DeviceHubManager against scripted discovery sources and fake links, and checks the device
 * list it publishes, the states and routes of its entries, and the calls its links receive. A
 * typical test feeds listings to the hub through HubFixture's list, in the order adb, accessory,
 * usbmuxd, then starts, routes or stops devices by id and feeds further listings. Creating the hub
 * already runs one refresh, so scan counts begin at 1. The fixture's start yields an error or
 * nothing, which is why ASSERT_FALSE around it means the start succeeded. Work waits on a manually
 * pumped queue, so a test decides when pending steps run.
 */
#include <gtest/gtest.h>

#include "DeviceHubTestSupport.h"

namespace ulvano::testing {
namespace {

using State = DeviceConnectionState;
using Platform = DevicePlatform;

TEST(DeviceHubManager, CoreSerialDropsTheAccessoryThenTheAdbPrefix) {
    // The accessory prefix is tried first and the adb prefix second, once each. So "aoa_adb_X"
    // loses both and gives "X", while "adb_aoa_X" loses just "adb_", because the accessory step
    // has already passed. A bare prefix gives an empty serial, and an id with neither prefix comes
    // back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"aoa_ABC", "ABC"},     {"adb_ABC", "ABC"},   {"ABC", "ABC"},           {"aoa_", ""},
        {"aoa_adb_X", "X"},     {"adb_aoa_X", "aoa_X"}, {"usbmux_3", "usbmux_3"}, {"", ""},
    };
    for (const auto& [id, core] : cases) EXPECT_EQ(DeviceHubManager::extractCoreSerial(id), core) << id;
}

// No refresh is requested here: the counts of 1 come from creation alone. Later tests build on
// this, expecting 2 after their first own refresh.
TEST(DeviceHubManager, CreationStartsTheMonitorAndRefreshesAtOnce) {
    HubFixture f;
    EXPECT_EQ(f.discovery->monitorStarts, 1);
    EXPECT_EQ(f.discovery->accessoryScans, 1);
    EXPECT_EQ(f.discovery->adbScans, 1);
}

TEST(DeviceHubManager, NoDeviceAnywhereListsOnlyThePlaceholder) {
    HubFixture f;
    const auto devices = f.hub->connectedDevices.get();
    // An ASSERT rather than an EXPECT, because devices[0] below would be out of range on an empty
    // list.
    ASSERT_EQ(devices.size(), 1u);
    const auto& placeholder = devices[0];
    EXPECT_EQ(placeholder.id(), "local_tcp_fallback");
    EXPECT_EQ(placeholder.name(), "Local TCP / Wi-Fi Client");
    EXPECT_EQ(placeholder.modelName(), "");
    EXPECT_EQ(placeholder.platform(), Platform::network);
    EXPECT_EQ(placeholder.state(), State::online);
    EXPECT_TRUE(placeholder.hasTouchSupport());
    EXPECT_FALSE(placeholder.assignedSourceID());
    EXPECT_EQ(placeholder.latencyMs(), 0);
    EXPECT_EQ(placeholder.fps(), 60.0);
    EXPECT_EQ(placeholder.targetResolution(), "1920 \u00D7 1080");
    EXPECT_FALSE(placeholder.nativeWidth());
    EXPECT_FALSE(placeholder.nativeHeight());
    EXPECT_FALSE(f.hub->isScanning.get());

    // As soon as anything is found the placeholder goes.
    f.list({deviceEntry("adb_R58M", Platform::android)});
    EXPECT_EQ(f.ids(), std::vector<std::string>{"adb_R58M"});
}

// The ids share no serial, since 18D1_2D01 is not R58M. The two are paired because each is the
// sole candidate of its source.
TEST(DeviceHubManager, OneAccessoryAndOneAdbDeviceBecomeOneEntryWhateverTheirSerials) {
    HubFixture f;
    auto accessory = deviceEntry("aoa_18D1_2D01", Platform::androidAOA, "Android AOA 2.0 Display");
    accessory.setTargetResolution("1280 \u00D7 720");
    f.list({deviceEntry("adb_R58M", Platform::android, "Pixel 7")}, {accessory});

    const auto devices = f.hub->connectedDevices.get();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id(), "aoa_18D1_2D01");
    // The merged entry draws on both sides: the id, platform and resolution are the accessory's,
    // while the name is adb's, as the accessory's own name says nothing about the phone.
    EXPECT_EQ(devices[0].name(), "Pixel 7");
    EXPECT_EQ(devices[0].modelName(), "AOA 2.0 Direct USB");
    EXPECT_EQ(devices[0].platform(), Platform::androidAOA);
    EXPECT_EQ(devices[0].fps(), 60.0);
    EXPECT_EQ(devices[0].targetResolution(), "1280 \u00D7 720");
}

// With two accessories and one adb device nothing tells which accessory the phone is, so a merge
// would be a guess. All three stay separate rows.
TEST(DeviceHubManager, AccessoryIdsWithoutSerialsNeverPairWithMoreThanOneCandidate) {
    HubFixture f;
    f.list({deviceEntry("adb_R58M", Platform::android)},
           {deviceEntry("aoa_18D1_2D00", Platform::androidAOA), deviceEntry("aoa_18D1_2D01", Platform::androidAOA)});
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"aoa_18D1_2D00", "aoa_18D1_2D01", "adb_R58M"}));
}

// Two telling names that differ are joined, with adb's in parentheses. A generic or empty name
// gives way to the other, equal names are not doubled, and when neither side says anything the
// result is "Android Device".
TEST(DeviceHubManager, MergedNamesFollowWhichNamesSaySomething) {
    struct Case {
        const char* accessoryName;
        const char* adbName;
        const char* merged;
    } cases[] = {
        {"Galaxy", "SM-G991B", "Galaxy (SM-G991B)"},
        {"Galaxy", "Android Device", "Galaxy"},
        {"Galaxy", "", "Galaxy"},
        {"Android AOA 2.0 Display", "SM-G991B", "SM-G991B"},
        {"", "SM-G991B", "SM-G991B"},
        {"SM-G991B", "SM-G991B", "SM-G991B"},
        {"Android AOA 2.0 Display", "Android Device", "Android Device"},
        {"", "", "Android Device"},
    };
    // One hub serves all the cases, so the entry keeps its id from case to case and its name has
    // to be worked out afresh from each listing rather than kept from the last.
    HubFixture f;
    for (const auto& c : cases) {
        f.list({deviceEntry("adb_R58M", Platform::android, c.adbName)},
               {deviceEntry("aoa_R58M", Platform::androidAOA, c.accessoryName)});
        ASSERT_EQ(f.ids(), std::vector<std::string>{"aoa_R58M"});
        EXPECT_EQ(f.entry("aoa_R58M")->name(), c.merged) << c.accessoryName << " / " << c.adbName;
    }
}

// aoa_X and adb_X share the serial X and become one row in the accessory's place. That leaves
// adb_B and adb_A as two candidates for aoa_18D1_2D01, so it pairs with neither. Within a source
// the reported order stands unsorted: usbmux_4 stays ahead of usbmux_2.
TEST(DeviceHubManager, EntriesComeInAccessoryThenAdbThenUsbmuxdOrder) {
    HubFixture f;
    f.list({deviceEntry("adb_B", Platform::android), deviceEntry("adb_X", Platform::android),
            deviceEntry("adb_A", Platform::android)},
           {deviceEntry("aoa_X", Platform::androidAOA), deviceEntry("aoa_18D1_2D01", Platform::androidAOA)},
           {deviceEntry("usbmux_4", Platform::iOS), deviceEntry("usbmux_2", Platform::iOS)});
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"aoa_X", "aoa_18D1_2D01", "adb_B", "adb_A", "usbmux_4",
                                                 "usbmux_2"}));
}

TEST(DeviceHubManager, AStreamingAdbDeviceFoundInAccessoryModeKeepsItsLinkRouteAndState) {
    HubFixture f;
    f.list({deviceEntry("adb_R58M", Platform::android, "Pixel")});
    f.hub->assignSource("display-1", "adb_R58M");
    ASSERT_FALSE(f.start("adb_R58M"));
    ASSERT_EQ(f.factory->links.size(), 1u);
    // A shared copy, so the link's frames and stop count can still be read whatever the hub does
    // with its own reference.
    auto link = f.factory->links[0];

    f.list({deviceEntry("adb_R58M", Platform::android, "Pixel")}, {deviceEntry("aoa_R58M", Platform::androidAOA)});
    ASSERT_EQ(f.ids(), std::vector<std::string>{"aoa_R58M"});
    EXPECT_EQ(f.stateOf("aoa_R58M"), State::streaming);
    EXPECT_EQ(f.entry("aoa_R58M")->assignedSourceID(), "display-1");

    // The link now serves the new entry: frames reach it, and stopping that entry stops it.
    f.hub->broadcastFrame(nullptr, 7, 1, 1, 2, true, std::string("display-1"));
    EXPECT_EQ(link->frames().size(), 1u);
    // The link was started under adb_R58M, so this stop reaches it only if the hub moved it to the
    // new id along with the route.
    f.hub->stopStreaming("aoa_R58M");
    EXPECT_EQ(link->stops.load(), 1);
    EXPECT_EQ(f.stateOf("aoa_R58M"), State::online);
}

TEST(DeviceHubManager, AMissedRefreshLeavesALiveLinkItsDeviceItsRouteAndItsState) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    f.hub->assignSource("display-1", "adb_A");
    f.hub->assignSource("window-7", "adb_B");
    ASSERT_FALSE(f.start("adb_A"));
    ASSERT_FALSE(f.start("adb_B"));
    // Links are recorded in the order they were made, so the first is A's and the second B's.
    auto [a, b] = std::pair(f.factory->links[0], f.factory->links[1]);

    // adb misses both for one refresh (a busy server, a cable wobble): their live links keep
    // them listed as they were, streaming and routed, and no placeholder stands in.
    f.list({});
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"adb_A", "adb_B"}));
    EXPECT_EQ(f.stateOf("adb_A"), State::streaming);
    EXPECT_EQ(f.stateOf("adb_B"), State::streaming);
    EXPECT_EQ(f.entry("adb_B")->assignedSourceID(), "window-7");
    f.hub->broadcastFrame(nullptr, 8, 1, 1, 2, true, std::string("display-1"));
    EXPECT_EQ(a->frames().size(), 1u);

    // Meanwhile B's link drops without a word; both are listed again.
    b->connected.store(false);
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    EXPECT_EQ(f.stateOf("adb_A"), State::streaming);
    EXPECT_EQ(f.entry("adb_A")->assignedSourceID(), "display-1");
    // B loses its streaming state with its link but keeps its route, so a new start would show the
    // same source again.
    EXPECT_EQ(f.stateOf("adb_B"), State::online);
    EXPECT_EQ(f.entry("adb_B")->assignedSourceID(), "window-7");
    f.hub->broadcastFrame(nullptr, 9, 1, 1, 2, true, std::string("display-1"));
    EXPECT_EQ(a->frames().size(), 2u);
    // Starting a device that already streams succeeds without making or starting another link, so
    // the factory still holds two and A's start count stays 1.
    ASSERT_FALSE(f.start("adb_A"));  // still the same link
    EXPECT_EQ(f.factory->links.size(), 2u);
    EXPECT_EQ(a->starts.load(), 1);

    // Two refreshes in a row that find B gone while its link has failed drop it; A's live link
    // keeps A.
    f.list({});
    // The listing above that found B again cleared its earlier miss, so this counts as its first
    // and B stays for one more refresh.
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"adb_A", "adb_B"}));
    f.list({});
    EXPECT_EQ(f.ids(), std::vector<std::string>{"adb_A"});
    // Once A's link ends, the next refresh that misses A lists what it found.
    f.hub->stopStreaming("adb_A");
    f.list({});
    EXPECT_EQ(f.ids(), std::vector<std::string>{"local_tcp_fallback"});
}

// Start order, route and names play no part here; what is checked is the position of a row that a
// listing leaves out. With A missed and C, B listed, C comes first as listed and A returns to its
// place right above B, giving C, A, B.
TEST(DeviceHubManager, AnEntryKeptThroughAMissedListingKeepsItsPlace) {
    // Which of the two phones was missed, and what else that listing found.
    struct Case {
        const char* missed;
        std::vector<const char*> listing;
        std::vector<std::string> published;
    } cases[] = {
        {"adb_A", {"adb_B"}, {"adb_A", "adb_B"}},
        {"adb_B", {"adb_A"}, {"adb_A", "adb_B"}},
        // A phone plugged in meanwhile comes where the listing puts it; the two keep theirs.
        {"adb_A", {"adb_C", "adb_B"}, {"adb_C", "adb_A", "adb_B"}},
        {"adb_A", {"adb_B", "adb_C"}, {"adb_A", "adb_B", "adb_C"}},
    };
    for (const auto& c : cases) {
        // A new hub for each case, so that rows and misses do not carry over into the next.
        HubFixture f;
        f.list({deviceEntry("adb_A", Platform::android, "Phone A"), deviceEntry("adb_B", Platform::android, "Phone B")});
        ASSERT_FALSE(f.start("adb_A"));
        ASSERT_FALSE(f.start("adb_B"));

        std::vector<std::vector<std::string>> orders;
        const auto subscription = f.recordOrders(orders);
        std::vector<ConnectedDeviceItem> listing;
        for (const char* id : c.listing) listing.push_back(deviceEntry(id, Platform::android));
        f.list(listing);
        f.list({deviceEntry("adb_A", Platform::android, "Phone A"), deviceEntry("adb_B", Platform::android, "Phone B")});

        // Every list published through the miss and after it has the two phones in their places;
        // a phone plugged in meanwhile that the next listing misses keeps its row through it.
        ASSERT_EQ(orders.size(), 2u) << c.missed;
        EXPECT_EQ(orders[0], c.published) << c.missed;
        // The second listing has no adb_C, yet the order is unchanged, because one miss is not
        // enough to remove a row.
        EXPECT_EQ(orders[1], c.published) << c.missed;
        EXPECT_EQ(f.stateOf(c.missed), State::streaming) << c.missed;
    }
}

TEST(DeviceHubManager, AnIdlePhoneMissedByOneListingKeepsItsRowUntilTheNextConfirmsItGone) {
    // An idle phone above a streaming one; `linked`: it streamed before and its link is still in
    // the table, though ended.
    for (const bool linked : {false, true}) {
        HubFixture f;
        const std::vector<ConnectedDeviceItem> both{deviceEntry("adb_A", Platform::android, "Phone A"),
                                                    deviceEntry("adb_B", Platform::android, "Phone B")};
        f.list(both);
        if (linked) {
            ASSERT_FALSE(f.start("adb_A"));
            f.factory->links[0]->connected.store(false);
            // Unlike a link that fails silently, this one also reports its end. Pumping the queue
            // afterwards lets the hub take that in before B is started.
            f.factory->links[0]->reportState(State::offline);
            f.queue->runUntilIdle();
        }
        ASSERT_FALSE(f.start("adb_B"));
        // Read from the hub instead of written out, because A's state need not be the same in the
        // two passes of the loop.
        const auto stateOfA = f.stateOf("adb_A");
        std::vector<std::vector<std::string>> orders;
        const auto subscription = f.recordOrders(orders);
        const std::vector<ConnectedDeviceItem> onlyB{deviceEntry("adb_B", Platform::android, "Phone B")};

        // Missed once, listed again, missed once more: the rows never move, and A is shown as it was.
        f.list(onlyB);
        EXPECT_EQ(f.entry("adb_A")->name(), "Phone A") << linked;
        EXPECT_EQ(f.stateOf("adb_A"), stateOfA) << linked;
        f.list(both);
        f.list(onlyB);
        EXPECT_EQ(f.stateOf("adb_B"), State::streaming) << linked;
        const std::vector<std::string> ab{"adb_A", "adb_B"};
        ASSERT_EQ(orders.size(), 3u) << linked;
        for (const auto& order : orders) EXPECT_EQ(order, ab) << linked;
        // The next listing that misses A too confirms it gone.
        f.list(onlyB);
        EXPECT_EQ(f.ids(), std::vector<std::string>{"adb_B"}) << linked;
        f.hub->stopAll();
    }

    // The only phone missed once: it stays, and no placeholder stands in for it until the
    // next listing misses it too.
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android, "Phone A")});
    f.list({});
    EXPECT_EQ(f.ids(), std::vector<std::string>{"adb_A"});
    f.list({});
    EXPECT_EQ(f.ids(), std::vector<std::string>{DeviceHubManager::placeholderID});
}

TEST(DeviceHubManager, ManyNewDevicesJoinTheListABatchAtATimeInTheirOrder) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android, "Phone A")});
    ASSERT_FALSE(f.start("adb_A"));
    std::vector<std::vector<std::string>> orders;
    const auto subscription = f.recordOrders(orders);

    // A usbmuxd that attaches twenty devices at once.
    std::vector<ConnectedDeviceItem> apple;
    std::vector<std::string> all{"adb_A"};
    for (int number = 1; number <= 20; ++number) {
        apple.push_back(deviceEntry("usbmux_" + std::to_string(number), Platform::iOS));
        all.push_back(apple.back().id());
    }
    f.list({deviceEntry("adb_A", Platform::android, "Phone A")}, {}, apple);
    // The rows beyond the first batch arrive through later work on the queue, so the test pumps
    // until the list is complete. Twenty seconds is a ceiling, not an expected duration.
    ASSERT_TRUE(f.queue->runUntil([&] { return f.ids() == all; }, std::chrono::seconds(20)));

    // Each publication adds at most a batch, keeps what it had, and keeps the list's order.
    ASSERT_GE(orders.size(), 3u);
    // Starts at 1 for adb_A, which was listed before the recording began.
    std::size_t before = 1;
    for (const auto& order : orders) {
        // This has to stop the test on failure, because the sizes are unsigned: a list that shrank
        // from 5 to 4 rows would make the subtraction below wrap to a huge number.
        ASSERT_GE(order.size(), before);
        EXPECT_LE(order.size() - before, DeviceHubManager::defaultNewRowsPerPublication);
        // Each publication must be a leading part of the final list. One with 5 rows, for example,
        // must read adb_A, then usbmux_1 to usbmux_4.
        EXPECT_EQ(order, std::vector<std::string>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(order.size())));
        before = order.size();
    }
    EXPECT_EQ(f.stateOf("adb_A"), State::streaming);

    // A refresh that finds them all again changes nothing.
    f.list({deviceEntry("adb_A", Platform::android, "Phone A")}, {}, apple);
    EXPECT_EQ(f.ids(), all);
}

// An idle placeholder goes as soon as a device is found. One with a live link stays, below the
// devices found, so that the user still has a row from which to stop it.
TEST(DeviceHubManager, TheStreamingPlaceholderKeepsItsEntryWhenADeviceIsPluggedIn) {
    HubFixture f;
    f.list({});
    ASSERT_FALSE(f.start("local_tcp_fallback"));
    auto link = f.factory->links[0];

    f.list({deviceEntry("adb_A", Platform::android)});
    EXPECT_EQ(f.ids(), (std::vector<std::string>{"adb_A", "local_tcp_fallback"}));
    EXPECT_EQ(f.stateOf("local_tcp_fallback"), State::streaming);
    EXPECT_EQ(f.stateOf("adb_A"), State::online);
    f.hub->broadcastFrame(nullptr, 3, 1, 1, 2, true, std::string("display-1"));
    EXPECT_EQ(link->frames().size(), 1u);

    // Its row stops it; then the refresh lists only what it found.
    f.hub->stopStreaming("local_tcp_fallback");
    EXPECT_EQ(link->stops.load(), 1);
    // One listing suffices to remove the stopped placeholder; it does not get the second chance
    // that a missed phone gets.
    f.list({deviceEntry("adb_A", Platform::android)});
    EXPECT_EQ(f.ids(), std::vector<std::string>{"adb_A"});
}

TEST(DeviceHubManager, ADeviceWhoseLinkIsStartingStaysListedThroughAMissedRefresh) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android)});
    // Replaces the fixture's way of making links, so it has to record the link itself for the test
    // to reach it. The start is held open until finishStart is called.
    f.factory->make = [&f](const ConnectedDeviceItem& device) {
        auto link = std::make_shared<FakeLink>(device.id());
        link->holdStarts.store(true);
        f.factory->links.push_back(link);
        return link;
    };
    auto outcome = f.beginStart("adb_A");
    // The size is checked before links[0] is touched, since the link does not exist until the
    // queued start has run. Waiting for the start count as well makes sure the refresh below falls
    // in the middle of a start.
    ASSERT_TRUE(f.queue->runUntil([&] { return f.factory->links.size() == 1 && f.factory->links[0]->starts.load() == 1; },
                                  std::chrono::seconds(20)));
    f.list({});
    EXPECT_EQ(f.ids(), std::vector<std::string>{"adb_A"});
    f.factory->links[0]->finishStart();
    ASSERT_TRUE(f.queue->runUntil([&] { return outcome->done; }, std::chrono::seconds(20)));
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(f.stateOf("adb_A"), State::streaming);
}

TEST(DeviceHubManager, APhoneThatVanishedComesBackInAccessoryModeWithItsLink) {
    HubFixture f;
    f.list({deviceEntry("adb_R58M", Platform::android)});
    f.hub->assignSource("display-1", "adb_R58M");
    ASSERT_FALSE(f.start("adb_R58M"));
    auto link = f.factory->links[0];
    f.list({});   // it switches to accessory mode: gone from adb first
    // adb lists nothing now, so the accessory has to be matched with the entry kept from the
    // earlier listing. The shared serial R58M makes that match.
    f.list({}, {deviceEntry("aoa_R58M", Platform::androidAOA)});
    EXPECT_EQ(f.stateOf("aoa_R58M"), State::streaming);
    EXPECT_EQ(f.entry("aoa_R58M")->assignedSourceID(), "display-1");
    f.hub->broadcastFrame(nullptr, 5, 1, 1, 2, true, std::string("display-1"));
    EXPECT_EQ(link->frames().size(), 1u);
    f.hub->stopStreaming("aoa_R58M");
    EXPECT_EQ(link->stops.load(), 1);
}

TEST(DeviceHubManager, ALoneAccessoryTakesALoneAdbEntryOnlyWhenItHasNoSerialOfItsOwn) {
    struct Case {
        const char* accessory;
        const char* adb;
        std::vector<std::string> ids;
    } cases[] = {
        {"aoa_18D1_2D01", "adb_R58M", {"aoa_18D1_2D01"}},
        {"aoa_18D1_2D00", "adb_0123456789ABCDEF", {"aoa_18D1_2D00"}},
        // An accessory with a serial of its own is another phone.
        {"aoa_HT7A1", "adb_R58M", {"aoa_HT7A1", "adb_R58M"}},
        // adb over Wi-Fi and emulators are never the phone on the cable.
        {"aoa_18D1_2D01", "adb_192.168.1.20:5555", {"aoa_18D1_2D01", "adb_192.168.1.20:5555"}},
        {"aoa_18D1_2D01", "adb_emulator-5554", {"aoa_18D1_2D01", "adb_emulator-5554"}},
        {"aoa_18D1_2D01", "adb_adb-R58M-x1y2._adb-tls-connect._tcp",
         {"aoa_18D1_2D01", "adb_adb-R58M-x1y2._adb-tls-connect._tcp"}},
    };
    for (const auto& c : cases) {
        HubFixture f;
        // A fresh hub sees one accessory and one adb device in every case, so the outcome rests on
        // the ids alone. aoa_18D1_2D01 carries no serial and absorbs adb_R58M, while aoa_HT7A1
        // names a different serial and leaves it a row of its own.
        f.list({deviceEntry(c.adb, Platform::android, "Pixel 7")}, {deviceEntry(c.accessory, Platform::androidAOA)});
        EXPECT_EQ(f.ids(), c.ids) << c.accessory << " / " << c.adb;
    }
}

TEST(DeviceHubManager, ASourceThatHangsCountsAsEmptyAndTheNextRefreshRuns) {
    // An hour between polls keeps them out of the scan counts, and 30 milliseconds is the time a
    // scan gets before it is given up.
    HubFixture f(std::chrono::hours(1), std::chrono::milliseconds(30));
    f.discovery->holdScans = true;
    f.discovery->accessory = {deviceEntry("aoa_18D1_2D01", Platform::androidAOA)};
    f.discovery->adb = {deviceEntry("adb_A", Platform::android)};
    f.hub->refreshDevices();
    EXPECT_TRUE(f.hub->isScanning.get());
    // Neither scan ever answers; each is given up after its time.
    ASSERT_TRUE(f.queue->runUntil([&] { return !f.hub->isScanning.get(); }, std::chrono::seconds(20)));
    EXPECT_EQ(f.ids(), std::vector<std::string>{"local_tcp_fallback"});

    // The next refresh runs, but asks no source whose scan still hangs: no worker piles up.
    f.discovery->holdScans = false;
    f.hub->refreshDevices();
    ASSERT_TRUE(f.queue->runUntil([&] { return !f.hub->isScanning.get(); }, std::chrono::seconds(20)));
    // The count of 2 is one scan from creation and one from the refresh that hung. The latest
    // refresh added none.
    EXPECT_EQ(f.discovery->accessoryScans, 2);
    EXPECT_EQ(f.discovery->adbScans, 2);
    EXPECT_EQ(f.ids(), std::vector<std::string>{"local_tcp_fallback"});

    // A late answer changes nothing; once the scans are over, the sources are asked again.
    f.discovery->pendingAccessory->succeed();
    f.discovery->pendingAdb->succeed();
    f.queue->runUntilIdle();
    EXPECT_EQ(f.ids(), std::vector<std::string>{"local_tcp_fallback"});
    f.hub->refreshDevices();
    ASSERT_TRUE(f.queue->runUntil([&] { return !f.hub->isScanning.get(); }, std::chrono::seconds(20)));
    EXPECT_EQ(f.discovery->accessoryScans, 3);
    // One row for two answers: the accessory has no serial and adb_A is the only candidate, so
    // they merge under the accessory's id.
    EXPECT_EQ(f.ids(), std::vector<std::string>{"aoa_18D1_2D01"});
}

TEST(DeviceHubManager, AnOfflineDeviceListedAgainIsOnline) {
    HubFixture f;
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    f.factory->make = [](const ConnectedDeviceItem& device) {
        auto link = std::make_shared<FakeLink>(device.id());
        link->failStartsWith(Error("POSIX", 111, "Connection refused"));
        return link;
    };
    // Here an error is expected: the refused connection comes back to the caller and also leaves
    // the entry offline.
    ASSERT_TRUE(f.start("adb_A"));
    ASSERT_EQ(f.stateOf("adb_A"), State::offline);

    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    EXPECT_EQ(f.stateOf("adb_A"), State::online);
}

TEST(DeviceHubManager, ARefreshAskedForWhileOneRunsIsDroppedAndScansRunOneAfterTheOther) {
    HubFixture f;
    f.discovery->holdScans = true;
    f.discovery->adb = {deviceEntry("adb_A", Platform::android)};
    f.hub->refreshDevices();
    EXPECT_TRUE(f.hub->isScanning.get());
    f.hub->refreshDevices();
    f.discovery->onChange();  // a monitor report meanwhile is dropped too
    // Creation made the first scan and the first request the second; the two further requests
    // added nothing.
    EXPECT_EQ(f.discovery->accessoryScans, 2);
    EXPECT_EQ(f.discovery->adbScans, 1);  // the adb scan waits for the accessory scan

    f.discovery->pendingAccessory->succeed();
    f.queue->runUntilIdle();
    EXPECT_EQ(f.discovery->adbScans, 2);
    EXPECT_TRUE(f.hub->isScanning.get());
    // The accessory scan is done, but nothing is published until adb has answered too, so the old
    // list still stands.
    EXPECT_EQ(f.ids(), std::vector<std::string>{"local_tcp_fallback"});

    f.discovery->pendingAdb->succeed();
    f.queue->runUntilIdle();
    EXPECT_FALSE(f.hub->isScanning.get());
    EXPECT_EQ(f.ids(), std::vector<std::string>{"adb_A"});

    // Once it has ended the next request runs.
    f.discovery->holdScans = false;
    f.discovery->onChange();
    // Exactly one more scan than before, which shows that the requests dropped earlier were not
    // saved up to run now.
    EXPECT_EQ(f.discovery->accessoryScans, 3);
}

TEST(DeviceHubManager, APublishedListIsOneChangeAndScanningEndsAfterIt) {
    HubFixture f;
    std::vector<std::pair<std::size_t, bool>> seen;
    // The callback reads isScanning at the moment of publication, which fixes the order of the two
    // changes and not just their final values.
    auto subscription = f.hub->connectedDevices.subscribe(
        [&](const std::vector<ConnectedDeviceItem>& devices) { seen.emplace_back(devices.size(), f.hub->isScanning.get()); });
    f.list({deviceEntry("adb_A", Platform::android), deviceEntry("adb_B", Platform::android)});
    // One record with both devices and scanning still true: the rows did not come one by one, and
    // isScanning was cleared afterwards.
    EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, bool>>{{2, true}}));
}

TEST(DeviceHubManager, PollingRefreshesAgainAndAgainUntilStopped) {
    HubFixture f(std::chrono::milliseconds(5));
    // Four scans are the one from creation plus three from polling, so the timer must have rearmed
    // itself after firing.
    EXPECT_TRUE(f.queue->runUntil([&] { return f.discovery->accessoryScans >= 4; }));
    f.hub->stopPollingDevices();
    // Lets a refresh already under way finish before the count is taken; otherwise its scan could
    // be mistaken for a poll after the stop. The 30 milliseconds that follow would have room for
    // about six polls.
    f.queue->runUntilIdle();
    const int scans = f.discovery->accessoryScans;
    f.queue->runFor(std::chrono::milliseconds(30));
    EXPECT_EQ(f.discovery->accessoryScans, scans);
}

TEST(DeviceHubManager, AFailingScanCountsAsAnEmptyOneAndScanningEnds) {
    struct ThrowingDiscovery final : DeviceDiscoverySources {
        void startMonitoring(std::function<void()>) override {}
        Task<std::vector<ConnectedDeviceItem>> scanAccessoryDevices() override {
            throw Error("USB", 1, "gone");
            // Not reached, but the co_return makes this function a coroutine. The error therefore
            // surfaces when the task is awaited, as a failing scan would, and not from the call
            // itself.
            co_return std::vector<ConnectedDeviceItem>{};
        }
        Task<std::vector<ConnectedDeviceItem>> scanAdbDevices() override {
            co_return std::vector<ConnectedDeviceItem>{deviceEntry("adb_A", Platform::android)};
        }
        std::vector<ConnectedDeviceItem> usbmuxdDevices() override { return {}; }
    };
    // Declared before the hub because creation already queues work, and so that it outlives the
    // hub when the test ends.
    ScopedManualMainQueue queue;
    auto hub = DeviceHubManager::create(
        {std::make_shared<ThrowingDiscovery>(), std::make_shared<FakeLinkFactory>(), std::chrono::hours(1), {}});
    queue->runUntilIdle();
    EXPECT_FALSE(hub->isScanning.get());
    ASSERT_EQ(hub->connectedDevices.get().size(), 1u);
    // The adb device is listed although the accessory scan before it threw, so one failing source
    // does not cost the refresh its other results.
    EXPECT_EQ(hub->connectedDevices.get()[0].id(), "adb_A");
}

}  // namespace
}  // namespace ulvano::testing
