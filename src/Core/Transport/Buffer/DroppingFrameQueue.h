#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "Platform/Base/Bytes.h"

namespace ulvano {

// The frames waiting between the pipeline and a link's send loop. It never blocks the
// producer: when full it drops the oldest frame, so the newest picture always goes out next
// and a slow link loses pictures instead of gaining latency. Every operation takes the lock
// for its whole length and calls nothing outside.
class DroppingFrameQueue final {
public:
    // One waiting encoded frame.
    struct QueueItem {
        Bytes data;                     // the encoded picture, the frame packet's payload
        std::uint64_t timestampNs = 0;  // capture time, host-clock nanoseconds
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::uint8_t codecType = 0;  // wire codec byte: 1 JPEG, 2 H.264, 3 HEVC
        bool isKeyFrame = false;     // every JPEG picture is one
    };

    // Throws std::invalid_argument when maxCapacity is below 1: such a queue could hold
    // nothing and would drop every frame handed to it.
    explicit DroppingFrameQueue(std::int64_t maxCapacity);

    DroppingFrameQueue(const DroppingFrameQueue&) = delete;
    DroppingFrameQueue& operator=(const DroppingFrameQueue&) = delete;

    // Appends `item`, first dropping the oldest item when full. Always returns true.
    bool enqueue(QueueItem item);
    // Removes and returns the oldest item; nothing when empty.
    std::optional<QueueItem> dequeue();
    // Removes every item.
    void clear();
    // The number of waiting items at the moment of the call.
    std::int64_t count() const;

    std::int64_t maxCapacity() const noexcept { return maxCapacity_; }

private:
    const std::int64_t maxCapacity_;
    std::deque<QueueItem> queue_;
    mutable std::mutex lock_;
};

}  // namespace ulvano
