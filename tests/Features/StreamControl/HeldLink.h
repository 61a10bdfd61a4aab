/*
 * Gives tests a link whose connection attempt they finish by hand. start() parks on a completion
 * that is also kept in pending_, and answer(), refuse() or stop() takes it out and settles it.
 * Counters record starts, stops and frames for later checks. All of this state is guarded by one
 * mutex, which is released before a completion is awaited or settled.
 */
#pragma once

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include "Core/Transport/Protocols/FrameTransporter.h"
#include "Platform/Dispatch/Completion.h"

namespace ulvano::testing {

// A link whose start stays open until the test answers it, as a phone that takes its time;
// stopping it meanwhile cancels the start (ECANCELED), as the real links do.
class HeldLink final : public FrameTransporter {
public:
    using FrameTransporter::sendFrame;

    explicit HeldLink(std::string deviceID) : deviceID_(std::move(deviceID)) {}

    const std::string& deviceID() const override { return deviceID_; }
    bool isConnected() const override {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    Task<void> start() override {
        // The local copy and the one stored in pending_ stand for the same completion, so settling
        // the stored one wakes the wait below.
        Completion<> pending;
        {
            std::lock_guard lock(mutex_);
            ++starts_;
            pending_ = pending;
        }
        // Awaited without the lock: stop() and answer() need the mutex to reach the completion, so
        // holding it here would block them.
        co_await pending;
        std::lock_guard lock(mutex_);
        connected_ = true;
    }
    void stop() override {
        std::optional<Completion<>> pending;
        {
            std::lock_guard lock(mutex_);
            ++stops_;
            connected_ = false;
            // Emptying pending_ under the lock gives the completion to exactly one caller, so a
            // later answer() finds nothing and returns false.
            pending = std::exchange(pending_, std::nullopt);
        }
        // Settled after the lock is released, because the resumed start may run at once and take
        // the same mutex.
        if (pending) pending->fail(Error::posix(ECANCELED));
    }
    void sendFrame(Bytes, std::uint64_t, std::int64_t, std::int64_t, std::uint8_t, bool) override {
        std::lock_guard lock(mutex_);
        // Counts frames whether or not the link is connected.
        ++frames_;
    }
    bool wantsKeyFrame() const override { return false; }
    void markFramesMissed() override {}

    bool isStarting() const {
        std::lock_guard lock(mutex_);
        return pending_.has_value();
    }
    // Lets the pending start succeed; false when none is pending.
    bool answer() {
        // Being settled is not the same as connected: connected_ is set by start() once it
        // resumes.
        auto pending = take();
        return pending && pending->succeed();
    }
    bool refuse(const Error& error) {
        auto pending = take();
        return pending && pending->fail(error);
    }
    int starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }
    int stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }
    int frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    std::optional<Completion<>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(pending_, std::nullopt);
    }

    const std::string deviceID_;
    // Mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::optional<Completion<>> pending_;
    bool connected_ = false;
    int starts_ = 0, stops_ = 0, frames_ = 0;
};

}  // namespace ulvano::testing
