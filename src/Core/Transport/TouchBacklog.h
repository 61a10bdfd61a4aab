#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "Shared/CommonTypes/TouchInputEvent.h"

namespace ulvano {

// The touches of one link that wait for the main thread. A device can send touches far faster
// than pointer input can be posted, so what waits is kept small: a move waiting behind another
// move replaces it (only the newest position matters), a scroll waiting behind another scroll
// takes its amounts in (capped at what one scroll may mean), and beyond the capacity new
// touches are dropped and counted. Downs, ups and right clicks are never merged. A held press
// always gets its release: a down that does not fit while no press is held takes its moves and
// its up with it; one that does not fit while a press is held goes alone, and the up that
// follows releases the held press. That up always gets a place (one over the capacity at most).
//
// Filled on the link's thread, emptied on the main thread; every member takes the one lock.
class TouchBacklog {
public:
    static constexpr std::size_t defaultCapacity = 64;

    explicit TouchBacklog(std::size_t capacity = defaultCapacity) : capacity_(capacity) {}
    TouchBacklog(const TouchBacklog&) = delete;
    TouchBacklog& operator=(const TouchBacklog&) = delete;

    struct Added {
        // The backlog had no delivery under way: the caller arranges one.
        bool needsDelivery = false;
        // This touch was the first one the backlog ever dropped.
        bool firstDrop = false;
    };
    Added add(const TouchInputEvent& event);

    // The oldest waiting touch. When none waits the delivery counts as over, so the next add()
    // asks for a new one.
    std::optional<TouchInputEvent> next();

    // Drops everything that waits (the link ended); a delivery under way finds nothing more.
    void clear();

    std::size_t capacity() const { return capacity_; }
    std::size_t waiting() const;
    std::uint64_t dropped() const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<TouchInputEvent> waiting_;
    bool delivering_ = false;
    // The newest kept touch left the button down.
    bool pressed_ = false;
    // A down was dropped while none was held: its moves and its up go too.
    bool swallowing_ = false;
    std::uint64_t dropped_ = 0;
};

}  // namespace ulvano
