/*
 * Runs the lockdown query against an in-process daemon whose Connect handler plays the device,
 * then checks the model tables on their own. Constructing FakeUSBMuxd points
 * USBMUXD_SOCKET_ADDRESS at its socket, so it has to come before the query. The handler is
 * installed before the query as well, because query() blocks the test's thread while the handler
 * answers on one of the daemon's. The failures tried here, from a refused Connect to a malformed
 * reply, all come back as nullopt.
 */
#include "Core/Transport/USBMuxd/USBMuxdLockdownQuery.h"

#include <gtest/gtest.h>

#include "Core/Transport/USBMuxd/AppleDeviceModelMapper.h"
#include "USBMuxdLockdownTests.h"

namespace ulvano {
namespace {

using namespace ulvano::testing;
using DeviceInfo = USBMuxdLockdownQuery::DeviceInfo;

TEST(USBMuxdLockdownQueryTest, ReadsNameTypeAndVersionThroughATunnelToPort62078) {
    FakeUSBMuxd daemon;
    // The "Other" entry shows that keys the query does not use are ignored.
    daemon.setConnectHandler(lockdownAnswering(
        daemon, deviceValues(stringEntry("DeviceName", "Ola's iPhone") + stringEntry("ProductType", "iPhone16,2") +
                             stringEntry("ProductVersion", "17.5") + stringEntry("Other", "x"))));
    EXPECT_EQ(USBMuxdLockdownQuery::query(9), (DeviceInfo{"Ola's iPhone", "iPhone16,2", "17.5"}));
    const auto connects = daemon.connects();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].deviceID, 9);
    // Connect carries the port in network byte order: 62078 is 0xF27E, and with its two bytes
    // swapped it is 0x7EF2, or 32498.
    EXPECT_EQ(connects[0].portNumber, 32498);
}

TEST(USBMuxdLockdownQueryTest, MissingValuesTakeTheirDefaults) {
    FakeUSBMuxd daemon;
    // ProductVersion is present but an integer, so it reads as missing and the version stays
    // empty. DeviceName is absent, and the name comes back as "iPad".
    daemon.setConnectHandler(lockdownAnswering(daemon, deviceValues(stringEntry("ProductType", "iPad13,10") +
                                                                    integerEntry("ProductVersion", 17))));
    EXPECT_EQ(USBMuxdLockdownQuery::query(1), (DeviceInfo{"iPad", "iPad13,10", ""}));
}

TEST(USBMuxdLockdownQueryTest, BadRepliesGiveNothing) {
    // A big-endian length with no body after it. The handler ends its sending right afterwards, so
    // a query that waits for the body meets end-of-stream instead of its time-out.
    const auto lengthOnly = [](std::uint32_t length) {
        return ByteVector{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                          static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    };
    const struct {
        const char* what;
        ByteVector reply;
    } cases[] = {
        {"length 0", lengthOnly(0)},
        {"length 0x100000", lengthOnly(0x100000)},
        {"length 4 GiB", lengthOnly(0xFFFFFFFF)},
        {"cut short", lengthOnly(100)},
        {"two length bytes", ByteVector{0, 0}},
        {"no Value", lockdownFrame(plistDict(stringEntry("DeviceName", "x")))},
        {"Value not a dictionary", lockdownFrame(plistDict(stringEntry("Value", "x")))},
        {"empty dictionary", lockdownFrame(plistDict(""))},
        {"not a property list", lockdownFrame("garbage")},
        {"nested too deeply", lockdownFrame(plistDict(nestedEntry(5000)))},
        {"binary", lockdownFrame("bplist00\xD0\x08\x00\x00\x00\x00\x00\x00\x01\x01\x00")},
    };
    for (const auto& c : cases) {
        // A new daemon for each case: destroying the last one joins its handler threads, so no
        // connection carries over.
        FakeUSBMuxd daemon;
        daemon.setConnectHandler(lockdownAnswering(daemon, c.reply));
        EXPECT_EQ(USBMuxdLockdownQuery::query(1), std::nullopt) << c.what;
    }
}

TEST(USBMuxdLockdownQueryTest, RefusedConnectGivesNothingAndClosesTheSocket) {
    // Held in an optional so that the test can destroy the daemon before it reads `closed`. The
    // handler writes that plain bool on another thread, and only the join in the destructor orders
    // the write before the read.
    std::optional<FakeUSBMuxd> daemon(std::in_place);
    bool closed = false;
    daemon->setConnectHandler([&closed](const std::shared_ptr<Peer>& peer, const ConnectRequest&) {
        peer->send(usbmuxdMessage(plistDict(stringEntry("MessageType", "Result") + integerEntry("Number", 2))));
        closed = peer->waitForClose();
    });
    EXPECT_EQ(USBMuxdLockdownQuery::query(42), std::nullopt);
    daemon.reset();  // joins the handler, which saw the close
    EXPECT_TRUE(closed);
}

TEST(USBMuxdLockdownQueryTest, AServiceThatNeverAnswersEndsAtTheTimeOut) {
    FakeUSBMuxd daemon;
    // The Connect succeeds and then nothing follows, so only the query's own time-out can end it,
    // and the test lasts that long. The handler stays blocked until the daemon's destructor
    // releases it.
    daemon.setConnectHandler([&daemon](const std::shared_ptr<Peer>& peer, const ConnectRequest&) {
        peer->send(usbmuxdMessage(plistDict(stringEntry("MessageType", "Result") + integerEntry("Number", 0))));
        daemon.holdUntilReleased();  // reads the request, never answers
    });
    EXPECT_EQ(USBMuxdLockdownQuery::query(1), std::nullopt);
}

TEST(USBMuxdLockdownQueryTest, NoDaemonGivesNothing) {
    // The constructor sets the environment variable and the destructor does not clear it, which
    // leaves the query an address where nobody listens.
    std::optional<FakeUSBMuxd> daemon(std::in_place);
    daemon.reset();  // USBMUXD_SOCKET_ADDRESS still names the removed socket
    EXPECT_EQ(USBMuxdLockdownQuery::query(1), std::nullopt);
}

TEST(AppleDeviceModelMapperTest, NamesAndSizesFromTheTablesAndTheirFallbacks) {
    using Size = AppleDeviceModelMapper::NativeSize;
    // Known types come from the tables. An unknown iPhone or iPad gets its family name with the
    // type in brackets and a family size, so "iPad99,1" gives "iPad (iPad99,1)" at 2388 by 1668.
    // Other strings come back unchanged without a size; "ipad8,1" is among them because the match
    // is case-sensitive. The longer side comes first in each size.
    const struct {
        std::string productType;
        std::string name;
        std::optional<Size> size;
    } cases[] = {
        {"iPhone16,2", "iPhone 15 Pro Max", Size{2796, 1290}},
        {"iPhone14,6", "iPhone SE (3rd gen)", Size{1334, 750}},
        {"iPad13,10", "iPad Pro 12.9\" (5th gen)", Size{2732, 2048}},
        {"iPad16,5", "iPad Pro 13\" (M4)", Size{2752, 2064}},
        {"iPad99,1", "iPad (iPad99,1)", Size{2388, 1668}},
        {"iPhone99,1", "iPhone (iPhone99,1)", Size{2556, 1179}},
        {"Model1,1", "Model1,1", std::nullopt},
        {"ipad8,1", "ipad8,1", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppleDeviceModelMapper::mapProductType(c.productType), c.name) << c.productType;
        EXPECT_EQ(AppleDeviceModelMapper::nativeResolution(c.productType), c.size) << c.productType;
    }
}

}  // namespace
}  // namespace ulvano
