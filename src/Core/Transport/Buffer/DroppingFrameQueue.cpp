/*
 * Keeps frames in arrival order behind one mutex; a full queue gives up its front item, so
 * producers never wait for space.
 */
#include "Core/Transport/Buffer/DroppingFrameQueue.h"

#include <stdexcept>
#include <utility>

namespace ulvano {

DroppingFrameQueue::DroppingFrameQueue(std::int64_t maxCapacity) : maxCapacity_(maxCapacity) {
    // With 0, enqueue would call front() on an empty deque.
    if (maxCapacity < 1) throw std::invalid_argument("DroppingFrameQueue: maxCapacity must be at least 1");
}

bool DroppingFrameQueue::enqueue(QueueItem item) {
    // A dropped picture's payload may be the last reference; free it after the lock is released.
    std::optional<QueueItem> dropped;
    {
        std::lock_guard lock(lock_);
        // At capacity 2 holding A and B, adding C drops A and leaves B, C.
        if (static_cast<std::int64_t>(queue_.size()) >= maxCapacity_) {
            dropped.emplace(std::move(queue_.front()));
            queue_.pop_front();
        }
        queue_.push_back(std::move(item));
    }
    return true;
}

std::optional<DroppingFrameQueue::QueueItem> DroppingFrameQueue::dequeue() {
    std::lock_guard lock(lock_);
    if (queue_.empty()) return std::nullopt;
    QueueItem oldest = std::move(queue_.front());
    queue_.pop_front();
    return oldest;
}

void DroppingFrameQueue::clear() {
    // Swapping the items out here frees their payloads after the lock is released.
    std::deque<QueueItem> dropped;
    {
        std::lock_guard lock(lock_);
        dropped.swap(queue_);
    }
}

// The size can change once the lock is released, so acting on it needs an outer lock, as in
// KeyFrameGatedQueue.
std::int64_t DroppingFrameQueue::count() const {
    std::lock_guard lock(lock_);
    return static_cast<std::int64_t>(queue_.size());
}

}  // namespace ulvano
