/*
 * Checks the rate, latency, drop and usage figures that PipelineMetrics reports. Tests with
 * simulated time pass it a temporary directory tree and two settable clocks through its
 * Environment, record frames, move the clocks and read a snapshot. Moving the steady clock ages
 * frames out of the one-second window and lets usage be sampled again, while the host clock sets
 * latency. The clocks must be created before the metrics object and outlive it, since its
 * callbacks read them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "Core/Pipeline/PipelineMetrics.h"
#include "Support/TempFolder.h"

namespace ulvano {
namespace {

using namespace std::chrono_literals;

// A fake /proc and /sys under a temporary directory.
class FakeTree {
public:
    FakeTree() {
        roots.sys = root_ / "sys";
        roots.proc = root_ / "proc";
        roots.dev = root_ / "dev";
        roots.pciIds = {};
    }

    // An absolute `relative` would replace root_ in the path join and reach the real file system,
    // so callers pass paths without a leading slash.
    void write(const std::filesystem::path& relative, const std::string& text) {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream truncates the file and closes it at the end of the statement, so a
        // sample taken next reads the complete new text.
        std::ofstream(path) << text;
    }
    // The process's times in clock ticks, and the seconds since boot.
    void setProcess(long utimeTicks, long stimeTicks, long startTicks, double uptimeSeconds) {
        char stat[512];
        // The process name holds spaces and inner parentheses, so a parser that splits on spaces
        // or stops at the first ")" would read the wrong columns. Counting the state letter after
        // the last ")" as field 3, user time is field 14, system time 15 and start time 22.
        std::snprintf(stat, sizeof stat,
                      "4242 (ulvano (main) x) S 1 4242 4242 0 -1 4194304 99 0 0 0 %ld %ld 0 0 20 0 9 0 %ld 313344 "
                      "412 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 6 0 0 0 0 0\n",
                      utimeTicks, stimeTicks, startTicks);
        write("proc/self/stat", stat);
        char uptime[64];
        std::snprintf(uptime, sizeof uptime, "%.2f 100.00\n", uptimeSeconds);
        write("proc/uptime", uptime);
    }

    HardwareRoots roots;

private:
    ulvano::testing::TempFolder folder_{"ulvano-metrics"};
    // Initialized from folder_, so it must stay declared after it.
    std::filesystem::path root_ = folder_.path();
};

// A steady clock and a host clock that move only when told.
struct FakeClocks {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    // Unsigned, so it starts at 5000 s to leave room for capture times before now; 20 ms
    // subtracted from zero would wrap to a huge value.
    std::uint64_t hostNs = 5'000'000'000'000;

    PipelineMetrics::Environment environment(const HardwareRoots& roots) {
        PipelineMetrics::Environment env;
        // Captures this, so a later change to `now` is seen at once, and the struct must not move
        // while the metrics are in use.
        env.now = [this] { return now; };
        env.hostTimeNs = [this] { return hostNs; };
        env.roots = roots;
        return env;
    }
};

// Clock ticks per second, the unit of the times in the stat file. Test times are multiples of it,
// so the expected percentages don't assume a rate of 100.
const long ticks = sysconf(_SC_CLK_TCK);

TEST(PipelineMetrics, ThirtyFramesInOneSecond) {
    FakeTree tree;
    FakeClocks clocks;
    PipelineMetrics metrics(clocks.environment(tree.roots));
    for (int i = 0; i < 30; ++i) {
        metrics.recordFrame(10'000, clocks.hostNs - 20'000'000, 1280, 720);
        clocks.now += 30ms;
        clocks.hostNs += 30'000'000;
    }
    // The loop leaves the clock 30 ms past the last frame. Stepping back puts the snapshot at that
    // frame, 29 × 30 = 870 ms after the first, inside the window.
    clocks.now -= 30ms;
    const auto snapshot = metrics.snapshot();
    EXPECT_EQ(snapshot.fps, 30);
    // 30 × 10,000 bytes × 8 = 2,400,000 bits in the window.
    EXPECT_DOUBLE_EQ(snapshot.bitrateMbps, 2.4);
    EXPECT_EQ(snapshot.totalFrames, 30u);
    EXPECT_DOUBLE_EQ(snapshot.latencyMs, 20.0);
    EXPECT_EQ(snapshot.currentResolution, "1280 × 720 @ 30 FPS");
}

TEST(PipelineMetrics, BeforeTheFirstFrameTheResolutionHasOneFrameRate) {
    FakeTree tree;
    FakeClocks clocks;
    PipelineMetrics metrics(clocks.environment(tree.roots));
    EXPECT_EQ(metrics.snapshot().currentResolution, "1920 × 1080 @ 0 FPS");
}

TEST(PipelineMetrics, LatencyIsTheMeanOfTheLastFifteenAndNeverNegative) {
    FakeTree tree;
    FakeClocks clocks;
    PipelineMetrics metrics(clocks.environment(tree.roots));
    // Latencies 1 ms ... 20 ms: the last fifteen are 6 ... 20, mean 13.
    for (int i = 1; i <= 20; ++i) metrics.recordFrame(1, clocks.hostNs - std::uint64_t(i) * 1'000'000, 640, 480);
    EXPECT_DOUBLE_EQ(metrics.snapshot().latencyMs, 13.0);

    metrics.reset();
    metrics.recordFrame(1, clocks.hostNs + 50'000'000, 640, 480);  // captured "after" now
    metrics.recordFrame(1, clocks.hostNs - 10'000'000, 640, 480);
    // A capture time ahead of now counts as 0 ms, so the mean is (0 + 10) / 2 = 5; skipping that
    // sample would give 10.
    EXPECT_DOUBLE_EQ(metrics.snapshot().latencyMs, 5.0);
}

TEST(PipelineMetrics, OneSecondWindowFollowsTheSteadyClock) {
    FakeTree tree;
    FakeClocks clocks;
    PipelineMetrics metrics(clocks.environment(tree.roots));
    metrics.recordFrame(1000, clocks.hostNs, 800, 600);
    clocks.now += 1500ms;
    auto snapshot = metrics.snapshot();
    EXPECT_EQ(snapshot.fps, 0);
    EXPECT_EQ(snapshot.bitrateMbps, 0);
    // The total and the picture size are not windowed, so they outlast the frame that set them.
    EXPECT_EQ(snapshot.totalFrames, 1u);
    EXPECT_EQ(snapshot.currentResolution, "800 × 600 @ 0 FPS");

    // A frame exactly one second old still counts.
    metrics.recordFrame(2000, clocks.hostNs, 800, 600);
    clocks.now += 1s;
    metrics.recordFrame(3000, clocks.hostNs, 800, 600);
    snapshot = metrics.snapshot();
    // The first frame is now 2.5 s old and out of the window; the 2000 and 3000 byte frames
    // remain.
    EXPECT_EQ(snapshot.fps, 2);
    EXPECT_DOUBLE_EQ(snapshot.bitrateMbps, 5000 * 8 / 1e6);
}

TEST(PipelineMetrics, DroppedFramesAndReset) {
    FakeTree tree;
    FakeClocks clocks;
    PipelineMetrics metrics(clocks.environment(tree.roots));
    metrics.recordFrame(500, clocks.hostNs - 1'000'000, 1280, 720);
    metrics.recordDroppedFrame();
    metrics.recordDroppedFrame();
    EXPECT_EQ(metrics.snapshot().droppedFrames, 2);

    metrics.reset();
    const auto snapshot = metrics.snapshot();
    EXPECT_EQ(snapshot.fps, 0);
    EXPECT_EQ(snapshot.latencyMs, 0);
    EXPECT_EQ(snapshot.bitrateMbps, 0);
    EXPECT_EQ(snapshot.droppedFrames, 0);
    EXPECT_EQ(snapshot.totalFrames, 0u);
    // Reset clears the counts but keeps the last picture size.
    EXPECT_EQ(snapshot.currentResolution, "1280 × 720 @ 0 FPS");
}

TEST(PipelineMetrics, UsageIsSampledAtMostOnceASecond) {
    FakeTree tree;
    FakeClocks clocks;
    // 4 s of processor time over the 10 s since the process started.
    tree.setProcess(3 * ticks, 1 * ticks, 10 * ticks, 20.0);
    // card0 has no busy file and must be passed over. The connector entry card1-DP-1 is not a
    // card, so its 99 must not be reported.
    tree.write("sys/class/drm/card0/device/vendor", "0x8086\n");
    tree.write("sys/class/drm/card1/device/gpu_busy_percent", "37\n");
    tree.write("sys/class/drm/card1-DP-1/device/gpu_busy_percent", "99\n");
    PipelineMetrics metrics(clocks.environment(tree.roots));

    auto first = metrics.snapshot();
    EXPECT_DOUBLE_EQ(first.cpuUsage, 40.0);
    EXPECT_DOUBLE_EQ(first.gpuUsage, 37.0);

    // 1.5 s more processor time over 1 s: one and a half cores.
    tree.setProcess(4 * ticks + ticks / 2, 1 * ticks, 10 * ticks, 21.0);
    tree.write("sys/class/drm/card1/device/gpu_busy_percent", "80\n");
    // Both files have changed by now, but less than a second has passed, so the earlier figures
    // are repeated.
    clocks.now += 300ms;
    auto second = metrics.snapshot();
    EXPECT_DOUBLE_EQ(second.cpuUsage, 40.0);
    EXPECT_DOUBLE_EQ(second.gpuUsage, 37.0);

    clocks.now += 700ms;
    auto third = metrics.snapshot();
    // Later samples cover the time since the previous one: (5.5 − 4) s over 1 s is 150 %. An
    // average since the process started would give 5.5 / 11, or 50 %.
    EXPECT_DOUBLE_EQ(third.cpuUsage, 150.0);
    EXPECT_DOUBLE_EQ(third.gpuUsage, 80.0);
}

TEST(PipelineMetrics, StaticSamplers) {
    FakeTree tree;
    EXPECT_EQ(PipelineMetrics::getProcessCPUUsage(tree.roots), 0);  // nothing to read
    EXPECT_EQ(PipelineMetrics::getGPUUsage(tree.roots), 0);

    tree.setProcess(2 * ticks, 0, 0, 8.0);
    EXPECT_DOUBLE_EQ(PipelineMetrics::getProcessCPUUsage(tree.roots), 25.0);

    // A driver without the file, one with garbage, then one that publishes it.
    tree.write("sys/class/drm/card0/device/vendor", "0x106b\n");
    EXPECT_EQ(PipelineMetrics::getGPUUsage(tree.roots), 0);
    tree.write("sys/class/drm/card2/device/gpu_busy_percent", "busy\n");
    tree.write("sys/class/drm/card10/device/gpu_busy_percent", "12\n");
    EXPECT_EQ(PipelineMetrics::getGPUUsage(tree.roots), 12);
    // Expecting 5 means card3 is tried before card10, as in numeric order; sorting the names as
    // text would put card10 first.
    tree.write("sys/class/drm/card3/device/gpu_busy_percent", "5\n");
    EXPECT_EQ(PipelineMetrics::getGPUUsage(tree.roots), 5);

    // Without a closing parenthesis the fields can't be located, and the result is 0 rather than
    // an error.
    tree.write("proc/self/stat", "4242 (broken");
    EXPECT_EQ(PipelineMetrics::getProcessCPUUsage(tree.roots), 0);
}

// Frames from two threads, drops from a third, snapshots from the main thread.
TEST(PipelineMetrics, RecordsFromSeveralThreads) {
    FakeTree tree;
    PipelineMetrics::Environment env;
    // The clocks are not replaced here, because FakeClocks has no locking and several threads
    // would read it.
    env.roots = tree.roots;
    PipelineMetrics metrics(env);
    auto frames = [&] {
        for (int i = 0; i < 2000; ++i) metrics.recordFrame(100, 0, 1920, 1080);
    };
    std::thread a(frames), b(frames);
    std::thread drops([&] {
        for (int i = 0; i < 1000; ++i) metrics.recordDroppedFrame();
    });
    // The values are discarded; these calls are there to overlap with the recording threads.
    for (int i = 0; i < 100; ++i) (void)metrics.snapshot();
    a.join();
    b.join();
    drops.join();
    const auto snapshot = metrics.snapshot();
    // Checked after the joins, when the totals must be exact: 2 × 2000 frames. A lost update would
    // leave them short.
    EXPECT_EQ(snapshot.totalFrames, 4000u);
    EXPECT_EQ(snapshot.droppedFrames, 1000);
}

}  // namespace
}  // namespace ulvano
