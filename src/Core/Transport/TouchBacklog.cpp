#include "Core/Transport/TouchBacklog.h"

#include <algorithm>
#include <utility>

#include "Core/Transport/Protocols/TouchInjectionManager.h"

namespace ulvano {
namespace {

// A scroll amount as the injection takes it, cut to what one scroll may mean; none for an
// amount the injection refuses, which is kept apart so it cannot spoil the others.
std::optional<std::int64_t> mergeableUnits(double delta) {
    const auto units = TouchInjectionManager::scrollUnits(delta);
    if (!units) return std::nullopt;
    return std::clamp(*units, -TouchInjectionManager::kMaxScrollUnits, TouchInjectionManager::kMaxScrollUnits);
}

// Takes `later` into the waiting scroll `earlier`: the amounts add up, the newest position counts.
bool mergeScroll(TouchInputEvent& earlier, const TouchInputEvent& later) {
    const auto x1 = mergeableUnits(earlier.deltaX), y1 = mergeableUnits(earlier.deltaY);
    const auto x2 = mergeableUnits(later.deltaX), y2 = mergeableUnits(later.deltaY);
    if (!x1 || !y1 || !x2 || !y2) return false;
    const auto cap = TouchInjectionManager::kMaxScrollUnits;
    const double deltaX = static_cast<double>(std::clamp(*x1 + *x2, -cap, cap));
    const double deltaY = static_cast<double>(std::clamp(*y1 + *y2, -cap, cap));
    earlier = later;
    earlier.deltaX = deltaX;
    earlier.deltaY = deltaY;
    return true;
}

}  // namespace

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
    if (!waiting_.empty() && waiting_.back().type == event.type) {
        if (event.type == TouchEventType::moved) {
            waiting_.back() = event;
            return added;
        }
        if (event.type == TouchEventType::scroll && mergeScroll(waiting_.back(), event)) return added;
    }
    const bool upOfAKeptDown = event.type == TouchEventType::up && pressed_;
    if (waiting_.size() >= capacity_ && !upOfAKeptDown) {
        // With a press held, the up that follows is that press's release and must not be lost.
        if (event.type == TouchEventType::down && !pressed_) swallowing_ = true;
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
