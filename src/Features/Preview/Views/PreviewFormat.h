#pragma once

#include <cstdint>
#include <string>

namespace ulvano::previewformat {

// How the preview card and the performance readout turn numbers into text, sizes and colours.
// Plain C++ so the tables are tested without a display; the QML face only forwards.

// "mm:ss" from whole seconds (fraction dropped; minutes do not wrap into hours). A negative,
// NaN, infinite or too large value reads "00:00".
std::string formatTime(double seconds);

// The target's width over its height; 16:9 when either is not above 0.
double previewAspectRatio(std::int64_t width, std::int64_t height);

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// The largest width × height of aspect `ratio` (0.1 at least) inside a W × H viewport; zero
// for an empty viewport.
Size fitSize(double viewportWidth, double viewportHeight, double ratio);

// The palette's names for the readout's colours.
enum class Tone { primary, secondary, green, yellow, red, grey, cyan, orange };
const char* toneName(Tone tone);

// Compact readout.
Tone compactFpsTone(double fps);
Tone compactLatencyTone(double latencyMs);
Tone compactCpuTone(double cpuUsage);
// Full readout.
Tone fullFpsTone(double fps);
Tone fullLatencyTone(double latencyMs);
Tone fullDroppedTone(std::int64_t droppedFrames);
Tone fullCpuTone(double cpuUsage);
Tone fullGpuTone(double gpuUsage);

// printf with one double; "-" for a value printf cannot show sensibly (NaN, infinite).
std::string printfText(const char* format, double value);
// The compact readout's frame rate: the whole number, fraction dropped.
std::string wholeFpsText(double fps);

}  // namespace ulvano::previewformat
