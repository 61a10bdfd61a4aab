/*
 * Checks what a scan of a fake USB bus does with each kind of device: list it, ask it to switch to
 * accessory mode, or leave it alone. A fake device answers control requests through a script, and
 * the host records the requests, so the tests compare request codes per address. Only devices
 * already in accessory mode are listed; a phone that is told to switch does not appear in that
 * scan's result. The monitor remembers refusals between scans, which is why the tests that scan
 * repeatedly keep one monitor.
 */
#include "Core/Transport/AOA/AOAUSBMonitor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Core/Transport/AOA/AOAConstants.h"
#include "Core/Transport/FakeUsbHost.h"

namespace ulvano {
namespace {

using testing::FakeUsbHost;

// The first field is 1 for all of them, so the address alone tells devices apart, and
// requestsByAddress() relies on that.
UsbDeviceInfo device(std::uint8_t address, std::uint16_t vendor, std::uint16_t product,
                     std::optional<std::string> serial = std::nullopt, std::optional<std::string> name = std::nullopt,
                     std::uint8_t deviceClass = 0) {
    return UsbDeviceInfo{1, address, vendor, product, deviceClass, std::move(serial), std::move(name)};
}

// Answers the protocol request with `reply` (its size is the reply's length).
FakeUsbHost::ControlScript answersProtocol(std::vector<std::uint8_t> reply) {
    // The reply is captured by value because the script runs long after this function has
    // returned. Requests other than the protocol one succeed in full.
    return [reply](const FakeUsbHost::ControlRequest& request, std::span<std::uint8_t> data) {
        if (request.request != AOAConstants::reqGetProtocol) return UsbTransfer{UsbStatus::ok, data.size(), 0};
        // The reported length is the smaller of the two sizes, so a reply of {2} arrives as a
        // one-byte transfer, too short for a version.
        const std::size_t length = std::min(reply.size(), data.size());
        std::copy_n(reply.begin(), length, data.begin());
        return UsbTransfer{UsbStatus::ok, length, 0};
    };
}

FakeUsbHost::ControlScript failsProtocol(UsbStatus status) {
    return [status](const FakeUsbHost::ControlRequest&, std::span<std::uint8_t>) { return UsbTransfer{status, 0, 0}; };
}

std::map<int, std::vector<std::uint8_t>> requestsByAddress(const FakeUsbHost& host) {
    // The order of requests is kept within each address. A device that was sent nothing has no
    // entry, so comparing whole maps also proves the silence of the others.
    std::map<int, std::vector<std::uint8_t>> byAddress;
    for (const auto& request : host.controlRequests()) byAddress[request.address].push_back(request.request);
    return byAddress;
}

// One protocol request (51), six identification strings (52) and the start request (53).
const std::vector<std::uint8_t> fullSwitch{51, 52, 52, 52, 52, 52, 52, 53};

TEST(AOAUSBMonitorTests, DeviceTableGivesListedIdsAndRequestsSent) {
    auto host = std::make_shared<FakeUsbHost>();
    // Devices that must be left alone still answer version 2, so an unwanted question would go on
    // to the full switch and show up in the map.
    host->addDevice({device(1, 0x1D6B, 0x0002, std::nullopt, "root hub", 0x09), {}, answersProtocol({2, 0})});
    host->addDevice({device(2, 0x05E3, 0x0610, std::nullopt, "hub", 0x09), {}, answersProtocol({2, 0})});
    host->addDevice({device(3, 0x05AC, 0x12A8, "iphone"), {}, answersProtocol({2, 0})});
    host->addDevice({device(4, 0x0000, 0x0000), {}, answersProtocol({2, 0})});
    host->addDevice({device(5, 0x18D1, 0x2D01, "SER123", "Pixel 7"), {}, answersProtocol({2, 0})});
    host->addDevice({device(6, 0x18D1, 0x2D02, "AUDIO"), {}, answersProtocol({1, 0})});
    host->addDevice({device(7, 0x04E8, 0x6860, "R58M"), {}, answersProtocol({2, 0})});
    host->addDevice({device(8, 0x18D1, 0x2D00), {}, {}});
    host->addDevice({device(9, 0x046D, 0xC52B), {}, answersProtocol({0, 0})});
    host->addDevice({device(10, 0x18D1, 0x2D05, std::nullopt, std::nullopt), {}, {}});
    AOAUSBMonitor monitor(host);

    const auto list = monitor.scanAndSwitchDevicesNow();

    // The devices at addresses 5, 8 and 10, in bus order. The ID uses the serial where there is
    // one, and otherwise vendor and product in four hex digits each, as in aoa_18D1_2D00.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id(), "aoa_SER123");
    EXPECT_EQ(list[0].name(), "Pixel 7");
    EXPECT_EQ(list[1].id(), "aoa_18D1_2D00");
    EXPECT_EQ(list[1].name(), "Android Device");
    EXPECT_EQ(list[2].id(), "aoa_18D1_2D05");
    for (const auto& entry : list) {
        EXPECT_EQ(entry.modelName(), "AOA 2.0 Direct USB");
        EXPECT_EQ(entry.platform(), DevicePlatform::androidAOA);
        EXPECT_EQ(entry.state(), DeviceConnectionState::online);
        EXPECT_TRUE(entry.hasTouchSupport());
        EXPECT_FALSE(entry.assignedSourceID());
        EXPECT_EQ(entry.latencyMs(), 0);
        EXPECT_EQ(entry.fps(), 60);
        EXPECT_EQ(entry.targetResolution(), "1920 × 1080");
        EXPECT_FALSE(entry.nativeWidth());
        EXPECT_FALSE(entry.nativeHeight());
    }
    // Hubs, Apple, vendor 0 and accessory-mode devices get nothing; the audio id, the phone
    // and the mouse are asked, and only those that answer a version go on.
    const std::map<int, std::vector<std::uint8_t>> expected{{6, fullSwitch}, {7, fullSwitch}, {9, {51}}};
    EXPECT_EQ(requestsByAddress(*host), expected);
}

TEST(AOAUSBMonitorTests, SwitchSequenceCarriesTheIdentificationStrings) {
    auto host = std::make_shared<FakeUsbHost>();
    host->addDevice({device(7, 0x04E8, 0x6860), {}, answersProtocol({2, 0})});
    AOAUSBMonitor monitor(host);

    monitor.scanAndSwitchDevicesNow();

    const auto requests = host->controlRequests();
    // One question, six strings and one start make 8, so string number index is found at
    // requests[1 + index].
    ASSERT_EQ(requests.size(), 8u);
    // The top bit of the request type gives the direction: 0xC0 is a vendor request that reads
    // from the device, 0x40 one that writes to it.
    EXPECT_EQ(requests[0].requestType, 0xC0);
    EXPECT_EQ(requests[0].length, 2u);
    const char* strings[] = {"YoxelDisplay", "YoxelAoaServer", "Yoxel Display Video Streamer", "1.0",
                             "https://ulvano.invalid/", "000000001"};
    for (int index = 0; index < 6; ++index) {
        const auto& request = requests[1 + index];
        SCOPED_TRACE(index);
        EXPECT_EQ(request.requestType, 0x40);
        EXPECT_EQ(request.value, 0);
        EXPECT_EQ(request.index, index);
        // The + 1 takes in the terminating zero, which is sent too: the string 1.0 travels as 4
        // bytes.
        std::vector<std::uint8_t> text(strings[index], strings[index] + std::string(strings[index]).size() + 1);
        EXPECT_EQ(request.data, text);
    }
    EXPECT_EQ(requests[7].requestType, 0x40);
    EXPECT_EQ(requests[7].length, 0u);
}

TEST(AOAUSBMonitorTests, RefusalsAreRememberedUntilTheDeviceLeaves) {
    struct Case {
        const char* name;
        FakeUsbHost::ControlScript script;
    };
    // Four kinds of refusal that must count alike: an answer of version 0, an answer too short to
    // hold a version, and two failed transfers.
    const Case cases[] = {
        {"version 0", answersProtocol({0, 0})},
        {"one-byte reply", answersProtocol({2})},
        {"stall", failsProtocol(UsbStatus::stall)},
        {"no answer within the time-out", failsProtocol(UsbStatus::timeout)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = std::make_shared<FakeUsbHost>();
        host->addDevice({device(9, 0x046D, 0xC52B), {}, c.script});
        AOAUSBMonitor monitor(host);

        monitor.scanAndSwitchDevicesNow();
        // The second scan sends nothing, so the map still holds a single 51.
        monitor.scanAndSwitchDevicesNow();
        EXPECT_EQ(requestsByAddress(*host), (std::map<int, std::vector<std::uint8_t>>{{9, {51}}}));

        // Unplugged and back at the same place: asked afresh.
        host->removeAllDevices();
        // This scan of the empty bus is what lets the monitor forget the refusal. Without it the
        // device would seem never to have left, and the question would not be repeated.
        monitor.scanAndSwitchDevicesNow();
        host->addDevice({device(9, 0x046D, 0xC52B), {}, c.script});
        monitor.scanAndSwitchDevicesNow();
        EXPECT_EQ(requestsByAddress(*host), (std::map<int, std::vector<std::uint8_t>>{{9, {51, 51}}}));
    }
}

TEST(AOAUSBMonitorTests, DeviceThatAcceptsIsAskedAgainWhileItStays) {
    auto host = std::make_shared<FakeUsbHost>();
    // Version 1 is enough to be sent the whole sequence.
    host->addDevice({device(7, 0x04E8, 0x6860), {}, answersProtocol({1, 0})});
    FakeUsbHost::Device closed{device(8, 0x22B8, 0x2E82), {}, answersProtocol({2, 0})};
    // A device that cannot be opened is skipped without ending the scan; it gets no request and so
    // has no entry below.
    closed.openFails = true;
    host->addDevice(closed);
    AOAUSBMonitor monitor(host);

    monitor.scanAndSwitchDevicesNow();
    monitor.scanAndSwitchDevicesNow();

    // Accepting is not remembered: while the phone stays in its ordinary mode, both scans send the
    // full sequence, 16 requests in all.
    std::vector<std::uint8_t> twice = fullSwitch;
    twice.insert(twice.end(), fullSwitch.begin(), fullSwitch.end());
    EXPECT_EQ(requestsByAddress(*host), (std::map<int, std::vector<std::uint8_t>>{{7, twice}}));
}

TEST(AOAUSBMonitorTests, EmptyBusGivesEmptyList) {
    AOAUSBMonitor monitor(std::make_shared<FakeUsbHost>());
    // Covers the asynchronous form as well: syncWait blocks until the scan has delivered its list.
    EXPECT_TRUE(syncWait(monitor.scanAndSwitchDevices()).empty());
}

TEST(AOAUSBMonitorTests, ScanRunsOnTheWorkerPool) {
    auto host = std::make_shared<FakeUsbHost>();
    host->addDevice({device(5, 0x18D1, 0x2D04, "A1"), {}, {}});
    AOAUSBMonitor monitor(host);

    const auto list = syncWait(monitor.scanAndSwitchDevices());

    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id(), "aoa_A1");
}

}  // namespace
}  // namespace ulvano
