/*
 * Covers two pure rules for device events: what playback action a control command from a device
 * means, and whether sending should stop by itself. Both are tables of inputs and expected
 * results, with no link or device needed. The list entries are built by a small helper that varies
 * only the ID and the state.
 */
#include <gtest/gtest.h>

#include "Core/Transport/DeviceHubManager.h"
#include "Features/StreamControl/ViewModels/DeviceEventRules.h"

namespace ulvano {
namespace {

using State = DeviceConnectionState;

ConnectedDeviceItem entry(std::string id, State state) {
    return ConnectedDeviceItem(std::move(id), "Device", "", DevicePlatform::android, state, true, std::nullopt, 0, 60, "");
}

// Commands 1 to 3 toggle playback and ignore the parameter, so 3/7 still carries 0. Command 4
// seeks back and 5 seeks forward by the parameter, with 0 standing for a step of 5: 4/0 gives -5
// and 4/12 gives -12. 5/255 gives +255, so the byte must be read as unsigned. Other commands give
// the default action.
TEST(DeviceEventRulesTest, ControlCommandTable) {
    using Kind = ControlAction::Kind;
    struct Case {
        std::uint8_t command, param;
        ControlAction expected;
    };
    const Case cases[] = {
        {1, 0, {Kind::togglePlayPause, 0}}, {2, 0, {Kind::togglePlayPause, 0}}, {3, 7, {Kind::togglePlayPause, 0}},
        {4, 0, {Kind::seekBy, -5}},         {4, 12, {Kind::seekBy, -12}},       {5, 0, {Kind::seekBy, 5}},
        {5, 255, {Kind::seekBy, 255}},      {0, 0, {}},                         {6, 3, {}},
        {9, 0, {}},                         {255, 255, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + "/" + std::to_string(c.param));
        EXPECT_EQ(controlActionFor(c.command, c.param), c.expected);
    }
}

TEST(DeviceEventRulesTest, AutoStopTruthTable) {
    // Has the ID that the hub uses for its placeholder entry, which is how the rule tells it from
    // a real device.
    const auto placeholder = [](State state) { return entry(DeviceHubManager::placeholderID, state); };
    struct Case {
        const char* label;
        bool sending;
        std::set<std::string> connecting;
        std::vector<ConnectedDeviceItem> devices;
        bool expected;
    };
    // Stopping needs sending to be on, no start under way and no device in use. A real device
    // blocks the stop when online or streaming; the placeholder blocks it only when streaming,
    // since being ready says nothing about a real device. An empty list therefore stops too.
    const Case cases[] = {
        {"all real devices offline", true, {}, {entry("a", State::offline), entry("b", State::offline)}, true},
        {"not sending", false, {}, {entry("a", State::offline)}, false},
        {"a start is connecting", true, {"a"}, {entry("a", State::offline)}, false},
        {"one device streaming", true, {}, {entry("a", State::streaming), entry("b", State::offline)}, false},
        {"one device ready", true, {}, {entry("a", State::online), entry("b", State::offline)}, false},
        {"only the placeholder, ready", true, {}, {placeholder(State::online)}, true},
        {"only the placeholder, offline", true, {}, {placeholder(State::offline)}, true},
        {"only the placeholder, streaming", true, {}, {placeholder(State::streaming)}, false},
        {"empty list", true, {}, {}, true},
        {"placeholder ready and a device offline", true, {}, {placeholder(State::online), entry("a", State::offline)},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(shouldAutoStop(c.sending, c.connecting, c.devices), c.expected);
    }
}

}  // namespace
}  // namespace ulvano
