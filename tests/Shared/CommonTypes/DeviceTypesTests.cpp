/*
 * Checks the value semantics of ConnectedDeviceItem, the JSON coding of DevicePlatform,
 * DeviceConnectionState and TouchInputEvent, and the mapping from bytes to TouchEventType. Device
 * tests build items with makeDevice, which varies id, name and state and fixes the rest. Event
 * tests compare sampleEvent with sampleJson, two spellings of one event that must be changed
 * together. Where the error code matters, bad input is decoded inside expectDecodingError, which
 * checks the domain and code of the Error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Base/Error.h"
#include "Shared/CommonTypes/ConnectedDeviceItem.h"
#include "Shared/CommonTypes/DeviceConnectionState.h"
#include "Shared/CommonTypes/DevicePlatform.h"
#include "Shared/CommonTypes/TouchEventType.h"
#include "Shared/CommonTypes/TouchInputEvent.h"

namespace ulvano {
namespace {

using nlohmann::json;

ConnectedDeviceItem makeDevice(std::string id, std::string name = "Pixel 7",
                               DeviceConnectionState state = DeviceConnectionState::online) {
    return ConnectedDeviceItem(std::move(id), std::move(name), "Google Pixel 7", DevicePlatform::android, state, true,
                               std::nullopt, 12.5, 60, "1080x2400");
}

// Runs `decode` and expects it to fail with a decoding error of `code`.
template <class Fn>
void expectDecodingError(Fn decode, int code) {
    // Only Error is caught, so an exception of another type escapes and fails the test in gtest.
    // If nothing is thrown, ADD_FAILURE records it without ending the test, and callers that loop
    // go on to the next case.
    try {
        decode();
        ADD_FAILURE() << "decoding succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "DecodingError");
        EXPECT_EQ(error.code, code) << error.message;
    }
}

// Codes the decoders put in an Error: 1 when a key is absent, 2 when a JSON value has the wrong
// type, 3 when the type fits but the value is not allowed, as with type 9.
constexpr int kKeyNotFound = 1;
constexpr int kTypeMismatch = 2;
constexpr int kDataCorrupted = 3;

TEST(ConnectedDeviceItemTest, EqualAndHashedByIdAlone) {
    const auto ready = makeDevice("adb_R5CT", "Pixel 7", DeviceConnectionState::online);
    const auto renamedAndStreaming = makeDevice("adb_R5CT", "Living room", DeviceConnectionState::streaming);
    const auto other = makeDevice("adb_XYZ", "Pixel 7", DeviceConnectionState::online);

    EXPECT_EQ(ready, renamedAndStreaming);
    // Items that compare equal must hash equal, or the set below could keep both.
    EXPECT_EQ(std::hash<ConnectedDeviceItem>{}(ready), std::hash<ConnectedDeviceItem>{}(renamedAndStreaming));
    EXPECT_NE(ready, other);

    std::unordered_set<ConnectedDeviceItem> set{ready, renamedAndStreaming, other};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains(makeDevice("adb_XYZ", "anything", DeviceConnectionState::offline)));
    EXPECT_FALSE(set.contains(makeDevice("adb_other")));
}

TEST(ConnectedDeviceItemTest, StoresFieldsAndStartsWithoutSourceOrNativeSize) {
    auto device = makeDevice("usbmux_3");
    EXPECT_EQ(device.id(), "usbmux_3");
    EXPECT_EQ(device.modelName(), "Google Pixel 7");
    EXPECT_EQ(device.platform(), DevicePlatform::android);
    EXPECT_TRUE(device.hasTouchSupport());
    EXPECT_EQ(device.latencyMs(), 12.5);
    EXPECT_EQ(device.fps(), 60);
    EXPECT_EQ(device.targetResolution(), "1080x2400");
    EXPECT_EQ(device.assignedSourceID(), std::nullopt);
    EXPECT_EQ(device.nativeWidth(), std::nullopt);
    EXPECT_EQ(device.nativeHeight(), std::nullopt);

    const auto copy = device;
    device.setAssignedSourceID("display_1");
    device.setNativeWidth(1080);
    device.setNativeHeight(2400);
    device.setState(DeviceConnectionState::streaming);
    EXPECT_EQ(device.assignedSourceID(), "display_1");
    EXPECT_EQ(device.nativeWidth(), 1080);
    EXPECT_EQ(device.nativeHeight(), 2400);
    // A copy is an independent value.
    EXPECT_EQ(copy.assignedSourceID(), std::nullopt);
    EXPECT_EQ(copy.state(), DeviceConnectionState::online);
}

TEST(DeviceEnumsJsonTest, CodedAsRawText) {
    EXPECT_EQ(json(DevicePlatform::androidAOA), json("Android (USB AOA 2.0)"));
    EXPECT_EQ(json("Network (TCP / Wi-Fi)").get<DevicePlatform>(), DevicePlatform::network);
    EXPECT_EQ(json(DeviceConnectionState::streaming), json("Streaming"));
    EXPECT_EQ(json("Disconnected").get<DeviceConnectionState>(), DeviceConnectionState::offline);

    // The case names network and offline are strings but not raw texts, so they give code 3; a
    // number or null is not a string at all and gives code 2.
    expectDecodingError([] { (void)json("network").get<DevicePlatform>(); }, kDataCorrupted);
    expectDecodingError([] { (void)json(2).get<DevicePlatform>(); }, kTypeMismatch);
    expectDecodingError([] { (void)json("offline").get<DeviceConnectionState>(); }, kDataCorrupted);
    expectDecodingError([] { (void)json(nullptr).get<DeviceConnectionState>(); }, kTypeMismatch);
}

TEST(TouchEventTypeTest, EveryByteMapsToACaseOrNoValue) {
    const std::vector<TouchEventType> cases{TouchEventType::down, TouchEventType::moved, TouchEventType::up,
                                            TouchEventType::scroll, TouchEventType::rightClick};
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int raw = 0; raw <= 255; ++raw) {
        const auto type = touchEventTypeFromRawValue(static_cast<std::uint8_t>(raw));
        if (raw >= 1 && raw <= 5) {
            // Raw values start at 1, so raw 4 is cases[3], scroll. ASSERT stops the test on a
            // mismatch, since the next line dereferences type.
            ASSERT_EQ(type, cases[raw - 1]) << raw;
            EXPECT_EQ(rawValue(*type), raw);
        } else {
            EXPECT_EQ(type, std::nullopt) << raw;
        }
    }
    EXPECT_EQ(touchEventTypeFromRawValue(5), TouchEventType::rightClick);
}

// The timestamp lies above the largest std::int64_t and is not a multiple of 2048, the step
// between doubles of that size, so passing it through a signed integer or a double would change
// it.
TouchInputEvent sampleEvent() {
    return TouchInputEvent{"adb_R5CT", TouchEventType::scroll, 0.25, 0.75, -3.5, 12, 0.5, 18'446'744'073'709'551'000u};
}

json sampleJson() {
    return json{{"deviceID", "adb_R5CT"}, {"type", 4},         {"normX", 0.25},    {"normY", 0.75},
                {"deltaX", -3.5},         {"deltaY", 12},      {"pressure", 0.5},
                {"timestampNs", 18'446'744'073'709'551'000u}};
}

void expectSameEvent(const TouchInputEvent& a, const TouchInputEvent& b) {
    EXPECT_EQ(a.deviceID, b.deviceID);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.normX, b.normX);
    EXPECT_EQ(a.normY, b.normY);
    EXPECT_EQ(a.deltaX, b.deltaX);
    EXPECT_EQ(a.deltaY, b.deltaY);
    EXPECT_EQ(a.pressure, b.pressure);
    EXPECT_EQ(a.timestampNs, b.timestampNs);
}

TEST(TouchInputEventJsonTest, EncodesExactlyTheEightKeys) {
    const json encoded = sampleEvent();
    EXPECT_EQ(encoded, sampleJson());
    // The JSON library compares 12 and 12.0 as equal, so the comparison above does not show how a
    // number is stored; these checks do.
    EXPECT_TRUE(encoded["type"].is_number_unsigned());
    EXPECT_TRUE(encoded["timestampNs"].is_number_unsigned());
    expectSameEvent(json::parse(encoded.dump()).get<TouchInputEvent>(), sampleEvent());
}

TEST(TouchInputEventJsonTest, DecodesIntegersAsFloatsAndIgnoresOtherKeys) {
    auto input = sampleJson();
    input["extra"] = "ignored";
    expectSameEvent(input.get<TouchInputEvent>(), sampleEvent());
}

TEST(TouchInputEventJsonTest, EveryKeyIsRequired) {
    for (const char* key : {"deviceID", "type", "normX", "normY", "deltaX", "deltaY", "pressure", "timestampNs"}) {
        SCOPED_TRACE(key);
        auto input = sampleJson();
        input.erase(key);
        expectDecodingError([&] { (void)input.get<TouchInputEvent>(); }, kKeyNotFound);
    }
}

TEST(TouchInputEventJsonTest, RejectsWrongValues) {
    struct Case {
        const char* key;
        json value;
        int code;
    };
    // The value 257 would become 1, a valid type, if it were cut to a byte before the range check.
    // A negative timestamp is still an integer and gives code 3, while 1.5, true and a string are
    // of the wrong type and give code 2.
    const std::vector<Case> cases{
        {"type", 9, kDataCorrupted},
        {"type", 0, kDataCorrupted},
        {"type", 256 + 1, kDataCorrupted},
        {"type", -1, kDataCorrupted},
        {"type", 1.5, kTypeMismatch},
        {"type", "down", kTypeMismatch},
        {"deviceID", 7, kTypeMismatch},
        {"normX", "0.5", kTypeMismatch},
        {"pressure", nullptr, kTypeMismatch},
        {"timestampNs", -1, kDataCorrupted},
        {"timestampNs", 1.5, kTypeMismatch},
        {"timestampNs", true, kTypeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        auto input = sampleJson();
        input[c.key] = c.value;
        expectDecodingError([&] { (void)input.get<TouchInputEvent>(); }, c.code);
    }
    expectDecodingError([] { (void)json::array().get<TouchInputEvent>(); }, kTypeMismatch);
}

TEST(TouchInputEventJsonTest, FailedDecodingLeavesTheTargetUnchanged) {
    auto input = sampleJson();
    input["type"] = 9;
    TouchInputEvent event{"kept", TouchEventType::up, 1, 1, 1, 1, 1, 1};
    // from_json is called directly because get would build a fresh event and show nothing about an
    // existing one. The deviceID in the input is valid, so a decoder that stored fields as it read
    // them could already have replaced "kept".
    EXPECT_THROW(from_json(input, event), Error);
    EXPECT_EQ(event.deviceID, "kept");
    EXPECT_EQ(event.type, TouchEventType::up);
}

}  // namespace
}  // namespace ulvano
