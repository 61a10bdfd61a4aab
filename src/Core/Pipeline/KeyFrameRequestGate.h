#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace ulvano {

// Turns "a device link wants a key frame" into key-frame requests to one encoder, few enough
// that no link can flood every device with them.
//
// A link that joined the stream discards deltas until the next key frame; without a request
// that is the next periodic one, up to a second later. Which links count is the caller's
// choice (the device hub's keyFrameWanted counts no link that merely lost frames beside healthy
// ones). A forced key frame costs several deltas and reaches every device, so requests are
// limited besides: at most one per `minimumInterval`, whichever link asks, and none while an
// earlier one has not come out of the encoder yet (the pictures already in the encoder still
// come out as deltas, and the links keep wanting a key frame until the forced one arrives). A
// request that seems lost (no key frame of any kind for `giveUpAfter`) no longer holds the next
// one back.
//
// Use one gate per encoder. After handing each encoded frame to the links, report it:
//
//     hub->broadcastFrame(data, ts, w, h, codec, isKeyFrame, source);
//     gate.frameBroadcast(isKeyFrame || codec == 1, hub->keyFrameWanted(source));
//
// Safe to call from any thread; the request function is called outside the gate's lock on the
// thread that reported the frame.
class KeyFrameRequestGate final {
public:
    using Clock = std::function<std::uint64_t()>;  // monotonic nanoseconds

    static constexpr std::chrono::milliseconds minimumInterval{250};
    static constexpr std::chrono::milliseconds giveUpAfter{1000};

    // `requestKeyFrame` asks the encoder for a key frame (StreamPipelineCoordinator::requestKeyFrame);
    // `now` defaults to the host clock.
    explicit KeyFrameRequestGate(std::function<void()> requestKeyFrame, Clock now = {});

    KeyFrameRequestGate(const KeyFrameRequestGate&) = delete;
    KeyFrameRequestGate& operator=(const KeyFrameRequestGate&) = delete;

    // One frame was just handed to the links. `frameWasKeyFrame`: it decodes on its own (a key
    // frame, or any JPEG picture); `keyFrameWanted`: a key frame now would serve a link
    // (DeviceHubManager::keyFrameWanted). Returns true when this call asked the encoder for one.
    bool frameBroadcast(bool frameWasKeyFrame, bool keyFrameWanted);

    // Forgets the outstanding request and the interval (a new transmission starts).
    void reset();

    // True while a request has not been answered by a key frame.
    bool isRequestOutstanding() const;

private:
    const std::function<void()> requestKeyFrame_;
    const Clock now_;

    mutable std::mutex mutex_;
    std::optional<std::uint64_t> lastRequestNs_;
    bool outstanding_ = false;
};

}  // namespace ulvano
