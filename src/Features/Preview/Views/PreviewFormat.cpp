/*
 * Turns preview figures into what the screen displays: time and number texts, a fitted size, and
 * tones picked by thresholds. The functions share no state and can be called in any order. The
 * text functions answer non-finite input with a fixed text, before a conversion to an integer
 * could be undefined.
 */
#include "Features/Preview/Views/PreviewFormat.h"

#include <cmath>
#include <cstdio>

namespace ulvano::previewformat {

std::string formatTime(double seconds) {
    // Anything that is not a finite count below a thousand hours has no sensible "mm:ss"; the
    // bound also keeps the conversion to an integer defined.
    constexpr double limit = 1000.0 * 3600.0;
    // The negated comparison also catches NaN, which would pass a plain "seconds < 0" test.
    if (!(seconds >= 0) || !std::isfinite(seconds) || seconds >= limit) return "00:00";
    const auto whole = static_cast<long long>(seconds);
    char text[32];
    // Minutes are not carried into hours, and fractions are already cut: 3725.9 gives "62:05".
    std::snprintf(text, sizeof text, "%02lld:%02lld", whole / 60, whole % 60);
    return text;
}

double previewAspectRatio(std::int64_t width, std::int64_t height) {
    if (width > 0 && height > 0) return static_cast<double>(width) / static_cast<double>(height);
    return 16.0 / 9.0;
}

Size fitSize(double viewportWidth, double viewportHeight, double ratio) {
    if (!(viewportWidth > 0) || !(viewportHeight > 0)) return {};
    // Keeps the divisor positive: a zero, negative or NaN ratio becomes 0.1.
    const double r = ratio > 0.1 ? ratio : 0.1;
    // Height is the limit when the full width would need more than there is: at 16:9, 1000 × 450
    // would need 562.5, so the result is 800 × 450. An 800 × 600 viewport also gives 800 × 450,
    // limited by width.
    if (viewportHeight < viewportWidth / r) return {r * viewportHeight, viewportHeight};
    return {viewportWidth, viewportWidth / r};
}

const char* toneName(Tone tone) {
    switch (tone) {
        case Tone::primary: return "primary";
        case Tone::secondary: return "secondary";
        case Tone::green: return "green";
        case Tone::yellow: return "yellow";
        case Tone::red: return "red";
        case Tone::grey: return "grey";
        case Tone::cyan: return "cyan";
        case Tone::orange: return "orange";
    }
    // Covers a value outside the enumerators.
    return "primary";
}

// The bounds are strict: exactly 45 is yellow, exactly 25 is grey, and NaN fails both tests and is
// grey.
Tone compactFpsTone(double fps) { return fps > 45 ? Tone::green : fps > 25 ? Tone::yellow : Tone::grey; }
// Exactly 30 is already yellow and exactly 60 red; NaN comes out red.
Tone compactLatencyTone(double latencyMs) {
    return latencyMs < 30 ? Tone::primary : latencyMs < 60 ? Tone::yellow : Tone::red;
}
Tone compactCpuTone(double cpuUsage) { return cpuUsage < 75 ? Tone::primary : Tone::red; }

Tone fullFpsTone(double fps) { return compactFpsTone(fps); }
Tone fullLatencyTone(double latencyMs) {
    return latencyMs < 30 ? Tone::cyan : latencyMs < 60 ? Tone::yellow : Tone::red;
}
Tone fullDroppedTone(std::int64_t droppedFrames) { return droppedFrames > 0 ? Tone::red : Tone::grey; }
Tone fullCpuTone(double cpuUsage) { return cpuUsage < 50 ? Tone::green : cpuUsage < 85 ? Tone::yellow : Tone::red; }
Tone fullGpuTone(double gpuUsage) { return gpuUsage < 60 ? Tone::green : gpuUsage < 85 ? Tone::yellow : Tone::red; }

std::string printfText(const char* format, double value) {
    if (!std::isfinite(value)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string wholeFpsText(double fps) {
    // The bound keeps the cast within long long. The cast cuts the fraction, so 59.9 gives "59"
    // where "%.0f" would give "60".
    if (!std::isfinite(fps) || std::fabs(fps) >= 1e15) return "-";
    return std::to_string(static_cast<long long>(fps));
}

}  // namespace ulvano::previewformat
