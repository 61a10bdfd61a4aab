/*
 * Decides which frame rates the host's screens can show and codes a rate as a JSON number. The
 * HostDisplay overloads read the current rates and hand them to the span overloads, which make the
 * decision. Decoding first demands a strict integer, then looks it up among the known rates.
 */
#include "Shared/CommonTypes/FrameRateOption.h"

#include <algorithm>

#include "Platform/Base/Error.h"
#include "Platform/Display/HostDisplay.h"
#include "Shared/CommonTypes/JsonDecoding.h"

namespace ulvano {
bool isHost120HzSupported(std::span<const double> screenRefreshRates) {
    // Modes are timed from pixel clocks, so a "120 Hz" mode is rarely exactly 120.
    constexpr double lowest120HzRate = 119.5;
    if (screenRefreshRates.empty()) return false;
    double highest = 0;
    // Rates 59.95, 0 and 119.98 move the maximum through 59.95, 60 and 119.98, which passes. A
    // negative or NaN rate also counts as 60.
    for (const double rate : screenRefreshRates) highest = std::max(highest, rate > 0 ? rate : 60.0);
    return highest >= lowest120HzRate;
}

bool isHost120HzSupported(const HostDisplay& display) {
    // The local keeps the rates alive while the span views them.
    const auto rates = display.screenRefreshRates();
    return isHost120HzSupported(rates);
}

std::vector<FrameRateOption> hostSupportedCases(std::span<const double> screenRefreshRates) {
    if (isHost120HzSupported(screenRefreshRates))
        return {FrameRateOption::fps30, FrameRateOption::fps60, FrameRateOption::fps120};
    return {FrameRateOption::fps30, FrameRateOption::fps60};
}

std::vector<FrameRateOption> hostSupportedCases(const HostDisplay& display) {
    const auto rates = display.screenRefreshRates();
    return hostSupportedCases(rates);
}

void to_json(nlohmann::json& json, FrameRateOption option) { json = rawValue(option); }

void from_json(const nlohmann::json& json, FrameRateOption& option) {
    const std::int64_t value = decodeInt64(json, "FrameRateOption");
    const auto decoded = frameRateOptionFromRawValue(value);
    // Throwing before the assignment leaves the caller's option unchanged.
    if (!decoded)
        throwDecodingError(DecodingErrorCode::dataCorrupted,
                           "Cannot initialize FrameRateOption from invalid value " + std::to_string(value));
    option = *decoded;
}

}  // namespace ulvano
