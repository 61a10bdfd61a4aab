#pragma once

#include <cstdint>

namespace ulvano {

// A presentation time as a rational number: `value` ticks of 1/`timescale` seconds. A time with
// timescale 0 is invalid (no time).
struct MediaTime {
    std::int64_t value = 0;
    std::int32_t timescale = 0;

    static constexpr std::int32_t nanosecondTimescale = 1'000'000'000;

    static constexpr MediaTime nanoseconds(std::uint64_t ns) {
        return MediaTime{static_cast<std::int64_t>(ns), nanosecondTimescale};
    }
    constexpr bool isValid() const { return timescale > 0; }
    constexpr double seconds() const { return isValid() ? static_cast<double>(value) / timescale : 0.0; }

    friend constexpr bool operator==(const MediaTime&, const MediaTime&) = default;
};

}  // namespace ulvano
