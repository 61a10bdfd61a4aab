/*
 * Supplies the do-nothing defaults for a delegate's optional reports, the mutex-guarded access to
 * the weakly held receiver and the JPEG shorthand.
 */
#include "Core/Transport/Protocols/FrameTransporter.h"

#include <utility>

namespace ulvano {

void FrameTransporterDelegate::didReceiveControlCommand(FrameTransporter&, std::uint8_t, std::uint8_t) {}

void FrameTransporterDelegate::didReceiveCapabilities(FrameTransporter&, Bytes) {}

std::shared_ptr<FrameTransporterDelegate> FrameTransporter::delegate() const {
    std::lock_guard lock(delegateMutex_);
    // Locking the weak pointer gives the caller shared ownership, so the receiver stays alive
    // during a report; null once it has gone.
    return delegate_.lock();
}

void FrameTransporter::setDelegate(std::weak_ptr<FrameTransporterDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

void FrameTransporter::sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height) {
    sendFrame(std::move(data), timestampNs, width, height, 1, true);
}

}  // namespace ulvano
