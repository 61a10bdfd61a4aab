/*
 * Drives a stream control view model through global and per-device starts, stops, failures,
 * touches, video commands and log lines. A test builds a rig, lists devices in the hub, acts on
 * the model or on a hub or pipeline callback, then polls with `until` for the outcome. To act in
 * the middle of a start, a test holds the links or blocks a capture callback on a gate and
 * releases it itself. `settle` lets queued work run, so that a check that nothing happened means
 * something. The sending flag, the pipeline, the hub's device states and the error text have to
 * agree after each action.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "Features/StreamControl/StreamControlRig.h"
#include "Platform/Media/MediaFixtures.h"
#include "Platform/Log/Log.h"

namespace ulvano {
namespace {

using testing::deviceEntry;
using testing::FakeLink;
using testing::StreamControlRig;
using Platform = DevicePlatform;
using State = DeviceConnectionState;

// The text expected when an Android device's link fails with ECONNREFUSED. It takes the display
// name, not the id: the device "adb_A" listed as "A" reads "(A)". Tests compare it whole, joined
// by line breaks for several devices, or behind the per-device prefix.
const std::string adbRefused(const std::string& name) {
    return "无法连接至 Android 设备 (" + name + "): 端口 8282 拒绝连接。请确认设备端已打开 Yoxel Verdo 应用。";
}

// Links that answer at once, refusing for the ids given.
void answerLinks(StreamControlRig& f, std::map<std::string, Error> refusals) {
    // The factory calls this long after the function has returned, so the refusals are copied into
    // it. The rig is held by reference, as the factory belongs to the rig's own hub.
    f.hubs.factory->make = [&f, refusals](const ConnectedDeviceItem& device) {
        auto link = std::make_shared<FakeLink>(device.id());
        // The refusal is set before the link is handed over, so its very first start already
        // fails.
        if (auto found = refusals.find(device.id()); found != refusals.end()) link->failStartsWith(found->second);
        f.hubs.factory->links.push_back(link);
        return link;
    };
}

// Nothing is sending, no global start is checking devices and no device is connecting. A cancelled
// start clears these in steps, so waiting for `isSending` alone could end while a start is still
// unwinding.
bool idle(StreamControlRig& f) {
    return !f.model->isSending().get() && !f.model->isCheckingConnection().get() &&
           f.model->connectingDeviceIDs().get().empty();
}

// Runs one global start per row, each on a fresh rig, and compares every outcome the user can see.
// One answering device is enough for success: with A and C refusing and B answering, sending is on
// and no error is shown. Only when none answers do the refusals become text.
TEST(StreamControlTransmissionTest, GlobalStartTable) {
    const Error refused = Error::posix(ECONNREFUSED);
    struct Case {
        const char* label;
        std::vector<ConnectedDeviceItem> devices;  // empty: only the placeholder is listed
        // Keyed by device id; a listed device without an entry here answers its start.
        std::map<std::string, Error> refusals;
        bool pipelineFails;
        bool sending;
        // No value means that no text may be left, not even the one planted before the start.
        std::optional<std::string> error;
        std::vector<std::string> streaming;
        // The device the error is about, whose row a dismissed banner leads back to.
        std::optional<std::string> errorDevice;
    };
    // Two refusals give two lines in list order and no error device, as no single row is to blame.
    // One refusal out of one device names that device.
    const Case cases[] = {
        {"only the placeholder", {}, {}, false, false, StreamControlViewModel::noDeviceMessage, {}, std::nullopt},
        {"three devices, one answers",
         {deviceEntry("adb_A", Platform::android, "A"), deviceEntry("adb_B", Platform::android, "B"),
          deviceEntry("adb_C", Platform::android, "C")},
         {{"adb_A", refused}, {"adb_C", refused}},
         false,
         true,
         std::nullopt,
         {"adb_B"},
         std::nullopt},
        {"none answers",
         {deviceEntry("adb_A", Platform::android, "A"), deviceEntry("adb_B", Platform::android, "B")},
         {{"adb_A", refused}, {"adb_B", refused}},
         false,
         false,
         adbRefused("A") + "\n" + adbRefused("B"),
         {},
         std::nullopt},
        {"the only device refuses",
         {deviceEntry("adb_A", Platform::android, "A")},
         {{"adb_A", refused}},
         false,
         false,
         adbRefused("A"),
         {},
         "adb_A"},
        // A cancelled start was a stop: nothing to tell.
        {"only cancelled starts",
         {deviceEntry("adb_A", Platform::android, "A")},
         {{"adb_A", Error::posix(ECANCELED)}},
         false,
         false,
         std::nullopt,
         {},
         std::nullopt},
        {"pipeline fails",
         {deviceEntry("adb_A", Platform::android, "A")},
         {},
         true,
         false,
         std::string(StreamControlViewModel::pipelineStartFailedPrefix) + "cannot start",
         {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StreamControlRig f;
        // Set before the model is created, so no start of the capture can slip through before the
        // failure is in place.
        f.capture->failStart = c.pipelineFails;
        f.create();
        // The first source scan is over before the start, so its selection cannot mix with what
        // the row checks.
        ASSERT_TRUE(f.until([&] { return !f.model->isScanningSources().get(); }));
        f.settle();
        f.hubs.list(c.devices);
        answerLinks(f, c.refusals);
        // Planted so that the rows expecting no error prove that a start clears an earlier
        // message.
        f.model->setErrorMessage("old text");
        f.model->toggleTransmission();
        // Waits for the check to end rather than for a sending value: several rows end with
        // sending off, which is also the state before the start and would prove nothing.
        ASSERT_TRUE(f.until([&] { return !f.model->isCheckingConnection().get(); }));
        f.settle();
        EXPECT_EQ(f.model->isSending().get(), c.sending);
        EXPECT_EQ(f.model->pipeline()->isTransmitting(), c.sending);
        EXPECT_EQ(f.model->errorMessage().get(), c.error);
        EXPECT_EQ(f.model->errorDeviceID(), c.errorDevice);
        std::vector<std::string> streaming;
        for (const auto& device : f.hubs.hub->connectedDevices.get())
            if (device.state() == State::streaming) streaming.push_back(device.id());
        // The hub's own states are compared too, so a device that refused cannot be left marked as
        // streaming.
        EXPECT_EQ(streaming, c.streaming);
        // The placeholder is never connected by the global start.
        for (const auto& requested : f.hubs.factory->requested) EXPECT_NE(requested.id(), DeviceHubManager::placeholderID);
    }
}

// Two starts come back to back before the queue runs, and a third while the link is waiting for
// its answer. All three must end in a single link started once.
TEST(StreamControlTransmissionTest, SecondGlobalStartWhileCheckingDoesNothing) {
    StreamControlRig f;
    f.holdLinks();
    f.createAndScan();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A")});
    f.model->startTransmission();
    f.model->startTransmission();
    ASSERT_TRUE(f.until([&] { return f.heldLinks.size() == 1 && f.heldLinks[0]->isStarting(); }));
    f.model->startTransmission();
    // Gives a wrongly accepted third start time to make its link before the count is taken.
    f.settle();
    EXPECT_EQ(f.heldLinks.size(), 1u);
    EXPECT_EQ(f.heldLinks[0]->starts(), 1);
    f.heldLinks[0]->answer();
    ASSERT_TRUE(f.until([&] { return f.model->isSending().get(); }));
    EXPECT_FALSE(f.model->isCheckingConnection().get());
    EXPECT_EQ(f.hubs.stateOf("adb_A"), State::streaming);
}

// The global start asks devices one after the other: with A and B listed, only A's link exists
// while A has not answered. A full stop at that point must end A's start and keep B from being
// asked.
TEST(StreamControlTransmissionTest, FullStopDuringGlobalStartWins) {
    StreamControlRig f;
    f.holdLinks();
    f.createAndScan();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A"), deviceEntry("adb_B", Platform::android, "B")});
    f.model->startTransmission();
    ASSERT_TRUE(f.until([&] { return f.heldLinks.size() == 1 && f.heldLinks[0]->isStarting(); }));
    f.model->stopTransmission();
    // The stop is not finished when the call returns, so the test waits for all three signs of
    // work to clear.
    ASSERT_TRUE(f.until([&] { return idle(f); }));
    f.settle();
    // The pending start was cancelled, the second device never asked, the pipeline never started.
    EXPECT_EQ(f.heldLinks.size(), 1u);
    // The test never answered this link, so only the stop can have ended its start.
    EXPECT_FALSE(f.heldLinks[0]->isStarting());
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
    EXPECT_FALSE(f.model->isSending().get());
    EXPECT_EQ(f.model->errorMessage().get(), std::nullopt);
    // A stopped start puts the device back to online. Offline is for links that fail, and would
    // count towards the automatic stop.
    EXPECT_EQ(f.hubs.stateOf("adb_A"), State::online);
    EXPECT_EQ(f.hubs.stateOf("adb_B"), State::online);
}

// The same full stop against a start for one device, which differs in that sending is already on
// while the device has yet to answer.
TEST(StreamControlTransmissionTest, FullStopDuringPerDeviceStartWins) {
    StreamControlRig f;
    f.holdLinks();
    f.createAndScan();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A")});
    f.model->startTransmission(*f.hubs.entry("adb_A"));
    // Read before the queue runs: the id is entered during the call itself, which is what lets a
    // second start for the same device be turned away.
    EXPECT_EQ(f.model->connectingDeviceIDs().get(), std::set<std::string>{"adb_A"});
    ASSERT_TRUE(f.until([&] { return !f.heldLinks.empty() && f.heldLinks[0]->isStarting(); }));
    // From idle, sending begins before the device answers.
    EXPECT_TRUE(f.model->isSending().get());
    f.model->stopTransmission();
    ASSERT_TRUE(f.until([&] { return idle(f); }));
    f.settle();
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
    EXPECT_EQ(f.model->errorMessage().get(), std::nullopt);
    EXPECT_EQ(f.hubs.stateOf("adb_A"), State::online);
    // A late answer finds nothing waiting for it.
    EXPECT_FALSE(f.heldLinks[0]->answer());
}

// Here the stop names the device instead of stopping everything. As no other device is streaming
// or connecting, the pipeline has to go down with it, and the cancelled start must leave no error
// text.
TEST(StreamControlTransmissionTest, PerDeviceStopDuringItsStartShowsNoError) {
    StreamControlRig f;
    f.holdLinks();
    f.createAndScan();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A")});
    f.model->toggleTransmission(*f.hubs.entry("adb_A"));
    ASSERT_TRUE(f.until([&] { return !f.heldLinks.empty() && f.heldLinks[0]->isStarting(); }));
    f.model->stopTransmission(*f.hubs.entry("adb_A"));
    ASSERT_TRUE(f.until([&] { return idle(f); }));
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
    EXPECT_EQ(f.model->errorMessage().get(), std::nullopt);
}

// The stop comes while the device's start still waits for the pipeline, before any link is
// asked: the start must not bring the pipeline and the device up after it.
TEST(StreamControlTransmissionTest, PerDeviceStopWhileThePipelineStartsWins) {
    StreamControlRig f;
    f.holdLinks();
    f.createAndScan();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A")});
    // Declared after the rig, so it is destroyed first; the callback that refers to it is
    // therefore removed at the end of the test.
    testing::Gate sourceSwitch;
    // Installed only after the first scan and selection, so it holds the source switch made by
    // this start. The callback blocks on a thread other than the test's, or the line that opens
    // the gate would never be reached.
    f.capture->onSetSource = [&](const std::string&) { sourceSwitch.wait(); };
    f.model->startTransmission(*f.hubs.entry("adb_A"));
    f.settle();
    // Proves that the start is really inside the source switch; without it the stop could come too
    // early and test nothing.
    ASSERT_TRUE(sourceSwitch.waitForWaiter());
    f.model->stopTransmission(*f.hubs.entry("adb_A"));
    // Lets the stop take effect while the pipeline is still held, so the start finds itself
    // cancelled once the gate opens.
    f.settle();
    sourceSwitch.open();
    ASSERT_TRUE(f.until([&] { return idle(f); }));
    f.settle();
    EXPECT_TRUE(f.heldLinks.empty());  // no link was asked to start
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
    EXPECT_FALSE(f.model->isSending().get());
    EXPECT_EQ(f.model->errorMessage().get(), std::nullopt);
    EXPECT_EQ(f.hubs.stateOf("adb_A"), State::online);
    f.capture->onSetSource = nullptr;
}

// The last answering device is stopped while the global start waits for the pipeline: the
// pipeline start ends cancelled, which is that stop, not a failure.
TEST(StreamControlTransmissionTest, PerDeviceStopWhileTheGlobalStartStartsThePipelineShowsNoFailure) {
    // The order is the reverse of a per-device start: the link answers first and the capture
    // starts after it. The stop therefore hits a device that has already answered, while the
    // pipeline is not up yet.
    StreamControlRig f;
    f.heldScans.emplace();  // nothing selected, nothing captured: the start starts the capture
    f.holdLinks();
    // Only `create` is used, since the scan is held and waiting for its end would never succeed.
    f.create();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A")});
    testing::Gate captureStart;
    // Written on the thread that starts the capture and read by the test's polling, hence atomic.
    std::atomic<bool> captureAsked{false};
    f.capture->onStart = [&] {
        captureAsked.store(true);
        captureStart.wait();
    };
    f.model->startTransmission();
    ASSERT_TRUE(f.until([&] { return f.heldLinks.size() == 1 && f.heldLinks[0]->isStarting(); }));
    f.heldLinks[0]->answer();
    // The stop must not come before the capture start is under way, or it would cancel an earlier
    // step than the one meant here.
    ASSERT_TRUE(f.until([&] { return captureAsked.load(); }));
    f.model->stopTransmission(*f.hubs.entry("adb_A"));
    f.settle();
    captureStart.open();
    ASSERT_TRUE(f.until([&] { return idle(f); }));
    f.settle();
    EXPECT_EQ(f.model->errorMessage().get(), std::nullopt);
    EXPECT_FALSE(f.model->isSending().get());
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
    EXPECT_EQ(f.hubs.stateOf("adb_A"), State::online);
    // The callback refers to the gate and the flag, which are gone before the rig is.
    f.capture->onStart = nullptr;
}

// The pipeline is shared, so one device's failure may end it only if no other device is streaming
// or connecting. A refuses while B still waits, then B answers, then B is stopped as the last one.
TEST(StreamControlTransmissionTest, OneDeviceFailingKeepsThePipelineForAnotherStillConnecting) {
    StreamControlRig f;
    f.holdLinks();
    f.createAndScan();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A"), deviceEntry("adb_B", Platform::android, "B")});
    f.model->startTransmission(*f.hubs.entry("adb_A"));
    f.model->startTransmission(*f.hubs.entry("adb_B"));
    f.model->startTransmission(*f.hubs.entry("adb_B"));  // already connecting: nothing more
    ASSERT_TRUE(f.until([&] { return f.heldLinks.size() == 2 && f.heldLinks[1]->isStarting(); }));
    // Two starts for B leave one entry and one link: the set holds A and B, and two links exist in
    // all.
    EXPECT_EQ(f.model->connectingDeviceIDs().get(), (std::set<std::string>{"adb_A", "adb_B"}));

    // Links are looked up by device id, so the test doesn't depend on which of the two was made
    // first.
    f.heldLinkFor("adb_A")->refuse(Error::posix(ECONNREFUSED));
    ASSERT_TRUE(f.until([&] { return f.model->connectingDeviceIDs().get() == std::set<std::string>{"adb_B"}; }));
    // A per-device failure puts the device's name in front of the reason, and the error device
    // leads back to A's row.
    EXPECT_EQ(f.model->errorMessage().get(), "向 A 推流失败: " + adbRefused("A"));
    EXPECT_EQ(f.model->errorDeviceID(), "adb_A");
    // B has not answered yet, but its place among the connecting devices is enough to keep sending
    // and the pipeline on.
    EXPECT_TRUE(f.model->isSending().get());
    EXPECT_TRUE(f.model->pipeline()->isTransmitting());

    f.heldLinkFor("adb_B")->answer();
    ASSERT_TRUE(f.until([&] { return f.model->connectingDeviceIDs().get().empty(); }));
    EXPECT_EQ(f.hubs.stateOf("adb_B"), State::streaming);
    EXPECT_TRUE(f.model->isSending().get());

    // Stopping the last streaming device ends transmission.
    f.model->toggleTransmission(*f.hubs.entry("adb_B"));
    // A toggle on a streaming device stops it. With nobody left to send to, the pipeline ends as
    // well.
    ASSERT_TRUE(f.until([&] { return !f.model->isSending().get(); }));
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
}

// The counterpart of the test above: with no other device connecting, the refusal takes the
// pipeline down. It also covers the iOS wording, which replaces the raw text of the link's error.
TEST(StreamControlTransmissionTest, LastDeviceFailingStopsThePipeline) {
    StreamControlRig f;
    f.holdLinks();
    f.createAndScan();
    f.hubs.list({deviceEntry("ios_A", Platform::iOS, "Pad")});
    f.model->startTransmission(*f.hubs.entry("ios_A"));
    ASSERT_TRUE(f.until([&] { return !f.heldLinks.empty() && f.heldLinks[0]->isStarting(); }));
    f.heldLinks[0]->refuse(Error("USBMuxd", -7, "usbmuxd Connect rejected. Please ensure Ulvano is open on iOS."));
    ASSERT_TRUE(f.until([&] { return idle(f); }));
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
    EXPECT_EQ(f.model->errorMessage().get(),
              "向 Pad 推流失败: 无法连接至 iOS 设备 (Pad): 请确认已在 iPad/iPhone 上启动 Yoxel Verdo 客户端应用。");
}

TEST(StreamControlTransmissionTest, OutsideWriteOfTrueStopsThenStarts) {
    StreamControlRig f;
    f.createAndScan();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A")});
    f.model->setIsSending(true);
    // Writing true doesn't turn the flag on directly. It reads false straight after the call and
    // becomes true once the start that follows has got through.
    EXPECT_FALSE(f.model->isSending().get());
    ASSERT_TRUE(f.until([&] { return f.model->isSending().get(); }));
    EXPECT_EQ(f.hubs.stateOf("adb_A"), State::streaming);

    // An error from the pipeline stops everything and says why.
    f.model->pipeline()->onError(Error("VTH264H265Encoder", 3, "encoder gone"));
    // Also waits for the hub, since the stream has ended only when the device itself is back to
    // online.
    ASSERT_TRUE(f.until([&] { return idle(f) && f.hubs.stateOf("adb_A") == State::online; }));
    // Only the error's message is shown, without its domain or code. No device is to blame, so no
    // error device is set.
    EXPECT_EQ(f.model->errorMessage().get(), "encoder gone");
    EXPECT_EQ(f.model->errorDeviceID(), std::nullopt);
}

// Transmission ends by itself only when no real device is left that could stream. A fails while B
// is online, and sending goes on; then B fails too, and sending stops with a message.
TEST(StreamControlTransmissionTest, DevicesGoingOfflineStopTransmission) {
    StreamControlRig f;
    f.createAndScan();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A"), deviceEntry("adb_B", Platform::android, "B")});
    f.model->startTransmission(*f.hubs.entry("adb_A"));
    // `idle` stays false here because sending is on, so this waits for a device that streams
    // during a running transmission.
    ASSERT_TRUE(f.until([&] { return f.hubs.stateOf("adb_A") == State::streaming && idle(f) == false; }));
    // The hub can report streaming before the model has dropped the id from its connecting set, so
    // the end of the start is waited for separately.
    ASSERT_TRUE(f.until([&] { return f.model->connectingDeviceIDs().get().empty(); }));
    // B is ready (online): A failing alone does not stop transmission.
    f.hubs.factory->links[0]->reportError(Error::posix(ECONNRESET));
    // An error on a running link makes the device offline, where a stop would have made it online.
    ASSERT_TRUE(f.until([&] { return f.hubs.stateOf("adb_A") == State::offline; }));
    f.settle();
    EXPECT_TRUE(f.model->isSending().get());
    EXPECT_EQ(f.model->errorMessage().get(), std::nullopt);
    // Every real device offline: the auto-stop.
    f.model->startTransmission(*f.hubs.entry("adb_B"));
    ASSERT_TRUE(f.until([&] { return f.hubs.stateOf("adb_B") == State::streaming; }));
    ASSERT_TRUE(f.until([&] { return f.model->connectingDeviceIDs().get().empty(); }));
    // Links are kept in the order they were made: index 0 is A's, index 1 is B's.
    f.hubs.factory->links[1]->reportError(Error::posix(ECONNRESET));
    ASSERT_TRUE(f.until([&] { return !f.model->isSending().get(); }));
    EXPECT_EQ(f.model->errorMessage().get(), StreamControlViewModel::devicesDisconnectedMessage);
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
}

// A refresh that misses the streaming devices (a busy adb server, a scan given up on) changes
// nothing the user sees: the stream goes on, touches keep their device's source, no text.
TEST(StreamControlTransmissionTest, AStreamGoesOnThroughARefreshThatMissesItsDevices) {
    StreamControlRig f;
    f.holdLinks();
    f.createAndScan();  // display_1 selected
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A"), deviceEntry("adb_B", Platform::android, "B")});
    // A gets a source other than the selected display, so a later touch shows whether the
    // assignment outlived the refresh.
    f.hubs.hub->assignSource("window_11", "adb_A");
    f.model->toggleTransmission();
    // The global start asks for B only after A has answered, so the links are answered one by one
    // in list order. The lookup gives nothing until the link is made.
    for (const char* id : {"adb_A", "adb_B"}) {
        ASSERT_TRUE(f.until([&] { return f.heldLinkFor(id) && f.heldLinkFor(id)->isStarting(); }));
        f.heldLinkFor(id)->answer();
    }
    ASSERT_TRUE(f.until([&] { return f.model->isSending().get(); }));
    const auto a = f.heldLinkFor("adb_A");
    const auto b = f.heldLinkFor("adb_B");
    const auto frame = makeBytes(std::vector<std::uint8_t>{1, 2, 3});

    // A single listing without the devices. Their streams, links and assignments have to survive
    // it.
    f.hubs.list({});
    f.settle();
    EXPECT_TRUE(f.model->isSending().get());
    EXPECT_TRUE(f.model->pipeline()->isTransmitting());
    EXPECT_EQ(f.model->errorMessage().get(), std::nullopt);
    EXPECT_EQ(f.hubs.stateOf("adb_A"), State::streaming);
    EXPECT_EQ(f.hubs.stateOf("adb_B"), State::streaming);
    // The sum is zero only if neither link was stopped.
    EXPECT_EQ(a->stops() + b->stops(), 0);
    // Calls the pipeline's output callback directly, so the frame count shows that the path to the
    // links is still connected, not just that the flags are on.
    f.model->pipeline()->onTransmitFrame(frame, 1, 2, 2, 1, true);
    EXPECT_EQ(b->frames(), 1);
    ASSERT_TRUE(a->delegate());
    TouchInputEvent touch;
    touch.deviceID = "adb_A";
    a->delegate()->didReceiveTouchEvent(*a, touch);
    // The touch comes in through the link's delegate and reaches the injector by way of the queue,
    // so it has to be waited for.
    ASSERT_TRUE(f.until([&] { return f.touches.size() == 1; }));
    ASSERT_TRUE(f.touches[0].second);
    EXPECT_EQ(f.touches[0].second->id(), "window_11");

    // Listed again: still streaming over the same links.
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A"), deviceEntry("adb_B", Platform::android, "B")});
    f.settle();
    EXPECT_EQ(f.hubs.stateOf("adb_A"), State::streaming);
    EXPECT_EQ(f.hubs.stateOf("adb_B"), State::streaming);
    EXPECT_TRUE(f.model->isSending().get());
    // Two links in all: listing the devices again must not open new connections beside the running
    // ones.
    EXPECT_EQ(f.heldLinks.size(), 2u);
    f.model->pipeline()->onTransmitFrame(frame, 2, 2, 2, 1, true);
    EXPECT_EQ(b->frames(), 2);
}

// The placeholder keeps streaming, and keeps its row to stop it, when a real device appears.
TEST(StreamControlTransmissionTest, AStreamingPlaceholderKeepsItsRowWhenADeviceIsPluggedIn) {
    StreamControlRig f;
    f.holdLinks();
    f.createAndScan();
    f.hubs.list({});
    // An empty listing leaves the placeholder as the row to use. The global start skips it, but a
    // start for its own row connects it.
    f.model->toggleTransmission(*f.hubs.entry(DeviceHubManager::placeholderID));
    ASSERT_TRUE(f.until([&] { return !f.heldLinks.empty() && f.heldLinks[0]->isStarting(); }));
    f.heldLinks[0]->answer();
    ASSERT_TRUE(f.until([&] { return f.model->connectingDeviceIDs().get().empty(); }));
    // Keeps hold of this very link, so the later frame and stop counts are known to be about the
    // placeholder's connection.
    const auto link = f.heldLinks[0];

    f.hubs.list({deviceEntry("adb_B", Platform::android, "B")});
    f.settle();
    EXPECT_EQ(f.hubs.stateOf(DeviceHubManager::placeholderID), State::streaming);
    EXPECT_TRUE(f.model->isSending().get());
    f.model->pipeline()->onTransmitFrame(makeBytes(std::vector<std::uint8_t>{1}), 1, 2, 2, 1, true);
    EXPECT_EQ(link->frames(), 1);

    // The toggle needs the placeholder's entry, so this also proves that its row is still listed
    // beside B.
    f.model->toggleTransmission(*f.hubs.entry(DeviceHubManager::placeholderID));
    ASSERT_TRUE(f.until([&] { return !f.model->isSending().get(); }));
    // Exactly one stop: none came when B was plugged in, and the toggle didn't stop the link
    // twice.
    EXPECT_EQ(link->stops(), 1);
    EXPECT_FALSE(f.model->pipeline()->isTransmitting());
    EXPECT_EQ(f.model->errorMessage().get(), std::nullopt);
}

TEST(StreamControlTransmissionTest, TouchesGoToTheAssignedSourceElseTheSelectedOne) {
    StreamControlRig f;
    f.createAndScan();
    f.hubs.list({deviceEntry("adb_A", Platform::android, "A"), deviceEntry("adb_B", Platform::android, "B")});
    f.hubs.hub->assignSource("window_11", "adb_A");
    TouchInputEvent touch;
    touch.deviceID = "adb_A";
    f.hubs.hub->onTouchReceived(touch);
    touch.deviceID = "adb_B";
    f.hubs.hub->onTouchReceived(touch);
    // An id the hub has not listed has no assignment, so its touch goes to the selected source
    // like B's.
    touch.deviceID = "unknown";
    f.hubs.hub->onTouchReceived(touch);
    // The assigned window closes: its device's touches fall back to the selection.
    f.scanResult.pop_back();
    // The last scanned source was the assigned window. The refresh has to drop it from the list
    // before the next touch, which is why the window count is awaited.
    f.model->refreshSources();
    ASSERT_TRUE(f.until([&] { return f.model->availableWindows().get().size() == 1; }));
    touch.deviceID = "adb_A";
    f.hubs.hub->onTouchReceived(touch);

    ASSERT_EQ(f.touches.size(), 4u);
    // In the order sent: A with its window assigned, B without an assignment, the unknown device,
    // and A again after its window has closed.
    const std::optional<std::string> expected[] = {"window_11", "display_1", "display_1", "display_1"};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(f.touches[i].second);
        EXPECT_EQ(f.touches[i].second->id(), expected[i]);
    }
}

TEST(StreamControlTransmissionTest, ControlCommandsDriveTheImportedVideo) {
    // Declared before the rig, so the clip's folder outlives the model that plays from it.
    testing::MediaFixtures media;
    StreamControlRig f;
    f.createAndScan();
    // Without a video nothing happens, whatever the command.
    for (std::uint8_t command = 1; command <= 5; ++command) f.hubs.hub->onControlCommandReceived("adb_A", command, 0);
    f.settle();
    EXPECT_EQ(f.model->videoDuration().get(), 0);

    f.model->importMediaURL(media.clip(30).string());
    // An imported video starts playing without a command, so the first command below meets a
    // playing video.
    ASSERT_TRUE(f.until([&] { return f.model->videoDuration().get() > 0 && f.model->isVideoPlaying().get(); }));
    f.hubs.hub->onControlCommandReceived("adb_A", 1, 0);  // "play" toggles too: it pauses
    ASSERT_TRUE(f.until([&] { return !f.model->isVideoPlaying().get(); }));
    // Command 5 seeks to the position in its parameter, here 1 s. The limit of 0.9 leaves room for
    // a position slightly before it.
    f.hubs.hub->onControlCommandReceived("adb_A", 5, 1);
    ASSERT_TRUE(f.until([&] { return f.model->videoCurrentTime().get() >= 0.9; }));
    // From about 1 s, five seconds back would be -4 s; the position is held at 0 instead.
    f.hubs.hub->onControlCommandReceived("adb_A", 4, 0);  // back 5 s: the start
    ASSERT_TRUE(f.until([&] { return f.model->videoCurrentTime().get() == 0; }));
    f.hubs.hub->onControlCommandReceived("adb_A", 3, 0);
    ASSERT_TRUE(f.until([&] { return f.model->isVideoPlaying().get(); }));
}

// Ids and capability texts come from devices and may hold percent signs and line breaks. They must
// appear in the log as plain text, with a line break written as a backslash and n, so that one
// message stays one line.
TEST(StreamControlTransmissionTest, DeviceTextInLogLinesIsNeverAFormat) {
    StreamControlRig f;
    f.createAndScan();
    Log::Capture log;
    f.hubs.hub->onControlCommandReceived("dev %n%s\n", 9, 0);
    const std::string text = "{\"name\":\"%n%n\"}\n";
    f.hubs.hub->onCapabilitiesReceived("dev", makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    // These two bytes are not valid UTF-8, so no capabilities line may be logged for them.
    f.hubs.hub->onCapabilitiesReceived("dev", makeBytes(std::vector<std::uint8_t>{0xff, 0xfe}));
    EXPECT_TRUE(log.contains(
        "[StreamControlViewModel] Received Android Control Command: cmd=9, param=0 from device=dev %n%s\\n"));
    EXPECT_TRUE(log.contains("[StreamControlViewModel] Received Android capabilities from device dev: {\"name\":\"%n%n\"}\\n"));
    int capabilityLines = 0;
    // Each comparison adds 1 for a matching line. The count stays at 1: the JSON text was logged,
    // the invalid bytes were not.
    for (const auto& line : log.lines()) capabilityLines += line.find("capabilities") != std::string::npos;
    EXPECT_EQ(capabilityLines, 1);
}

}  // namespace
}  // namespace ulvano
