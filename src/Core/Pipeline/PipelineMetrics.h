#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Hardware/HostHardware.h"

namespace ulvano {

// Measures the stream while it is transmitted: frames per second and bit rate over the last
// second, the mean capture-to-record delay of the last 15 frames, dropped and transmitted
// counts, the last frame's size, and the process's CPU and the GPU's utilisation (sampled at
// most once a second). Every operation may be called from any thread.
class PipelineMetrics {
public:
    struct Snapshot {
        double fps = 0;          // frames recorded within the last second
        double latencyMs = 0;    // mean of the last 15 latencies, 0 without any
        double bitrateMbps = 0;  // bytes recorded within the last second x 8 / 1,000,000
        std::int64_t droppedFrames = 0;
        std::uint64_t totalFrames = 0;
        std::string currentResolution;  // "1280 × 720 @ 30 FPS"
        double cpuUsage = 0;            // percent of one core; may exceed 100
        double gpuUsage = 0;            // percent
    };

    // Where time and usage are read; tests bring their own clock and a fake /proc and /sys.
    struct Environment {
        // Windows and sampling intervals: a clock that never steps.
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
        // Host-clock nanoseconds, the clock of the capture timestamps.
        std::function<std::uint64_t()> hostTimeNs;
        HardwareRoots roots;
    };

    PipelineMetrics();
    explicit PipelineMetrics(Environment environment);

    // One transmitted frame of `bytes` bytes captured at `captureTimestampNs` (host clock).
    void recordFrame(std::int64_t bytes, std::uint64_t captureTimestampNs, std::int64_t width, std::int64_t height);
    void recordDroppedFrame();
    Snapshot snapshot();
    // Empties the windows and the counters; the last size and the usage samples stay.
    void reset();

    // The process's processor use since the previous sample this object took (here or in
    // snapshot()), in percent of one core; the first sample covers the process's whole life.
    double sampleProcessCPUUsage();

    // The process's processor time over the time it has run, in percent of one core.
    static double getProcessCPUUsage(const HardwareRoots& roots = {});
    // The busy percentage of the first GPU whose driver publishes one; 0 when none does.
    static double getGPUUsage(const HardwareRoots& roots = {});

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Processor seconds used by the process and seconds since boot, read together.
    struct CpuSample {
        double cpuSeconds = 0;
        double uptimeSeconds = 0;
        double startSeconds = 0;
    };
    static std::optional<CpuSample> readCpuSample(const HardwareRoots& roots);
    // Usage since the previous sample, or since the process started for the first.
    double sampleCpuUsage();

    const Environment environment_;

    std::mutex lock_;
    std::optional<TimePoint> lastSampleTime_;
    std::optional<CpuSample> lastCpuSample_;
    double cachedCpuUsage_ = 0;
    double cachedGpuUsage_ = 0;
    struct Entry {
        TimePoint time;
        std::int64_t bytes;
    };
    std::deque<Entry> frames_;  // the frames of the last second, oldest first
    std::deque<double> latencies_;
    std::int64_t droppedFramesCount_ = 0;
    std::uint64_t totalFramesCount_ = 0;
    std::string resolutionText_ = "1920 × 1080";
};

}  // namespace ulvano
