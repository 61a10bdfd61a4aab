/*
 * The USB bus is simulated in memory, behind one mutex and one condition variable in a state block
 * that the host and its open handles share. A test adds devices and scripts reads and write
 * outcomes, while the code being tested lists and opens devices and runs transfers through the
 * handles. Blocked transfers and waitFor sleep on the same condition variable, so a state change
 * that either may wait for has to notify it. Queued reads and write outcomes belong to the bus,
 * not to a device or endpoint: whichever handle asks next takes the next one.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "Platform/Usb/UsbHost.h"

namespace ulvano::testing {

// A USB bus for tests: devices from a table, control replies from a script, bulk reads fed
// by the test, bulk writes recorded (and failed or blocked on request). Transfers wait like
// real ones: until data, cancellation or their time-out.
class FakeUsbHost final : public UsbHost {
public:
    // One control transfer as the handle received it. For an IN request `data` stays empty and
    // `length` is the size of the reply buffer; for an OUT request `length` equals the size of
    // `data`.
    struct ControlRequest {
        std::uint8_t busNumber = 0;
        std::uint8_t address = 0;
        std::uint8_t requestType = 0;
        std::uint8_t request = 0;
        std::uint16_t value = 0;
        std::uint16_t index = 0;
        std::vector<std::uint8_t> data;  // what an OUT request carried
        std::size_t length = 0;          // wLength
    };

    // Fills an IN reply into `reply` and says how it went; the default answers ok with nothing.
    using ControlScript = std::function<UsbTransfer(const ControlRequest&, std::span<std::uint8_t> reply)>;

    // A table entry, copied whole into each handle that opens it. The `control` function is copied
    // too, so state it captures by value is separate per handle, while state captured by reference
    // is shared.
    struct Device {
        UsbDeviceInfo info;
        std::vector<UsbInterfaceInfo> interfaces;
        ControlScript control;
        bool openFails = false;
        UsbStatus claimStatus = UsbStatus::ok;
    };

    // Recorded for a successful claim only; a later release adds to a counter and does not remove
    // the entry.
    struct Claim {
        std::uint8_t busNumber = 0;
        std::uint8_t address = 0;
        std::uint8_t interfaceNumber = 0;
    };

    void addDevice(Device device) {
        std::lock_guard lock(state_->mutex);
        state_->devices.push_back(std::move(device));
    }
    // Handles already open keep their own copy of the device and go on working; only listing and
    // opening see the empty table.
    void removeAllDevices() {
        std::lock_guard lock(state_->mutex);
        state_->devices.clear();
    }

    // Lists devices in the order they were added, including those whose open is set to fail.
    std::vector<UsbDeviceInfo> devices() override {
        std::lock_guard lock(state_->mutex);
        std::vector<UsbDeviceInfo> list;
        for (const auto& device : state_->devices) list.push_back(device.info);
        return list;
    }

    // Matches on bus number and address alone and takes the first entry that fits, so two devices
    // sharing both would hide the second. `status` may be null, and a null result means either a
    // refused open or no match.
    std::unique_ptr<UsbDeviceHandle> open(const UsbDeviceInfo& wanted, UsbStatus* status) override {
        std::lock_guard lock(state_->mutex);
        for (const auto& device : state_->devices) {
            if (device.info.busNumber != wanted.busNumber || device.info.address != wanted.address) continue;
            if (device.openFails) {
                if (status) *status = UsbStatus::access;
                return nullptr;
            }
            ++state_->opened;
            ++state_->liveHandles;
            // Kept so that a test can check on which thread the code being tested opens devices.
            state_->openThread = std::this_thread::get_id();
            if (status) *status = UsbStatus::ok;
            return std::make_unique<Handle>(state_, device);
        }
        if (status) *status = UsbStatus::noDevice;
        return nullptr;
    }

    // --- the script ---

    // One bulk read result: bytes that arrived, or a failure.
    void pushRead(std::vector<std::uint8_t> bytes) { pushReadResult({UsbStatus::ok, std::move(bytes)}); }
    // Takes its place in the same queue as arriving bytes, so a failure pushed after two
    // successful reads is seen by the third.
    void pushReadFailure(UsbStatus status) { pushReadResult({status, {}}); }
    // The next `count` writes fail with `status` (after those already scripted).
    void failWrites(int count, UsbStatus status) {
        // Example: after failWrites(2, s) with s not ok, three writes give two failures and one
        // success, leaving writeAttempts() at 3 and writes() with one entry.
        std::lock_guard lock(state_->mutex);
        for (int i = 0; i < count; ++i) state_->writeOutcomes.push_back(status);
    }
    // While set, writes wait until cancelled or timed out.
    void blockWrites(bool block) {
        std::lock_guard lock(state_->mutex);
        state_->blockWrites = block;
        // Wakes the waiting writes, which check the flag again and carry on once it is false.
        state_->changed.notify_all();
    }

    // --- what happened ---

    std::vector<ControlRequest> controlRequests() const {
        std::lock_guard lock(state_->mutex);
        return state_->controlRequests;
    }
    // Successful writes, in the order they reached the endpoint.
    std::vector<std::vector<std::uint8_t>> writes() const {
        std::lock_guard lock(state_->mutex);
        return state_->writes;
    }
    // Counts a write as soon as it begins, so cancelled, timed-out and failed ones are included.
    int writeAttempts() const {
        std::lock_guard lock(state_->mutex);
        return state_->writeAttempts;
    }
    // The number of writes waiting at this moment, not a running total; a test can wait for it to
    // reach 1 before cancelling.
    int blockedWrites() const {
        std::lock_guard lock(state_->mutex);
        return state_->blockedWrites;
    }
    std::vector<Claim> claims() const {
        std::lock_guard lock(state_->mutex);
        return state_->claims;
    }
    int releases() const {
        std::lock_guard lock(state_->mutex);
        return state_->releases;
    }
    // The thread of the latest successful open.
    std::thread::id openThread() const {
        std::lock_guard lock(state_->mutex);
        return state_->openThread;
    }
    int liveHandles() const {
        std::lock_guard lock(state_->mutex);
        return state_->liveHandles;
    }
    // Reads waiting at this moment. A read that finds data ready raises and lowers the count
    // without giving up the lock, so it is not seen here.
    int readsInFlight() const {
        std::lock_guard lock(state_->mutex);
        return state_->readsInFlight;
    }

    // Waits until `condition` (called under the fake's lock) holds; false after a generous
    // bound, so a broken link fails the test instead of hanging it.
    bool waitFor(const std::function<bool(const FakeUsbHost&)>& condition) const {
        std::unique_lock lock(state_->mutex);
        // The condition reads the host through accessors such as writes(), which lock this same
        // non-recursive mutex. The lock is therefore given up around the call and taken again
        // before wait_for goes on; holding it would deadlock.
        return state_->changed.wait_for(lock, std::chrono::seconds(20), [&] {
            lock.unlock();
            const bool done = condition(*this);
            lock.lock();
            return done;
        });
    }
    bool waitForWrites(std::size_t count) const {
        return waitFor([count](const FakeUsbHost& host) { return host.writes().size() >= count; });
    }

private:
    struct ReadResult {
        UsbStatus status;
        std::vector<std::uint8_t> bytes;
    };

    // Held by shared pointer from the host and from each handle, so a handle that outlives the
    // host still has a valid mutex and queues.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<Device> devices;
        std::vector<ControlRequest> controlRequests;
        std::deque<ReadResult> reads;
        std::deque<UsbStatus> writeOutcomes;
        bool blockWrites = false;
        std::vector<std::vector<std::uint8_t>> writes;
        int writeAttempts = 0;
        int blockedWrites = 0;
        int readsInFlight = 0;
        std::vector<Claim> claims;
        int releases = 0;
        int opened = 0;
        int liveHandles = 0;
        std::thread::id openThread;
    };

    // One open device. Its cancellation flag is its own, but everything it records or consumes
    // lives in the shared state.
    class Handle final : public UsbDeviceHandle {
    public:
        Handle(std::shared_ptr<State> state, Device device) : state_(std::move(state)), device_(std::move(device)) {}
        ~Handle() override {
            // The guard is a local, so it unlocks before the state_ member is destroyed, even when
            // this handle is the last owner of the state.
            std::lock_guard lock(state_->mutex);
            --state_->liveHandles;
            state_->changed.notify_all();
        }

        UsbTransfer controlTransfer(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                    std::uint16_t index, std::span<std::uint8_t> data,
                                    std::chrono::milliseconds) override {
            ControlRequest recorded{device_.info.busNumber, device_.info.address, requestType, request, value, index,
                                    {}, data.size()};
            // The top bit of the request type gives the direction: set means device to host, so
            // only a request with it clear carries bytes worth recording.
            if (!(requestType & 0x80)) recorded.data.assign(data.begin(), data.end());
            {
                std::lock_guard lock(state_->mutex);
                state_->controlRequests.push_back(recorded);
                state_->changed.notify_all();
            }
            // Runs after the lock is released, so a script may call the host's own methods or take
            // its time without stalling other transfers. The request is already recorded by then.
            if (device_.control) return device_.control(recorded, data);
            // Without a script, an IN request returns no bytes and an OUT request reports its
            // whole length as sent.
            return UsbTransfer{UsbStatus::ok, (requestType & 0x80) ? 0 : data.size(), 0};
        }

        std::vector<UsbInterfaceInfo> interfaces() override { return device_.interfaces; }

        UsbStatus claimInterface(std::uint8_t number) override {
            // A refused claim returns before anything is recorded.
            if (device_.claimStatus != UsbStatus::ok) return device_.claimStatus;
            std::lock_guard lock(state_->mutex);
            state_->claims.push_back({device_.info.busNumber, device_.info.address, number});
            state_->changed.notify_all();
            return UsbStatus::ok;
        }

        void releaseInterface(std::uint8_t) override {
            std::lock_guard lock(state_->mutex);
            ++state_->releases;
            state_->changed.notify_all();
        }

        UsbTransfer bulkRead(std::uint8_t, std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
            std::unique_lock lock(state_->mutex);
            ++state_->readsInFlight;
            state_->changed.notify_all();
            // Wakes for data, for cancellation or at the time-out. Another handle's notification
            // only causes the predicate to be checked again.
            const bool woken = state_->changed.wait_for(lock, timeout, [&] { return cancelled_ || !state_->reads.empty(); });
            --state_->readsInFlight;
            state_->changed.notify_all();
            // Cancellation is tested before data, so a cancelled read leaves the queue untouched
            // for another handle.
            if (cancelled_) return {UsbStatus::cancelled, 0, -10};
            if (!woken) return {UsbStatus::timeout, 0, -7};
            ReadResult next = std::move(state_->reads.front());
            state_->reads.pop_front();
            if (next.status != UsbStatus::ok) return {next.status, 0, usbStatusCode(next.status)};
            // One queued result answers one read: with 5 bytes queued and a buffer of 3, the read
            // returns 3 and the other 2 go with the discarded entry.
            const std::size_t length = std::min(buffer.size(), next.bytes.size());
            std::copy_n(next.bytes.begin(), length, buffer.begin());
            return {UsbStatus::ok, length, 0};
        }

        UsbTransfer bulkWrite(std::uint8_t, std::span<const std::uint8_t> data,
                              std::chrono::milliseconds timeout) override {
            std::unique_lock lock(state_->mutex);
            ++state_->writeAttempts;
            state_->changed.notify_all();
            // Cancelling lasts for the life of the handle, so a write begun afterwards fails at
            // once, without waiting or using up a scripted outcome.
            if (cancelled_) return {UsbStatus::cancelled, 0, -10};
            if (state_->blockWrites) {
                ++state_->blockedWrites;
                state_->changed.notify_all();
                const bool woken =
                    state_->changed.wait_for(lock, timeout, [&] { return cancelled_ || !state_->blockWrites; });
                --state_->blockedWrites;
                state_->changed.notify_all();
                if (cancelled_) return {UsbStatus::cancelled, 0, -10};
                if (!woken) return {UsbStatus::timeout, 0, -7};
            }
            // Scripted outcomes are used only by writes that got past blocking; one that was
            // cancelled or timed out leaves the script as it was. An outcome of ok falls through
            // and is recorded as a success.
            if (!state_->writeOutcomes.empty()) {
                const UsbStatus outcome = state_->writeOutcomes.front();
                state_->writeOutcomes.pop_front();
                if (outcome != UsbStatus::ok) return {outcome, 0, usbStatusCode(outcome)};
            }
            state_->writes.emplace_back(data.begin(), data.end());
            state_->changed.notify_all();
            return {UsbStatus::ok, data.size(), 0};
        }

        void cancelTransfers() override {
            std::lock_guard lock(state_->mutex);
            // Never cleared, so later transfers on this handle are cancelled too. The notification
            // reaches waits on other handles as well, but they see their own flag still false and
            // sleep on.
            cancelled_ = true;
            state_->changed.notify_all();
        }

    private:
        std::shared_ptr<State> state_;
        Device device_;
        bool cancelled_ = false;  // guarded by state_->mutex
    };

    void pushReadResult(ReadResult result) {
        std::lock_guard lock(state_->mutex);
        state_->reads.push_back(std::move(result));
        state_->changed.notify_all();
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ulvano::testing
