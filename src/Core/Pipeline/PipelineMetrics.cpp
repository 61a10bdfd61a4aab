/*
 * Keeps running figures about the frame stream and adds processor and GPU load on request.
 * recordFrame and recordDroppedFrame feed counters and two short queues, and snapshot turns these
 * into rates and averages. Load figures come from the proc and sys trees under the configured
 * roots and are cached between snapshots. One lock guards the shared state, while the static
 * readers keep none and can be called on their own.
 */
#include "Core/Pipeline/PipelineMetrics.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>
#include <vector>

#include "Core/Codec/Models/EncodedFrame.h"

namespace ulvano {

namespace {

// Counted in frames, not time, so after a pause the average still holds the latencies from before
// it.
constexpr std::size_t latencyWindow = 15;
constexpr auto window = std::chrono::seconds(1);

// Reads at most 4096 bytes and cuts off the rest. A shorter file ends the read early, and gcount
// then gives the real length. An empty file gives empty text, not an absent value.
std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Text after the number is ignored, so "12.5 3.0" gives 12.5. Blanks are skipped by hand because
// from_chars does not accept leading ones.
std::optional<double> parseNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

PipelineMetrics::PipelineMetrics() : PipelineMetrics(Environment{}) {}

PipelineMetrics::PipelineMetrics(Environment environment) : environment_([&] {
    // A clock left empty is filled in here, so later code can call both without checking.
    if (!environment.now) environment.now = [] { return std::chrono::steady_clock::now(); };
    if (!environment.hostTimeNs) environment.hostTimeNs = &EncodedFrame::mach_absolute_time_to_nanoseconds;
    return std::move(environment);
}()) {}

void PipelineMetrics::recordFrame(std::int64_t bytes, std::uint64_t captureTimestampNs, std::int64_t width,
                                  std::int64_t height) {
    const TimePoint now = environment_.now();
    const std::uint64_t host = environment_.hostTimeNs();
    // The subtraction is unsigned and would wrap to a huge value if the capture time were ahead of
    // the host clock; such a frame counts as 0 ms.
    const double latency = host > captureTimestampNs ? static_cast<double>(host - captureTimestampNs) / 1'000'000.0 : 0.0;
    char resolution[64];
    std::snprintf(resolution, sizeof resolution, "%lld × %lld", static_cast<long long>(width),
                  static_cast<long long>(height));

    std::lock_guard guard(lock_);
    totalFramesCount_ += 1;
    frames_.push_back({now, bytes});
    latencies_.push_back(latency);
    if (latencies_.size() > latencyWindow) latencies_.pop_front();
    // Entries exactly one second old stay.
    const TimePoint cutoff = now - window;
    while (!frames_.empty() && frames_.front().time < cutoff) frames_.pop_front();
    resolutionText_ = resolution;
}

void PipelineMetrics::recordDroppedFrame() {
    std::lock_guard guard(lock_);
    droppedFramesCount_ += 1;
}

PipelineMetrics::Snapshot PipelineMetrics::snapshot() {
    const TimePoint now = environment_.now();
    std::lock_guard guard(lock_);
    // The first call samples at once; later calls reuse the cached loads until a full second has
    // passed, however often snapshot is polled.
    if (!lastSampleTime_ || now - *lastSampleTime_ >= window) {
        lastSampleTime_ = now;
        cachedCpuUsage_ = sampleCpuUsage();
        cachedGpuUsage_ = getGPUUsage(environment_.roots);
    }

    const TimePoint cutoff = now - window;
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    for (const Entry& entry : frames_) {
        // Old entries are removed only when a new frame arrives. If the stream stalls they are
        // still queued, and skipping them here lets the rate fall to 0.
        if (entry.time < cutoff) continue;
        count += 1;
        bytes += entry.bytes;
    }

    Snapshot snapshot;
    // The window is one second long, so the count is already the rate, and 2,500,000 bytes in it
    // make 20 Mbps.
    snapshot.fps = static_cast<double>(count);
    snapshot.latencyMs = latencies_.empty()
                             ? 0.0
                             : std::accumulate(latencies_.begin(), latencies_.end(), 0.0) /
                                   static_cast<double>(latencies_.size());
    snapshot.bitrateMbps = static_cast<double>(bytes) * 8.0 / 1'000'000.0;
    snapshot.droppedFrames = droppedFramesCount_;
    snapshot.totalFrames = totalFramesCount_;
    char tail[48];
    std::snprintf(tail, sizeof tail, " @ %lld FPS", static_cast<long long>(count));
    snapshot.currentResolution = resolutionText_ + tail;
    snapshot.cpuUsage = cachedCpuUsage_;
    snapshot.gpuUsage = cachedGpuUsage_;
    return snapshot;
}

// The resolution text, the cached loads and the last processor sample survive a reset, so the next
// load figure still measures from that sample.
void PipelineMetrics::reset() {
    std::lock_guard guard(lock_);
    frames_.clear();
    latencies_.clear();
    droppedFramesCount_ = 0;
    totalFramesCount_ = 0;
}

std::optional<PipelineMetrics::CpuSample> PipelineMetrics::readCpuSample(const HardwareRoots& roots) {
    const auto stat = readSmallFile(roots.proc / "self" / "stat");
    const auto uptime = readSmallFile(roots.proc / "uptime");
    if (!stat || !uptime) return std::nullopt;
    // The command name in parentheses may itself hold blanks and parentheses: the fields
    // proper start after the last ')'. Field 3 (the state) is then the first.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::vector<std::string> tokens{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    // Token 0 is field 3, so field n sits at index n - 3, and reading field 22 needs at least 20
    // tokens.
    if (tokens.size() < 20) return std::nullopt;
    const auto utime = parseNumber(tokens[11]);      // field 14
    const auto stime = parseNumber(tokens[12]);      // field 15
    const auto starttime = parseNumber(tokens[19]);  // field 22
    const auto up = parseNumber(*uptime);
    const long ticks = sysconf(_SC_CLK_TCK);
    if (!utime || !stime || !starttime || !up || ticks <= 0) return std::nullopt;
    const double perSecond = static_cast<double>(ticks);
    // Tick counts become seconds: at 100 ticks per second, 250 ticks are 2.5 s. The uptime is in
    // seconds already.
    return CpuSample{(*utime + *stime) / perSecond, *up, *starttime / perSecond};
}

// Shares its baseline with snapshot, so calling this shortens the interval that the next snapshot
// sample covers.
double PipelineMetrics::sampleProcessCPUUsage() {
    std::lock_guard guard(lock_);
    return sampleCpuUsage();
}

// Averages over the life of the process: 30 s of processor time in 120 s gives 25.
double PipelineMetrics::getProcessCPUUsage(const HardwareRoots& roots) {
    const auto sample = readCpuSample(roots);
    if (!sample) return 0;
    const double elapsed = sample->uptimeSeconds - sample->startSeconds;
    if (elapsed <= 0) return 0;
    return sample->cpuSeconds / elapsed * 100.0;
}

// Must run with the lock held, as both callers do, because it replaces the last sample. The load
// is measured since that sample, and 3 s of processor time in 2 s gives 150, as several threads
// add up. The first sample, or one whose clock did not advance, falls back to the average since
// process start.
double PipelineMetrics::sampleCpuUsage() {
    const auto sample = readCpuSample(environment_.roots);
    if (!sample) return 0;
    const auto previous = lastCpuSample_;
    lastCpuSample_ = sample;
    if (previous && sample->uptimeSeconds > previous->uptimeSeconds && sample->cpuSeconds >= previous->cpuSeconds)
        return (sample->cpuSeconds - previous->cpuSeconds) / (sample->uptimeSeconds - previous->uptimeSeconds) * 100.0;
    const double elapsed = sample->uptimeSeconds - sample->startSeconds;
    return elapsed > 0 ? sample->cpuSeconds / elapsed * 100.0 : 0.0;
}

double PipelineMetrics::getGPUUsage(const HardwareRoots& roots) {
    // Cards in number order: card0, card1, ... (connector entries like card0-HDMI-A-1 are skipped).
    std::vector<std::pair<int, std::filesystem::path>> cards;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty loop instead of an
    // exception, and the result is 0.
    for (const auto& entry : std::filesystem::directory_iterator(roots.sys / "class" / "drm", error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= 4 || name.compare(0, 4, "card") != 0) continue;
        int number = 0;
        auto [end, ec] = std::from_chars(name.data() + 4, name.data() + name.size(), number);
        if (ec != std::errc() || end != name.data() + name.size()) continue;
        cards.emplace_back(number, entry.path());
    }
    // Directory order is unspecified. Sorting by the parsed number puts card2 before card10, which
    // sorting by name would not.
    std::sort(cards.begin(), cards.end());
    // The first card with a reading from 0 to 100 decides the result, even if it is idle at 0;
    // cards without a usable reading are passed over.
    for (const auto& [number, path] : cards) {
        const auto text = readSmallFile(path / "device" / "gpu_busy_percent");
        if (!text) continue;
        const auto value = parseNumber(*text);
        if (value && *value >= 0 && *value <= 100) return *value;
    }
    return 0;
}

}  // namespace ulvano
