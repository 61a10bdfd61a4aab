/*
 * Runs ADBTunnelConnection against a scripted adb tool and loopback sockets that play the phone.
 * The script prints the port of a listening peer as the forwarded port, so the link's connect
 * lands on a socket the test holds. The tests then compare the adb command lines, the bytes on
 * that socket and the events the delegate got. Where a test builds a Tunnel, the manager is
 * declared before it, so the Tunnel's destructor stops the link while the manager still exists.
 */
#include "Core/Transport/ADB/ADBTunnelConnection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "Core/Transport/FakeAdb.h"
#include "Core/Transport/TcpTestSupport.h"

namespace ulvano {
namespace {

using testing::FakeAdb;
using testing::RecordingDelegate;
using testing::TcpLoopbackPeer;
using Calls = std::vector<std::vector<std::string>>;
using Kind = RecordingDelegate::Event::Kind;

// An adb that answers `forward tcp:0 ...` with the next port listed in the file "ports" and
// accepts every other command.
std::string forwardingAdb(const std::vector<std::uint16_t>& ports) {
    // The list is pasted into a single-quoted printf format, so the line break must reach the
    // shell as a backslash and an n, which printf then expands to one port per line.
    std::string list;
    for (auto port : ports) list += std::to_string(port) + "\\n";
    return "if [ \"$3 $4\" = 'forward tcp:0' ]; then\n"
           "  n=$(cat \"$dir/n\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$dir/n\"\n"
           "  printf '" + list + "' | sed -n \"${n}p\"\n"
           "fi\n";
}

// Ties a link to its delegate and stops the link on leaving scope, also when an ASSERT ends the
// test early. Tests that stop the link themselves get a second stop() here, so stop() has to bear
// being repeated.
struct Tunnel {
    std::shared_ptr<ADBTunnelConnection> link;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

    // 8282 is the port on the phone's side and shows up as tcp:8282 in the forward command. The
    // body runs after both members are built, so the delegate is in place before start() can
    // report anything.
    Tunnel(std::string deviceID, ADBProcessManager& adb) : link(ADBTunnelConnection::create(std::move(deviceID), 8282, adb)) {
        link->setDelegate(delegate);
    }
    ~Tunnel() { link->stop(); }

    // Gives nullopt for a start that succeeded and the Error for one that failed.
    std::optional<Error> start() { return testing::failureOf(link->start()); }
};

TEST(ADBTunnelConnection, ForwardsALocalPortOfItsOwnAndRelaysEverything) {
    // The peer has to exist before the script is built, because its port number is written into
    // the script's text.
    TcpLoopbackPeer phone;
    FakeAdb tool(forwardingAdb({phone.port()}));
    ADBProcessManager adb({tool.path()});
    Tunnel tunnel("adb_SER01", adb);

    tunnel.link->sendFrame(makeBytes(std::vector<std::uint8_t>{1}), 1, 8, 8);  // nothing to carry it yet
    EXPECT_FALSE(tunnel.link->isConnected());
    ASSERT_EQ(tunnel.start(), std::nullopt);
    EXPECT_TRUE(tunnel.link->isConnected());
    EXPECT_EQ(tunnel.link->localPort(), phone.port());
    // The device ID loses its adb_ prefix on the way to the command line: adb_SER01 becomes -s
    // SER01.
    EXPECT_EQ(tool.calls(), (Calls{{"-s", "SER01", "forward", "tcp:0", "tcp:8282"}}));

    auto socket = phone.accept();
    TcpLoopbackPeer::write(socket, TcpLoopbackPeer::touchPacket(1, 0.5f, 0.75f));
    ASSERT_TRUE(tunnel.delegate->waitForTouches(1));
    tunnel.link->sendFrame(makeBytes(std::vector<std::uint8_t>{4, 5, 6}), 7, 8, 8);
    // The first packet on the socket carries timestamp 7, so the frame with timestamp 1 sent
    // before start() was dropped and not queued.
    const auto packet = TcpLoopbackPeer::readFramePacket(socket);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->timestamp, 7u);
    EXPECT_EQ(packet->payload, (std::vector<std::uint8_t>{4, 5, 6}));

    tunnel.link->stop();
    EXPECT_FALSE(tunnel.link->isConnected());
    EXPECT_EQ(tunnel.link->localPort(), 0);
    // The port reads 0 as soon as stop() returns, but the removal command runs on its own and has
    // to be waited for.
    const auto calls = tool.waitForCalls(2);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-s", "SER01", "forward", "--remove",
                                                   "tcp:" + std::to_string(phone.port())}));
    ASSERT_TRUE(tunnel.delegate->waitForStates(2));

    const auto events = tunnel.delegate->events();
    // Two states and one touch. The wait for the second state comes first, so the list is complete
    // when it is read.
    ASSERT_EQ(events.size(), 3u);
    for (const auto& event : events) EXPECT_EQ(event.from, tunnel.link.get());
    EXPECT_EQ(events[0].state, DeviceConnectionState::streaming);
    EXPECT_EQ(events[1].kind, Kind::touch);
    EXPECT_EQ(events[1].touch.deviceID, "adb_SER01");
    EXPECT_EQ(events[2].state, DeviceConnectionState::offline);
}

TEST(ADBTunnelConnection, TheForwardGoesWhenThePhoneClosesTheLink) {
    TcpLoopbackPeer phone;
    FakeAdb tool(forwardingAdb({phone.port()}));
    ADBProcessManager adb({tool.path()});
    Tunnel tunnel("adb_SER01", adb);
    ASSERT_EQ(tunnel.start(), std::nullopt);
    auto socket = phone.accept();
    socket.close();
    // The first state is the streaming of start(), the second the offline that follows the
    // hang-up.
    ASSERT_TRUE(tunnel.delegate->waitForStates(2));
    std::vector<DeviceConnectionState> states;
    for (const auto& event : tunnel.delegate->events())
        if (event.kind == Kind::state) states.push_back(event.state);
    EXPECT_EQ(states, (std::vector{DeviceConnectionState::streaming, DeviceConnectionState::offline}));
    // Removed now, without a stop() or the next start().
    const auto calls = tool.waitForCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-s", "SER01", "forward", "--remove",
                                                   "tcp:" + std::to_string(phone.port())}));
    EXPECT_EQ(tunnel.link->localPort(), 0);  // a stop() has none left to remove
}

TEST(ADBTunnelConnection, TwoPhonesNeverShareALocalPort) {
    TcpLoopbackPeer first, second;
    FakeAdb tool(forwardingAdb({first.port(), second.port()}));
    ADBProcessManager adb({tool.path()});
    Tunnel one("adb_SER01", adb), two("adb_SER02", adb);
    // Both links use the same script and its one counter, so the order of the starts decides the
    // ports: the first start gets first.port(), the next second.port().
    ASSERT_EQ(one.start(), std::nullopt);
    ASSERT_EQ(two.start(), std::nullopt);
    EXPECT_NE(one.link->localPort(), two.link->localPort());
    auto firstSocket = first.accept();
    auto secondSocket = second.accept();
    // The timestamps 1 and 2 tell the links apart; if the sockets were crossed, the two reads
    // below would see them swapped.
    one.link->sendFrame(makeBytes(std::vector<std::uint8_t>{1}), 1, 8, 8);
    two.link->sendFrame(makeBytes(std::vector<std::uint8_t>{2}), 2, 8, 8);
    EXPECT_EQ(TcpLoopbackPeer::readFramePacket(firstSocket)->timestamp, 1u);
    EXPECT_EQ(TcpLoopbackPeer::readFramePacket(secondSocket)->timestamp, 2u);
    // Stopped before the phones hang up: a hang-up would remove the forward from the link's own
    // thread, through the manager this test is about to destroy.
    one.link->stop();
    two.link->stop();
}

TEST(ADBTunnelConnection, FailsWithTheManagersErrorWhenTheForwardFails) {
    FakeAdb tool("echo \"adb: error: device 'SER09' not found\" >&2; exit 1");
    ADBProcessManager adb({tool.path()});
    ADBProcessManager none({"/nonexistent/adb"});
    struct Case {
        const char* name;
        ADBProcessManager& adb;
        Error error;
    };
    // With a missing tool the code is -1 and the text is the manager's own. With a tool that
    // fails, the code is the script's exit status 1 and the text its stderr line without the line
    // break.
    const Case cases[] = {
        {"no tool", none,
         Error("ADBProcessManager", -1, "ADB executable not found. Please install Android Platform Tools.")},
        {"device gone", adb, Error("ADBProcessManager", 1, "adb: error: device 'SER09' not found")},
    };
    for (const auto& c : cases) {
        Tunnel tunnel("adb_SER09", c.adb);
        EXPECT_EQ(tunnel.start(), c.error) << c.name;
        EXPECT_FALSE(tunnel.link->isConnected());
        // The failed forward is told through start() alone. The delegate hears nothing, unlike the
        // refusal test further down, where the connect itself fails.
        EXPECT_TRUE(tunnel.delegate->events().empty());
    }
}

TEST(ADBTunnelConnection, FailsWhenAdbNamesNoPort) {
    // This script exits with 0, so the manager sees success. The error comes from the connection,
    // which finds no port line in the output, and so carries its own domain.
    FakeAdb tool("echo 'not a port'");
    ADBProcessManager adb({tool.path()});
    Tunnel tunnel("adb_SER01", adb);
    EXPECT_EQ(tunnel.start(), Error("ADBTunnelConnection", -1, "adb did not report the local port of the forward."));
}

TEST(ADBTunnelConnection, NothingListeningOnThePhoneIsARefusalAndTheForwardGoes) {
    TcpLoopbackPeer forwardEnd;  // adb's end: accepts, finds nothing on the phone, closes
    // The accept needs a thread of its own because start() on the test's thread is what connects
    // to it. The check on start() is an EXPECT, so the join below is reached even when it fails;
    // destroying a thread that is still joinable ends the program.
    std::thread adbServer([&] { forwardEnd.accept().close(); });
    FakeAdb tool(forwardingAdb({forwardEnd.port()}));
    ADBProcessManager adb({tool.path()});
    Tunnel tunnel("adb_SER01", adb);
    EXPECT_EQ(tunnel.start(), Error("POSIX", ECONNREFUSED, "Connection refused"));
    adbServer.join();
    EXPECT_FALSE(tunnel.link->isConnected());
    EXPECT_EQ(tunnel.link->localPort(), 0);
    // No streaming state comes first: the early close is noticed before the link counts as
    // connected.
    EXPECT_EQ(tunnel.delegate->states(), std::vector{DeviceConnectionState::offline});
    EXPECT_EQ(tunnel.delegate->errors(), std::vector{Error::posix(ECONNREFUSED)});
    // The forward it made is removed at once, not left for a stop() nobody may call.
    const auto calls = tool.waitForCalls(2);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-s", "SER01", "forward", "--remove",
                                                   "tcp:" + std::to_string(forwardEnd.port())}));
}

// adb starts its server on first use and says so before it prints the forward's port.
TEST(ADBTunnelConnection, FindsThePortAfterAdbStartedItsServer) {
    TcpLoopbackPeer phone;
    // The first line ends in a number that could pass for a port, 5037, so the port must come from
    // the third line.
    FakeAdb tool("printf '* daemon not running; starting now at tcp:5037\\n* daemon started successfully\\n" +
                 std::to_string(phone.port()) + "\\n'");
    ADBProcessManager adb({tool.path()});
    Tunnel tunnel("adb_SER01", adb);
    ASSERT_EQ(tunnel.start(), std::nullopt);
    EXPECT_EQ(tunnel.link->localPort(), phone.port());
    auto socket = phone.accept();
    EXPECT_TRUE(tunnel.link->isConnected());
    // Stopped before the phone hangs up: a hang-up would remove the forward from the link's own
    // thread, through the manager this test is about to destroy.
    tunnel.link->stop();
}

TEST(ADBTunnelConnection, ThePortIsALineOfItsOwn) {
    // A port counts only if a line holds nothing else but blanks or a carriage return around it,
    // and lies from 1 to 65535. The last line may lack its line break, as 8282 shows. So 0, 65536
    // and 123456 fail on range, tcp:5037 and 41234x on the extra characters.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"41234\n", 41234},
        {"  41234 \r\n", 41234},
        {"* daemon not running; starting now at tcp:5037\n* daemon started successfully\n41234\n", 41234},
        {"* daemon not running; starting now at tcp:5037\r\n* daemon started successfully\r\n8282", 8282},
        {"* daemon started successfully\n", std::nullopt},
        {"", std::nullopt},
        {"0\n", std::nullopt},
        {"65536\n", std::nullopt},
        {"123456\n", std::nullopt},
        {"tcp:5037\n", std::nullopt},
        {"41234x\n", std::nullopt},
    };
    for (const auto& [output, port] : cases) EXPECT_EQ(ADBTunnelConnection::parseForwardedPort(output), port) << output;
}

TEST(ADBTunnelConnection, ARestartForwardsAgainAndHearsOnlyTheNewLink) {
    TcpLoopbackPeer first, second;
    FakeAdb tool(forwardingAdb({first.port(), second.port()}));
    ADBProcessManager adb({tool.path()});
    Tunnel tunnel("adb_SER01", adb);
    ASSERT_EQ(tunnel.start(), std::nullopt);
    auto firstSocket = first.accept();
    tunnel.link->stop();
    ASSERT_EQ(tunnel.start(), std::nullopt);
    EXPECT_EQ(tunnel.link->localPort(), second.port());
    auto secondSocket = second.accept();
    // The first link's touch and closing come too late to be heard.
    TcpLoopbackPeer::write(firstSocket, TcpLoopbackPeer::touchPacket(2, 0.5f, 0.5f));
    firstSocket.close();
    // Touch byte 3 arrives as up, while the old socket sent byte 2, so the type checked below
    // tells which link was heard.
    TcpLoopbackPeer::write(secondSocket, TcpLoopbackPeer::touchPacket(3, 0.5f, 0.5f));
    ASSERT_TRUE(tunnel.delegate->waitForTouches(1));
    const auto events = tunnel.delegate->events();
    ASSERT_GE(events.size(), 2u);
    // Streaming must stand directly before the touch. A late touch or offline from the first link
    // would sit between them.
    EXPECT_EQ(events[events.size() - 2].state, DeviceConnectionState::streaming);
    EXPECT_EQ(events.back().touch.type, TouchEventType::up);
    EXPECT_TRUE(tunnel.delegate->errors().empty());

    const auto calls = tool.waitForCalls(3);
    // Call 0 must be the first forward. The removal of the first port may take place 1 or 2, with
    // the second forward in the other.
    Calls sorted(calls.begin(), calls.begin() + 3);
    EXPECT_EQ(sorted[0], (std::vector<std::string>{"-s", "SER01", "forward", "tcp:0", "tcp:8282"}));
    // The removal runs on its own, so it may finish after the second forward.
    const std::vector<std::string> removal{"-s", "SER01", "forward", "--remove", "tcp:" + std::to_string(first.port())};
    EXPECT_TRUE(sorted[1] == removal || sorted[2] == removal);
    // Stopped before the phone hangs up: a hang-up would remove the forward from the link's own
    // thread, through the manager this test is about to destroy.
    tunnel.link->stop();
}

}  // namespace
}  // namespace ulvano
