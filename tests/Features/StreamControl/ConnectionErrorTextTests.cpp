/*
 * Checks which message the user sees when a connection fails, and which error counts as a
 * cancellation. The choice rests on the device's platform together with the error's domain and
 * code; the error's wording has no say. Known combinations give a hint specific to the platform,
 * and the rest fall back to a general sentence that ends with the error's own description.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "Core/Transport/AOA/AOAUSBTransporter.h"
#include "Core/Transport/DeviceHubManager.h"
#include "Core/Transport/Network/TCPSocketTransporter.h"
#include "Core/Transport/USBMuxd/USBMuxdTransporter.h"
#include "Features/StreamControl/ViewModels/ConnectionErrorText.h"

namespace ulvano {
namespace {

// The name carries printf directives on purpose: they must come out unchanged, which fails if the
// name is ever used as part of a format string.
ConnectedDeviceItem device(DevicePlatform platform) {
    return ConnectedDeviceItem("id", "Pixel %s%n", "", platform, DeviceConnectionState::online, true, std::nullopt, 0,
                               60, "");
}

TEST(ConnectionErrorTextTest, TextByPlatformDomainAndCode) {
    const std::string adbText = "无法连接至 Android 设备 (Pixel %s%n): 端口 8282 拒绝连接。请确认设备端已打开 Yoxel Verdo 应用。";
    const std::string aoaText =
        "无法连接至 AOA 设备 (Pixel %s%n): 无法声明 USB Bulk 接口，请重新插拔 USB 或在手机上允许 USB 配件弹窗。";
    const std::string iosText = "无法连接至 iOS 设备 (Pixel %s%n): 请确认已在 iPad/iPhone 上启动 Yoxel Verdo 客户端应用。";
    // The fallback text, built from the error itself, so each case expects the description of its
    // own error.
    const auto general = [](const Error& error) { return "连接 Pixel %s%n 失败: " + error.localizedDescription(); };

    const Error refused = Error::posix(ECONNREFUSED);
    const Error reset = Error::posix(ECONNRESET);
    const Error timedOut = Error::posix(ETIMEDOUT);
    const Error aoaOpen(AOAUSBTransporter::errorDomain, AOAUSBTransporter::openFailedCode,
                        "Failed to open AOA Accessory USB Bulk Interface.");
    // Two codes of one domain, -7 and -3, lead to the iOS hint. Code -2 below means the daemon
    // itself was not reached, so starting the app on the device would not help and the general
    // text is expected.
    const Error rejected(USBMuxdTransporter::errorDomain, -7, "usbmuxd Connect rejected. Please ensure Ulvano is open on iOS.");
    const Error handshake(USBMuxdTransporter::errorDomain, -3, "Failed to send Connect handshake");
    const Error noDaemon(USBMuxdTransporter::errorDomain, -2, "无法连接到 usbmuxd (errno: 2, No such file or directory)。");
    // Texts that merely contain the old keywords decide nothing.
    const Error mentions61("ADBProcessManager", 1, "error: device 'R5861' not found; Connection refused by policy");
    const Error mentionsOpen("AOAUSBTransporter", 7, "Bulk Interface could not be opened");
    const Error notListed(std::string(DeviceHubManager::errorDomain), DeviceHubManager::deviceNotListedCode,
                          "目标设备未在连接列表中。");
    const Error peerClosed = TCPSocketTransporter::peerClosedError();

    struct Case {
        const char* label;
        DevicePlatform platform;
        // Refers to the errors declared above, which live until the end of the test.
        const Error& error;
        std::string expected;
    };
    // The same error reads differently by platform: ECONNREFUSED gives the port hint on android
    // and the app hint on iOS, but the general text on androidAOA and network. On iOS a reset
    // counts like a refusal, while on android a timeout gets the general text.
    const Case cases[] = {
        {"adb refused", DevicePlatform::android, refused, adbText},
        {"adb text with 61 and refused", DevicePlatform::android, mentions61, general(mentions61)},
        {"adb timed out", DevicePlatform::android, timedOut, general(timedOut)},
        {"adb not listed", DevicePlatform::android, notListed, general(notListed)},
        {"aoa open failed", DevicePlatform::androidAOA, aoaOpen, aoaText},
        {"aoa other code", DevicePlatform::androidAOA, mentionsOpen, general(mentionsOpen)},
        {"aoa refused", DevicePlatform::androidAOA, refused, general(refused)},
        {"ios rejected", DevicePlatform::iOS, rejected, iosText},
        {"ios handshake", DevicePlatform::iOS, handshake, iosText},
        {"ios refused", DevicePlatform::iOS, refused, iosText},
        {"ios reset", DevicePlatform::iOS, reset, iosText},
        {"ios no daemon", DevicePlatform::iOS, noDaemon, general(noDaemon)},
        {"network refused", DevicePlatform::network, refused, general(refused)},
        {"network closed", DevicePlatform::network, peerClosed, general(peerClosed)},
    };
    for (const auto& c : cases) {
        // Names the failing row, since all rows share one expectation.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(connectionErrorText(c.error, device(c.platform)), c.expected);
    }
    EXPECT_EQ(refused.localizedDescription(), "Connection refused");
}

// Domain and code must both match. The last error carries ECANCELED and a fitting text, but under
// a transporter's domain, so it is treated as an ordinary failure.
TEST(ConnectionErrorTextTest, OnlyTheCancellationErrorIsACancellation) {
    EXPECT_TRUE(isCancellation(Error::posix(ECANCELED)));
    EXPECT_FALSE(isCancellation(Error::posix(ECONNREFUSED)));
    EXPECT_FALSE(isCancellation(Error("TCPSocketTransporter", ECANCELED, "Operation canceled")));
}

}  // namespace
}  // namespace ulvano
