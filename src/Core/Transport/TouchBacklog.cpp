#include "Core/Transport/TouchBacklog.h"

#include <utility>

namespace ulvano {

TouchBacklog::Added TouchBacklog::add(const TouchInputEvent& event) {
    std::lock_guard lock(mutex_);
    Added added;
    const auto drop = [&] {
        added.firstDrop = dropped_++ == 0;
        return added;
    };
    if (swallowing_) {
        if (event.type == TouchEventType::up) swallowing_ = false;
        return drop();
    }
    if (event.type == TouchEventType::moved && !waiting_.empty() && waiting_.back().type == TouchEventType::moved) {
        waiting_.back() = event;
        return added;
    }
    const bool upOfAKeptDown = event.type == TouchEventType::up && pressed_;
    if (waiting_.size() >= capacity_ && !upOfAKeptDown) {
        if (event.type == TouchEventType::down) swallowing_ = true;
        return drop();
    }
    waiting_.push_back(event);
    if (event.type == TouchEventType::down) pressed_ = true;
    if (event.type == TouchEventType::up) pressed_ = false;
    added.needsDelivery = !std::exchange(delivering_, true);
    return added;
}

std::optional<TouchInputEvent> TouchBacklog::next() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        delivering_ = false;
        return std::nullopt;
    }
    auto event = std::move(waiting_.front());
    waiting_.pop_front();
    return event;
}

void TouchBacklog::clear() {
    std::lock_guard lock(mutex_);
    waiting_.clear();
    pressed_ = false;
    swallowing_ = false;
}

std::size_t TouchBacklog::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

std::uint64_t TouchBacklog::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace ulvano
