// Memory of two running copies that share one settings file and follow a large media library
// while they take turns changing it: each copy is a child process running the stream control
// view model over the standard settings store and preferences, as the application does (its
// own settings folder through XDG_CONFIG_HOME, a media item selected and previewed), without
// the window. The benchmark reads both copies' resident memory from /proc when each is ready
// (every thumbnail made) and again after the turns.
//
// A turn, taken by one copy at a time, is what a user does in a hurry: the codec switched
// twice, 150 JPEG-quality changes 20 ms apart, an item turned, a file imported and an item
// removed. The other copy follows every write.
//
//   library_memory_bench                                   60 s of turns, 600 items
//   ULVANO_BENCH_SECONDS=600 library_memory_bench          the ten-minute run
//   ULVANO_BENCH_ITEMS=<n> ULVANO_BENCH_TURN_MS=<ms>       library size, length of a turn
//
// Counters (MB unless named otherwise): rss_a_start, rss_a_end, rss_b_start, rss_b_end;
// for copy a at its end: thumbnails (the pictures the library holds), heap (malloc in use),
// main_queue (tasks waiting for the main thread), thumbnails_in_flight.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Core/Transport/DeviceDiscoverySources.h"
#include "Core/Transport/DeviceHubManager.h"
#include "Core/Transport/DeviceLinkFactory.h"
#include "Features/Preview/ViewModels/PreviewViewModel.h"
#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Shared/Configuration/AppPreferencesManager.h"

extern char** environ;

namespace {

using namespace ulvano;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

long environmentNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end && *end == '\0' && value > 0 ? value : fallback;
}

// Resident set of a process in MB, from /proc/<pid>/status; 0 when it cannot be read.
double residentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// ---- A copy (child process) ----

// No phones here: the hub lists none.
class NoDevices final : public DeviceDiscoverySources {
public:
    void startMonitoring(std::function<void()>) override {}
    Task<std::vector<ConnectedDeviceItem>> scanAccessoryDevices() override { co_return std::vector<ConnectedDeviceItem>{}; }
    Task<std::vector<ConnectedDeviceItem>> scanAdbDevices() override { co_return std::vector<ConnectedDeviceItem>{}; }
    std::vector<ConnectedDeviceItem> usbmuxdDevices() override { return {}; }
};

class NoLinks final : public DeviceLinkFactory {
public:
    std::shared_ptr<FrameTransporter> makeLink(const ConnectedDeviceItem&) override { return nullptr; }
};

// One line about what the copy holds: the pictures of its library, malloc's heap in use, the
// main thread's backlog.
std::string breakdown(const StreamControlViewModel& model, const ManualMainQueue& queue) {
    const auto library = model.availableMediaSources().get();
    std::set<const void*> seen;
    double pictureBytes = 0;
    std::size_t withPicture = 0;
    for (const auto& item : library) {
        const VideoFrame& picture = item.thumbnail();
        if (!picture) continue;
        ++withPicture;
        if (seen.insert(picture.data()).second)
            pictureBytes += static_cast<double>(picture.stride()) * picture.height();
    }
    const struct mallinfo2 heap = mallinfo2();
    std::ostringstream line;
    line << "items=" << library.size() << " pictures=" << withPicture
         << " thumbnails_mb=" << pictureBytes / (1 << 20)
         << " heap_mb=" << static_cast<double>(heap.uordblks + heap.hblkhd) / (1 << 20)
         << " main_queue=" << queue.pendingCount() << " thumbnails_in_flight=" << model.thumbnailsInFlight()
         << " rss_mb=" << residentMB(getpid());
    return line.str();
}

bool stdinHasLine(std::string& line) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, 0) <= 0) return false;
    char buffer[256];
    const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer - 1);
    if (got <= 0) {
        line = "quit";  // the benchmark went away
        return true;
    }
    line.assign(buffer, static_cast<std::size_t>(got));
    return true;
}

int runCopy(const std::string& name, const fs::path& media, int seconds, int turnMs, int myParity) {
    ScopedManualMainQueue queue;
    DeviceHubManager::Dependencies hubParts;
    hubParts.discovery = std::make_shared<NoDevices>();
    hubParts.linkFactory = std::make_shared<NoLinks>();
    hubParts.pollInterval = std::chrono::hours(1);
    auto hub = DeviceHubManager::create(std::move(hubParts));
    StreamControlViewModel::Dependencies deps;
    deps.preferences = AppPreferencesManager::shared();
    deps.deviceHub = hub;
    deps.fetchAvailableSources = []() -> Task<std::vector<StreamSourceDescriptor>> {
        co_return std::vector<StreamSourceDescriptor>{StreamSourceDescriptor::display(1, "Display", true)};
    };
    deps.screenRefreshRates = [] { return std::vector<double>{60.0}; };
    deps.detectEncoders = [] { return std::vector<EncoderOption>{}; };
    deps.cpuBrandString = [] { return std::string("bench"); };
    deps.mainDisplayID = [] { return std::optional<std::uint32_t>(1); };
    auto preview = PreviewViewModel::create();
    auto model = StreamControlViewModel::create(deps, preview);
    auto& prefs = *deps.preferences;

    // Ready once every picture the library can have is there.
    queue->runUntil(
        [&] {
            const auto library = model->availableMediaSources().get();
            return model->thumbnailsInFlight() == 0 && !library.empty() &&
                   std::all_of(library.begin(), library.end(), [](const DisplaySourceItem& item) {
                       return static_cast<bool>(item.thumbnail());
                   });
        },
        std::chrono::minutes(10));
    std::printf("ready %s %s\n", name.c_str(), breakdown(*model, *queue).c_str());
    std::fflush(stdout);

    std::string command;
    while (!stdinHasLine(command)) queue->runFor(std::chrono::milliseconds(20));
    if (command.rfind("go", 0) != 0) return 0;

    std::mt19937 random(static_cast<unsigned>(myParity + 1));
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    const std::string still = (media / "item-0.jpg").string();
    long lastTurn = -1;
    int qualityChanges = 0, turns = 0;
    while (Clock::now() < end) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        const long turn = since / turnMs;
        if (turn % 2 == myParity && turn != lastTurn) {
            {
                lastTurn = turn;
                ++turns;
                model->setSelectedVideoCodec(VideoCodecFormat::h264);
                queue->runFor(std::chrono::milliseconds(200));
                model->setSelectedVideoCodec(VideoCodecFormat::jpeg);
                for (int i = 0; i < 150; ++i) {
                    model->setJpegQuality(static_cast<double>(1 + random() % 100));
                    ++qualityChanges;
                    queue->runFor(std::chrono::milliseconds(20));
                }
                auto library = model->availableMediaSources().get();
                if (!library.empty()) model->rotateMediaSource(library[random() % library.size()]);
                queue->runFor(std::chrono::milliseconds(100));
                // One in, one out: the library stays the same size.
                model->importMediaURL(still);
                queue->runFor(std::chrono::milliseconds(100));
                library = model->availableMediaSources().get();
                if (library.size() > 1) model->removeMediaSource(library.back());
                continue;
            }
        }
        queue->runFor(std::chrono::milliseconds(20));
    }
    // The last notices of the other copy's last turn.
    queue->runFor(std::chrono::seconds(2));
    prefs.defaults()->flush();
    std::printf("end %s turns=%d quality_changes=%d %s\n", name.c_str(), turns, qualityChanges,
                breakdown(*model, *queue).c_str());
    std::fflush(stdout);
    while (!stdinHasLine(command)) queue->runFor(std::chrono::milliseconds(20));
    return 0;
}

// ---- The benchmark (parent) ----

// A copy as a child process: arguments without a shell, its own settings and runtime folders,
// its standard input and output on pipes.
class Copy {
public:
    Copy(const std::string& self, const std::vector<std::string>& arguments, const fs::path& root) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            if (text.rfind("XDG_CONFIG_HOME=", 0) == 0 || text.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
            environment.push_back(text);
        }
        environment.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        environment.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
        std::vector<std::string> argv{self};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argvp, envp;
        for (auto& text : argv) argvp.push_back(text.data());
        argvp.push_back(nullptr);
        for (auto& text : environment) envp.push_back(text.data());
        envp.push_back(nullptr);
        const int failed = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argvp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        input_ = toChild[1];
        output_ = fromChild[0];
        if (failed != 0) throw std::runtime_error("cannot start a copy");
    }
    ~Copy() {
        if (input_ >= 0) close(input_);
        if (pid_ > 0) {
            const auto deadline = Clock::now() + std::chrono::seconds(20);
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                usleep(20000);
            }
        }
        if (output_ >= 0) close(output_);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t written = write(input_, text.data(), text.size());
    }
    // The next line beginning with `word`; empty when the copy ended or `limit` passed.
    std::string awaitLine(const std::string& word, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            const auto newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                if (line.rfind(word, 0) == 0) return line;
                continue;
            }
            pollfd fd{output_, POLLIN, 0};
            if (poll(&fd, 1, 200) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(output_, buffer, sizeof buffer);
            if (got <= 0) return {};
            pending_.append(buffer, static_cast<std::size_t>(got));
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

void runTool(std::vector<std::string> argv) {
    std::vector<char*> argvp;
    for (auto& text : argv) argvp.push_back(text.data());
    argvp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argvp[0], nullptr, nullptr, argvp.data(), environ) != 0)
        throw std::runtime_error("cannot run " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

// `count` media files (one in 60 a short video, the rest 1920 x 1080 photos) and the settings
// file that lists them, on the Media tab with the first one selected and JPEG chosen.
void makeLibrary(const fs::path& root, int count) {
    const fs::path media = root / "media";
    fs::create_directories(media);
    fs::create_directories(root / "config" / "ulvano");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    const fs::path still = media / "source.jpg", clip = media / "source.mp4";
    runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=1", "-frames:v", "1", "-y",
             still.string()});
    runTool({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "2", "-pix_fmt",
             "yuv420p", "-y", clip.string()});
    nlohmann::json library = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        const bool video = i % 60 == 59;
        const fs::path file = media / ("item-" + std::to_string(i) + (video ? ".mp4" : ".jpg"));
        fs::copy_file(video ? clip : still, file, fs::copy_options::overwrite_existing);
        library.push_back({{"id", "media_" + std::to_string(i)},
                           {"name", file.filename().string()},
                           {"path", file.string()},
                           {"isVideo", video},
                           {"rotationAngle", 0}});
    }
    const nlohmann::json settings{{AppPreferencesManager::savedMediaLibraryKey, library},
                                  {AppPreferencesManager::lastSelectedCategoryKey, "Media"},
                                  {AppPreferencesManager::lastSelectedSourceIDKey, "media_0"},
                                  {AppPreferencesManager::selectedVideoCodecKey, "JPEG"}};
    std::ofstream(root / "config" / "ulvano" / "defaults.json") << settings.dump(2);
}

std::map<std::string, double> fields(const std::string& line) {
    std::map<std::string, double> values;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals != std::string::npos) values[word.substr(0, equals)] = std::strtod(word.c_str() + equals + 1, nullptr);
    }
    return values;
}

std::string selfPath;

void BM_TwoCopiesTakingTurns(benchmark::State& state) {
    const int items = static_cast<int>(environmentNumber("ULVANO_BENCH_ITEMS", 600));
    const int seconds = static_cast<int>(environmentNumber("ULVANO_BENCH_SECONDS", 60));
    const int turnMs = static_cast<int>(environmentNumber("ULVANO_BENCH_TURN_MS", 10000));
    char folder[] = "/tmp/ulvano-library-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path root(folder);
    for (auto _ : state) {
        try {
            makeLibrary(root, items);
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
        const std::vector<std::string> common{(root / "media").string(), std::to_string(seconds), std::to_string(turnMs)};
        const auto arguments = [&](const char* name, const char* parity) {
            std::vector<std::string> list{"--copy", name};
            list.insert(list.end(), common.begin(), common.end());
            list.push_back(parity);
            return list;
        };
        Copy a(selfPath, arguments("a", "0"), root);
        const std::string readyA = a.awaitLine("ready", std::chrono::minutes(10));
        const double rssAStart = residentMB(a.pid());
        // The second copy starts while the first runs, as a second display's would.
        Copy b(selfPath, arguments("b", "1"), root);
        const std::string readyB = b.awaitLine("ready", std::chrono::minutes(10));
        const double rssBStart = residentMB(b.pid());
        if (readyA.empty() || readyB.empty()) {
            state.SkipWithError("a copy did not get ready");
            break;
        }
        a.send("go");
        b.send("go");
        const auto limit = std::chrono::seconds(seconds + 300);
        const std::string endA = a.awaitLine("end", limit);
        const double rssAEnd = residentMB(a.pid());
        const std::string endB = b.awaitLine("end", limit);
        const double rssBEnd = residentMB(b.pid());
        a.send("quit");
        b.send("quit");
        std::fprintf(stderr, "%s\n%s\n%s\n%s\n", readyA.c_str(), readyB.c_str(), endA.c_str(), endB.c_str());
        if (endA.empty() || endB.empty()) {
            state.SkipWithError("a copy did not finish its turns");
            break;
        }
        const auto atEnd = fields(endA);
        state.counters["rss_a_start"] = rssAStart;
        state.counters["rss_b_start"] = rssBStart;
        state.counters["rss_a_end"] = rssAEnd;
        state.counters["rss_b_end"] = rssBEnd;
        state.counters["thumbnails"] = atEnd.count("thumbnails_mb") ? atEnd.at("thumbnails_mb") : 0;
        state.counters["heap"] = atEnd.count("heap_mb") ? atEnd.at("heap_mb") : 0;
        state.counters["main_queue"] = atEnd.count("main_queue") ? atEnd.at("main_queue") : 0;
        state.counters["thumbnails_in_flight"] = atEnd.count("thumbnails_in_flight") ? atEnd.at("thumbnails_in_flight") : 0;
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_TwoCopiesTakingTurns)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // A copy: --copy <name> <media folder> <seconds> <turn ms> <parity>.
    if (argc == 7 && std::strcmp(argv[1], "--copy") == 0)
        return runCopy(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    selfPath = fs::canonical("/proc/self/exe").string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
