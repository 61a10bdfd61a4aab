/*
 * Each reported frame first settles any earlier request and may then start a new one, judged by
 * the time since the last; that time and the outstanding mark change together under one mutex.
 */
#include "Core/Pipeline/KeyFrameRequestGate.h"

#include <utility>

#include "Platform/Clock/Clock.h"

namespace ulvano {

namespace {

constexpr std::uint64_t nanoseconds(std::chrono::milliseconds duration) {
    return static_cast<std::uint64_t>(std::chrono::nanoseconds(duration).count());
}

}  // namespace

KeyFrameRequestGate::KeyFrameRequestGate(std::function<void()> requestKeyFrame, Clock now)
    : requestKeyFrame_(std::move(requestKeyFrame)), now_(now ? std::move(now) : Clock(&hostTimeNs)) {}

bool KeyFrameRequestGate::frameBroadcast(bool frameWasKeyFrame, bool keyFrameWanted) {
    {
        std::lock_guard lock(mutex_);
        if (frameWasKeyFrame) outstanding_ = false;
        if (!keyFrameWanted) return false;
        const std::uint64_t now = now_();
        if (lastRequestNs_) {
            // A clock that went backwards counts as no time passed.
            const std::uint64_t since = now > *lastRequestNs_ ? now - *lastRequestNs_ : 0;
            if (since < nanoseconds(minimumInterval)) return false;
            // With a request unanswered, 300 ms is still too early and 1000 ms is enough; once
            // answered, 250 ms is enough.
            if (outstanding_ && since < nanoseconds(giveUpAfter)) return false;
        }
        // Recorded before the lock is released, so another thread reporting at the same moment
        // sees this request.
        lastRequestNs_ = now;
        outstanding_ = true;
    }
    if (requestKeyFrame_) requestKeyFrame_();
    return true;
}

void KeyFrameRequestGate::reset() {
    std::lock_guard lock(mutex_);
    lastRequestNs_.reset();
    outstanding_ = false;
}

bool KeyFrameRequestGate::isRequestOutstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
}

}  // namespace ulvano
