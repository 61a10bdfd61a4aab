#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace ulvano {

class HostDisplay;

// Frames per second of the stream; the raw value is the number itself and its id.
enum class FrameRateOption : std::int64_t { fps30 = 30, fps60 = 60, fps120 = 120 };

constexpr std::int64_t rawValue(FrameRateOption option) { return static_cast<std::int64_t>(option); }
constexpr std::int64_t id(FrameRateOption option) { return rawValue(option); }

// 30, 60 and 120 give the cases; any other number gives no value.
constexpr std::optional<FrameRateOption> frameRateOptionFromRawValue(std::int64_t value) {
    switch (value) {
        case 30: return FrameRateOption::fps30;
        case 60: return FrameRateOption::fps60;
        case 120: return FrameRateOption::fps120;
        default: return std::nullopt;
    }
}

constexpr std::array<FrameRateOption, 3> allFrameRateOptions() {
    return {FrameRateOption::fps30, FrameRateOption::fps60, FrameRateOption::fps120};
}

constexpr std::string_view title(FrameRateOption option) {
    switch (option) {
        case FrameRateOption::fps30: return "30 FPS";
        case FrameRateOption::fps60: return "60 FPS";
        case FrameRateOption::fps120: return "120 FPS (ProMotion)";
    }
    return {};
}

constexpr std::string_view shortTitle(FrameRateOption option) {
    switch (option) {
        case FrameRateOption::fps30: return "30";
        case FrameRateOption::fps60: return "60";
        case FrameRateOption::fps120: return "120";
    }
    return {};
}

// Whether screens with these highest refresh rates can show 120 frames per second: the list
// is not empty and its largest rate is at least 119.5 (a 120 Hz mode as X reports it: CVT
// reduced blanking gives 1080p120 as 119.98 Hz). A rate of 0 (unknown, as on Xvfb) counts
// as 60.
bool isHost120HzSupported(std::span<const double> screenRefreshRates);
// The same for the screens `display` has now.
bool isHost120HzSupported(const HostDisplay& display);

// 30 and 60, and 120 when the screens can show it.
std::vector<FrameRateOption> hostSupportedCases(std::span<const double> screenRefreshRates);
std::vector<FrameRateOption> hostSupportedCases(const HostDisplay& display);

// Coded as the number; decoding any other value throws Error (domain "DecodingError").
void to_json(nlohmann::json& json, FrameRateOption option);
void from_json(const nlohmann::json& json, FrameRateOption& option);

}  // namespace ulvano

template <>
struct std::hash<ulvano::FrameRateOption> {
    std::size_t operator()(ulvano::FrameRateOption value) const noexcept {
        return std::hash<std::int64_t>{}(ulvano::rawValue(value));
    }
};
