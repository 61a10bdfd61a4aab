#include "Core/Transport/Buffer/KeyFrameGatedQueue.h"

#include <utility>
#include <vector>

namespace ulvano {

KeyFrameGatedQueue::KeyFrameGatedQueue(std::int64_t maxCapacity) : queue_(maxCapacity) {}

bool KeyFrameGatedQueue::push(QueueItem item) {
    std::lock_guard lock(mutex_);
    // Decided before making room, so a discarded delta never costs a queued frame.
    if (waitingForKeyFrame_ && !isKeyFrame(item)) return false;
    if (queue_.count() >= queue_.maxCapacity()) {
        // Drop the oldest here rather than inside enqueue, so that we know what was lost.
        auto dropped = queue_.dequeue();
        if (dropped && isVideo(*dropped) && !discardLeadingDeltasLocked()) waitingForKeyFrame_ = true;
    }
    if (waitingForKeyFrame_) {
        if (!isKeyFrame(item)) return false;
        waitingForKeyFrame_ = false;
        startingAfresh_ = false;
    }
    queue_.enqueue(std::move(item));
    return true;
}

std::optional<KeyFrameGatedQueue::QueueItem> KeyFrameGatedQueue::pop() {
    std::lock_guard lock(mutex_);
    return queue_.dequeue();
}

void KeyFrameGatedQueue::markLost() {
    std::lock_guard lock(mutex_);
    discardLeadingDeltasLocked();
    // The lost frame may also have been the newest: whatever follows it needs a key frame.
    waitingForKeyFrame_ = true;
}

void KeyFrameGatedQueue::markMissed() {
    std::lock_guard lock(mutex_);
    discardLeadingDeltasLocked();
    waitingForKeyFrame_ = true;
    startingAfresh_ = true;
}

void KeyFrameGatedQueue::reset() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    waitingForKeyFrame_ = true;
    startingAfresh_ = true;
}

void KeyFrameGatedQueue::clear() {
    std::lock_guard lock(mutex_);
    while (auto item = queue_.dequeue())
        if (isVideo(*item)) waitingForKeyFrame_ = true;
}

std::int64_t KeyFrameGatedQueue::count() const {
    std::lock_guard lock(mutex_);
    return queue_.count();
}

bool KeyFrameGatedQueue::wantsKeyFrame() const {
    std::lock_guard lock(mutex_);
    return waitingForKeyFrame_;
}

bool KeyFrameGatedQueue::asksForKeyFrame() const {
    std::lock_guard lock(mutex_);
    return startingAfresh_;
}

bool KeyFrameGatedQueue::discardLeadingDeltasLocked() {
    if (queue_.count() == 0) return false;
    // The inner queue only takes from its head, so take every frame out (at most its capacity,
    // and only after a loss) and put back the key frame and what follows it.
    std::vector<QueueItem> kept;
    bool foundKeyFrame = false;
    while (auto item = queue_.dequeue()) {
        if (!foundKeyFrame && isKeyFrame(*item)) foundKeyFrame = true;
        if (foundKeyFrame) kept.push_back(std::move(*item));
    }
    for (auto& item : kept) queue_.enqueue(std::move(item));
    return foundKeyFrame;
}

}  // namespace ulvano
