/*
 * Chooses the message shown when connecting to a device fails. The device's platform decides which
 * errors are recognised; a match returns a hint on what the user can do, and everything else falls
 * through to one general sentence with the error's own description. Cancellation is told apart by
 * a separate test, which the text function does not apply itself.
 */
#include "Features/StreamControl/ViewModels/ConnectionErrorText.h"

#include <cerrno>
#include <string_view>

#include "Core/Transport/AOA/AOAUSBTransporter.h"
#include "Core/Transport/USBMuxd/USBMuxdTransporter.h"

namespace ulvano {
namespace {

constexpr std::string_view posixDomain = "POSIX";

// Domain and code must both match, since the same number can mean something else in another
// domain.
bool isPosix(const Error& error, int code) { return error.domain == posixDomain && error.code == code; }

// The socket said no: nothing listens on the port at the other end.
bool isRefused(const Error& error) { return isPosix(error, ECONNREFUSED); }

// usbmuxd would not open the tunnel, or the tunnel's connection broke off or was never answered.
bool isUsbmuxdConnectFailure(const Error& error) {
    // An error in this domain is settled here by its code alone; the socket errors below are
    // looked for only in the POSIX domain.
    if (error.domain == USBMuxdTransporter::errorDomain) return error.code == -7 || error.code == -3;
    return isRefused(error) || isPosix(error, ECONNRESET) || isPosix(error, ECONNABORTED) ||
           isPosix(error, ETIMEDOUT);
}

}  // namespace

std::string connectionErrorText(const Error& error, const ConnectedDeviceItem& device) {
    const std::string& name = device.name();
    switch (device.platform()) {
        case DevicePlatform::android:
            // Only a refusal gets the hint. A timeout on this platform ends in the general
            // sentence, while on iOS it counts as a connect failure.
            if (isRefused(error))
                return "无法连接至 Android 设备 (" + name + "): 端口 8282 拒绝连接。请确认设备端已打开 Yoxel Verdo 应用。";
            break;
        case DevicePlatform::androidAOA:
            if (error.domain == AOAUSBTransporter::errorDomain && error.code == AOAUSBTransporter::openFailedCode)
                return "无法连接至 AOA 设备 (" + name +
                       "): 无法声明 USB Bulk 接口，请重新插拔 USB 或在手机上允许 USB 配件弹窗。";
            break;
        case DevicePlatform::iOS:
            if (isUsbmuxdConnectFailure(error))
                return "无法连接至 iOS 设备 (" + name + "): 请确认已在 iPad/iPhone 上启动 Yoxel Verdo 客户端应用。";
            break;
        case DevicePlatform::network: break;
    }
    // Reached by each network device and by any error its platform's case did not recognise.
    return "连接 " + name + " 失败: " + error.localizedDescription();
}

// ECANCELED counts only in the POSIX domain.
bool isCancellation(const Error& error) { return isPosix(error, ECANCELED); }

}  // namespace ulvano
