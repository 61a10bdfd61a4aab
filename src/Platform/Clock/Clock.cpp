/*
 * Joins the monotonic clock's two fields into one count, unaffected by wall-clock changes.
 */
#include "Platform/Clock/Clock.h"

#include <ctime>

namespace ulvano {

std::uint64_t hostTimeNs() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 5 ns give 2'000'000'005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace ulvano
