#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "Core/Transport/Buffer/DroppingFrameQueue.h"
#include "Shared/CommonTypes/VideoCodecFormat.h"

namespace ulvano {

// A link's frame queue that never lets an undecodable picture out.
//
// An H.264 or HEVC delta frame only decodes on top of the picture before it: once one video
// frame is lost, every later delta shows corruption until the next key frame. So after a loss
// on a link (the queue dropped a frame because it was full, a frame was discarded while not
// connected, or a write failed), and before the first frame a link sends, delta frames are
// discarded until the next key frame. JPEG pictures (codec byte 1) stand alone and always
// count as key frames; a switch of codec starts the new stream with a key frame.
//
// Wraps a DroppingFrameQueue (capacity, oldest dropped first) and takes one lock of its own
// around every queue call, so the decision and the queue change are one step: a consumer that
// pops cannot race a producer's drop.
//
// Rules, in the order in which the frames would reach the device:
// - push: while waiting for a key frame, a delta is discarded and a key frame ends the wait.
//   When the queue is full the oldest frame is dropped; if it was video, the deltas queued
//   behind it up to the next key frame are discarded with it, and when no key frame is left
//   in the queue the wait starts again (the pushed frame then has to be a key frame).
// - pop: the oldest waiting frame; whatever is queued is always decodable.
// - markLost: a frame this link was given never reached the device. It may be the frame just
//   popped (a failed write, reported before the next pop) or one discarded on arrival (not
//   connected): the deltas at the head of the queue are discarded up to the next key frame,
//   and the wait starts again.
// - markMissed: frames of the stream were never given to this link (its device watches another
//   source): as markLost, and the device has nothing left to build on.
//
// Waiting is not asking. A queue that starts afresh (a new start, or frames missed) has given
// its device nothing decodable, and asks for a key frame (asksForKeyFrame) until one is queued.
// After a loss the device keeps the picture it has and the queue only waits: the next regular
// key frame is at most a second away, while a forced one would reach every device of the stream.
class KeyFrameGatedQueue final {
public:
    using QueueItem = DroppingFrameQueue::QueueItem;

    static constexpr std::uint8_t jpegCodecType = wireType(VideoCodecFormat::jpeg);

    // Starts waiting for a key frame. Throws std::invalid_argument when maxCapacity is below 1.
    explicit KeyFrameGatedQueue(std::int64_t maxCapacity);

    KeyFrameGatedQueue(const KeyFrameGatedQueue&) = delete;
    KeyFrameGatedQueue& operator=(const KeyFrameGatedQueue&) = delete;

    // True when `item` was queued, false when it was discarded as an undecodable delta.
    bool push(QueueItem item);
    // The oldest waiting frame; nothing when empty.
    std::optional<QueueItem> pop();
    // A video frame given to this link was lost.
    void markLost();
    // Video frames of the stream were not given to this link.
    void markMissed();
    // For a fresh start: removes every frame and waits for a key frame.
    void reset();
    // Removes every frame; removing a video frame is a loss, so the wait starts again.
    void clear();
    // The number of waiting frames at the moment of the call.
    std::int64_t count() const;
    // True while deltas are being discarded: the next useful frame is a key frame.
    bool wantsKeyFrame() const;
    // True from a fresh start or missed frames until a key frame is queued: the device has
    // nothing decodable, so a key frame now is worth asking the encoder for.
    bool asksForKeyFrame() const;

    // A JPEG picture or a frame flagged as key frame.
    static bool isKeyFrame(const QueueItem& item) noexcept {
        return item.isKeyFrame || item.codecType == jpegCodecType;
    }
    static bool isVideo(const QueueItem& item) noexcept { return item.codecType != jpegCodecType; }

private:
    // Discards the deltas at the head up to the first key frame; true when a key frame is left.
    bool discardLeadingDeltasLocked();

    mutable std::mutex mutex_;
    DroppingFrameQueue queue_;
    bool waitingForKeyFrame_ = true;
    // Only while waiting: nothing decodable went out since the fresh start or the missed frames.
    bool startingAfresh_ = true;
};

}  // namespace ulvano
