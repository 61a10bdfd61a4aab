#pragma once

#include <cstdint>

namespace ulvano {

// Host time in nanoseconds on the monotonic clock: every host timestamp of the system
// (capture, encode, touch, latency, heartbeats) is read through this.
std::uint64_t hostTimeNs() noexcept;

}  // namespace ulvano
