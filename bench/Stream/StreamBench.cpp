// The stream as a user starts it, end to end: screen capture of a private Xvfb screen whose
// content scrolls -> StreamPipelineCoordinator -> DeviceHubManager::broadcastFrame -> TCP link ->
// a receiver on loopback. The receiver runs in a child process (this program started again with
// --receive), so its reading and decoding do not count against the sending side. It notes, for
// every frame packet, the moment the whole packet arrived minus the packet's capture timestamp
// (both CLOCK_MONOTONIC) and whether the frame decodes (libavcodec, TurboJPEG).
//
// Each case prints one line a script can read:
//   STREAM case=<name> p50_ms= p95_ms= p99_ms= delivered_fps= decoded_fps= freeze_ms= sender_cores=
//          sent_fps= decoded_of_sent= first_frame_ms= first_second_p50_ms= key_kb= delta_kb= ...
//          sent_size=<width>x<height>
// then one line per link, whose figures are also the counters link<i>_fps, link<i>_mbps and
// link<i>_kf_per_s (what a slow link costs the others shows in their bit rate and key frames):
//   LINK case=<name> link=<i> capped=<0|1> delivered_fps= decoded_fps= mbps= keys_per_s= freeze_ms=
// and the encoder-alone cases ("the floor") print
//   ENCODER case=<name> encode_p50_ms= encode_p99_ms= cores= key_kb= delta_kb= key_psnr_db= delta_psnr_db=
//
// Environment: STREAM_BENCH_SECONDS (measured seconds per case, default 8), STREAM_BENCH_DISPLAY
// (the first of two free X display numbers, default 44), STREAM_BENCH_DUMP (a folder: each link's
// received video is written there as <case>_link<i>.h264 / .hevc, for a decoder of one's choice).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "Core/Pipeline/KeyFrameRequestGate.h"
#include "Core/Pipeline/StreamPipelineCoordinator.h"
#include "Core/Transport/DeviceDiscoverySources.h"
#include "Core/Transport/DeviceHubManager.h"
#include "Core/Transport/DeviceLinkFactory.h"
#include "Core/Transport/Network/PacketFraming.h"
#include "Core/Transport/Network/TCPSocketTransporter.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Defaults/DefaultsStore.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/Task.h"
#include "Platform/Jpeg/JpegDecompressor.h"
#include "Platform/Video/VideoDecoder.h"
#include "Platform/Video/VideoEncoder.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11ScreenSource.h"
#include "Shared/Configuration/AppPreferencesManager.h"

using namespace ulvano;
using namespace ulvano::bench;

namespace {

// Set first thing in main; runStream starts the receiver from it.
std::string selfPath;

// Unset and empty both give the fallback. Text that is not a number gives 0, as atof does.
double envNumber(const char* name, double fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::atof(text);
}

// User and system time of all threads in this process, the one drawing the desktop included. Child
// processes are left out, so the X server and the receiver do not show in it.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes a copy because it sorts. The index is rounded to the nearest: of 10 values, p 0.5 gives
// index 5 and p 0.95 index 9, the largest. No values give NaN, which is printed as such.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

// MARK: - The receiver (child process)

bool readExactly(int fd, std::uint8_t* out, size_t length) {
    // A stream socket may return less than asked for, so the loop goes on until length is used up.
    // False means the peer closed or the read failed, perhaps with part of the buffer already
    // filled.
    while (length > 0) {
        const ssize_t n = read(fd, out, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Most significant byte first: 00 01 02 03 gives 66051. Each byte is widened before its shift, so
// a high first byte does not reach a sign bit.
std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Reads at a share of the stream's own rate (0: as fast as the socket gives). The rate is the
// one measured over the first seconds, read uncapped.
class RateCap {
public:
    // runStream adds this to its warm-up, so a longer measurement also moves the start of the
    // measured window.
    static constexpr double measureSeconds = 1.5;

    explicit RateCap(double share) : share_(share), start_(std::chrono::steady_clock::now()) {}
    // Returns how many bytes the caller may read now, sleeping until there is at least one. The
    // amount is booked before it is read, so the caller must read exactly that many. The first
    // calls only count what passes; after measureSeconds the share of that rate becomes the cap.
    size_t allowance(size_t wanted) {
        if (share_ <= 0) return wanted;
        if (rate_ <= 0) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            if (measured_ == 0) start_ = std::chrono::steady_clock::now();  // from the first byte
            // elapsed was taken before the clock was restarted above, so the test of measured_
            // keeps the very first request in the measuring phase whatever elapsed says.
            if (elapsed < measureSeconds || measured_ == 0) {
                measured_ += wanted;
                return wanted;
            }
            // In bytes per second: 3,000,000 bytes counted in 1.5 seconds at a share of 0.7 give
            // 1,400,000.
            rate_ = share_ * static_cast<double>(measured_) / elapsed;
            // The budget starts from here with consumed_ at 0, so what was read while measuring is
            // not charged against the cap.
            start_ = std::chrono::steady_clock::now();
        }
        for (;;) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            // A small burst allowance, as a radio link has.
            const double budget = rate_ * elapsed + 32 * 1024 - static_cast<double>(consumed_);
            // Less than one whole byte would be cut to 0, and the caller would then loop without
            // reading anything.
            if (budget >= 1) {
                const size_t take = std::min(wanted, static_cast<size_t>(budget));
                consumed_ += take;
                return take;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // Stays 0 until the measurement is over, which is how receiveOne recognises the moment the cap
    // takes hold.
    double rate() const { return rate_; }

private:
    double share_;
    double rate_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::uint64_t measured_ = 0;
    std::uint64_t consumed_ = 0;
};

// The decoder and socket threads of all links write to one standard output; the lock keeps their
// lines from mixing.
std::mutex outputMutex;

// Standard output is a pipe here and would be buffered in blocks. Without the flush the parent
// would wait for the PORTS line while it sat in the buffer.
void emit(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// One frame on its way from the socket thread to the decoder thread of its link. Codec 1 is
// decoded as JPEG, 2 as H.264 and anything else as HEVC; bytes counts the payload without the
// header.
struct Received {
    std::uint64_t arrivalNs;
    std::uint64_t captureNs;
    size_t bytes;
    bool key;
    std::uint8_t codec;
    std::vector<std::uint8_t> payload;
};

// Serves one link from accept to close. This thread reads packets and stamps their arrival, while
// a second one decodes them and prints a line per frame. It takes over the listener and closes it,
// so a link that drops cannot connect again.
void receiveOne(int index, int listener, double cap, const std::string& dumpPrefix) {
    const int fd = accept(listener, nullptr, nullptr);
    close(listener);
    if (fd < 0) return;
    if (cap > 0) {
        const int small = 64 * 1024;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Received> queue;
    bool ended = false;
    // Decoding on a thread of its own: a slow decode never delays the next arrival.
    std::thread decoder([&] {
        std::unique_ptr<VideoDecoder> video;
        JpegDecompressor jpeg;
        std::FILE* dump = nullptr;
        for (;;) {
            Received frame;
            {
                std::unique_lock lock(mutex);
                // The queue has no upper limit: a decoder slower than the link makes it grow
                // instead of holding up the reading, which would distort the arrival times.
                ready.wait(lock, [&] { return !queue.empty() || ended; });
                // An empty queue here means ended is set. Frames queued before the end are still
                // decoded and reported first.
                if (queue.empty()) return;
                frame = std::move(queue.front());
                queue.pop_front();
            }
            bool decoded = false;
            if (frame.codec == 1) {
                decoded = static_cast<bool>(jpeg.decompress(frame.payload));
            } else {
                const VideoCodec codec = frame.codec == 2 ? VideoCodec::h264 : VideoCodec::hevc;
                // The decoder is kept from frame to frame because delta frames build on earlier
                // ones. A change of codec starts a new one, which needs a key frame before it can
                // decode.
                if (!video || video->codec() != codec) video = std::make_unique<VideoDecoder>(codec);
                decoded = static_cast<bool>(video->decode(frame.payload));
                // Opened at the first video frame and named after that frame's codec; JPEG frames
                // are not written to it.
                if (!dump && !dumpPrefix.empty())
                    dump = std::fopen((dumpPrefix + (frame.codec == 2 ? ".h264" : ".hevc")).c_str(), "wb");
                if (dump) std::fwrite(frame.payload.data(), 1, frame.payload.size(), dump);
            }
            // The handler in runStream reads these fields by position: link, arrival, capture,
            // bytes, key, decoded. Change both together.
            char line[160];
            std::snprintf(line, sizeof line, "F %d %llu %llu %zu %d %d", index,
                          static_cast<unsigned long long>(frame.arrivalNs),
                          static_cast<unsigned long long>(frame.captureNs), frame.bytes, frame.key ? 1 : 0,
                          decoded ? 1 : 0);
            emit(line);
        }
        if (dump) std::fclose(dump);
    });
    RateCap rate(cap);
    bool capReported = false;
    for (;;) {
        // Offsets used below: the magic at 0, a byte that must be 1 at 4, the codec at 5, the key
        // flag at 6, the length at 7 and the capture time at 11. The header goes through the cap
        // as well.
        std::uint8_t header[PacketFraming::frameHeaderSize];
        bool ok = true;
        for (size_t got = 0; ok && got < sizeof header;) {
            const size_t take = rate.allowance(sizeof header - got);
            ok = readExactly(fd, header + got, take);
            got += take;
        }
        // A packet that does not start as expected ends the link, because there is no way to find
        // the next packet boundary in the byte stream.
        if (!ok || !PacketFraming::startsWithMagic(header) || header[4] != 1) break;
        const std::uint32_t length = be32(header + 7);
        // Checked before the payload is sized: a length below 16 would wrap around in the
        // subtraction, and a damaged one could ask for gigabytes. The length counts 16 bytes
        // besides the payload, so 5016 means a payload of 5000.
        if (length < 16 || length > 256u * 1024 * 1024) break;
        Received frame;
        frame.codec = header[5];
        frame.key = header[6] == 1;
        // Two 32-bit halves, the high one first, make the 64-bit nanosecond time.
        frame.captureNs = static_cast<std::uint64_t>(be32(header + 11)) << 32 | be32(header + 15);
        frame.payload.resize(length - 16);
        // Pieces of at most 16 KiB spread a capped read over time; a large key frame thus arrives
        // slowly, as on a slow link.
        for (size_t got = 0; ok && got < frame.payload.size();) {
            const size_t take = rate.allowance(std::min<size_t>(frame.payload.size() - got, 16 * 1024));
            ok = readExactly(fd, frame.payload.data() + got, take);
            got += take;
        }
        if (!ok) break;
        // Taken after the last byte and before queueing, so the latency covers the whole packet
        // but no decoding.
        frame.arrivalNs = hostTimeNs();
        frame.bytes = frame.payload.size();
        // Sent once per capped link, after the first frame that completes with the cap in force.
        // The parent prints the rate as cap_mbps.
        if (!capReported && rate.rate() > 0) {
            capReported = true;
            emit("CAP " + std::to_string(index) + " " + std::to_string(rate.rate()));
        }
        std::lock_guard lock(mutex);
        queue.push_back(std::move(frame));
        ready.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        // Set under the lock, so the decoder cannot miss it between testing its condition and
        // going to sleep.
        ended = true;
        ready.notify_one();
    }
    // The decoder uses this function's queue, mutex and flags by reference, so it has to finish
    // before they go out of scope.
    decoder.join();
    close(fd);
}

// Links from `firstCapped` on read at `cap`; the others read as fast as the socket gives.
int receiverMain(int links, double cap, int firstCapped, const std::string& dumpPrefix) {
    std::vector<int> listeners;
    std::string ports = "PORTS";
    for (int i = 0; i < links; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (cap > 0 && i >= firstCapped) {
            // A small window makes the capped reader's backlog reach the sender's queue.
            const int small = 64 * 1024;
            // Set before listen: accepted sockets inherit the size, and TCP settles its window
            // scaling while the connection is being set up.
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The port is left at 0, so the system picks a free one and getsockname reads it back.
        // Benchmarks running side by side therefore do not collide.
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0) return 2;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        ports.append(" ").append(std::to_string(ntohs(address.sin_port)));
        listeners.push_back(fd);
    }
    // Printed when every socket is already listening, so a sender that connects at once is not
    // refused. The order is that of the links, and the parent pairs the ports with its devices by
    // position.
    emit(ports);
    std::vector<std::thread> threads;
    for (int i = 0; i < links; ++i)
        threads.emplace_back(receiveOne, i, listeners[static_cast<size_t>(i)], i >= firstCapped ? cap : 0.0,
                             dumpPrefix.empty() ? std::string() : dumpPrefix + "_link" + std::to_string(i));
    for (auto& thread : threads) thread.join();
    // Comes after every link's decoder has finished, so no frame line can follow it.
    emit("DONE");
    return 0;
}

// MARK: - The sending side

class BenchDiscovery final : public DeviceDiscoverySources {
public:
    // runStream fills this before it asks the hub to refresh. The devices are offered as ADB
    // devices alone; the other two sources stay empty.
    std::vector<ConnectedDeviceItem> devices;
    // The callback is dropped, so no device change is ever announced from here.
    void startMonitoring(std::function<void()>) override {}
    Task<std::vector<ConnectedDeviceItem>> scanAccessoryDevices() override { co_return std::vector<ConnectedDeviceItem>{}; }
    Task<std::vector<ConnectedDeviceItem>> scanAdbDevices() override { co_return devices; }
    std::vector<ConnectedDeviceItem> usbmuxdDevices() override { return {}; }
};

class BenchLinks final : public DeviceLinkFactory {
public:
    std::map<std::string, std::uint16_t> ports;
    // Each device id leads to its receiver's port on loopback. An id without a port makes at()
    // throw std::out_of_range, so ports must be filled before streaming starts.
    std::shared_ptr<FrameTransporter> makeLink(const ConnectedDeviceItem& device) override {
        return TCPSocketTransporter::create(device.id(), "127.0.0.1", ports.at(device.id()));
    }
};

// kCases fills this by position, so a new member belongs at the end, with a default. The name also
// becomes part of the dump file's name and must suit one.
struct StreamCase {
    const char* name;
    VideoCodecFormat codec;
    int screenWidth, screenHeight;
    int fps;
    double mbps;
    int links = 1;
    // The receiver reads at this share of the stream's bit rate; 0: uncapped.
    double capShare = 0;
    // Only the last link reads at capShare (a slow phone beside healthy ones); else every link.
    bool capLastOnly = false;
    // A case measured against a capped one starts its window as late, on the same stretch of the
    // scrolling desktop.
    bool warmsUpAsCapped = false;
};

// One decoded F line. Records of all links share one vector in the order their decoders printed
// them, so readers select by link.
struct Record {
    int link;
    std::uint64_t arrivalNs, captureNs;
    size_t bytes;
    bool key, decoded;
};

template <class Done>
bool pump(ManualMainQueue& queue, Done done, std::chrono::seconds limit) {
    return queue.runUntil(done, limit);
}

// Runs a coroutine to its end from plain code while this thread keeps turning the main queue the
// coroutine may depend on. An exception inside it is thrown again here as a runtime_error that
// names the step, and so is a wait of more than 30 seconds.
void runTask(ManualMainQueue& queue, Task<void> task, const char* what) {
    // Shared with the coroutine, because after a timeout this function returns while the coroutine
    // may still finish and write its result.
    auto state = std::make_shared<std::pair<std::atomic<bool>, std::string>>();
    // The lambda captures nothing and gets everything as parameters: those are kept in the
    // coroutine's frame, whereas captures would vanish with the temporary lambda at its first
    // suspension.
    detach([](Task<void> inner, std::shared_ptr<std::pair<std::atomic<bool>, std::string>> out) -> Task<void> {
        try {
            co_await inner;
        } catch (const std::exception& error) {
            out->second = error.what();
        }
        // Stored after the message, so whoever sees true also sees the complete text.
        out->first.store(true);
    }(std::move(task), state));
    if (!pump(queue, [&] { return state->first.load(); }, std::chrono::seconds(30)))
        throw std::runtime_error(std::string(what) + " did not finish");
    if (!state->second.empty()) throw std::runtime_error(std::string(what) + ": " + state->second);
}

int displayNumber() { return static_cast<int>(envNumber("STREAM_BENCH_DISPLAY", 44)); }

// Measures one case from screen to receiver. It starts the X server, the desktop and the receiver,
// connects one link per device, joins coordinator and hub through callbacks, lets the stream warm
// up and then opens the window. After that it stops everything in order, so that the last lines
// arrive before the figures are computed. The objects are declared in order of dependence, since
// they are destroyed in reverse: the desktop goes before its server.
void runStream(benchmark::State& state, const StreamCase& c) {
    const double seconds = envNumber("STREAM_BENCH_SECONDS", 8);
    // A capped reader measures the stream's rate first; the window opens once the cap holds.
    const double warmup = c.capShare > 0 || c.warmsUpAsCapped ? 1.5 + RateCap::measureSeconds + 0.5 : 1.5;
    PrivateXServer server(displayNumber(), c.screenWidth, c.screenHeight);
    // The coordinator is not told a display below, so the environment has to name the private one
    // before it is created.
    setenv("DISPLAY", server.display().c_str(), 1);
    MovingDesktop desktop(server.display(), c.screenWidth, c.screenHeight);

    // The receiver.
    const double capShare = c.capShare;
    // The receiver's handler uses these by reference from the reader thread. They are declared
    // before the child process, whose destructor joins that thread, so they outlive every call.
    std::mutex recordMutex;
    std::vector<Record> records;
    std::vector<std::uint16_t> ports;
    std::atomic<bool> done{false};
    double capRate = 0;  // bytes per second, under recordMutex
    std::condition_variable portsReady;
    // With two links and capLastOnly this is 1: link 0 reads freely and link 1 is capped. With 0
    // the cap applies to every link, or to none when capShare is 0.
    const int firstCapped = c.capLastOnly ? c.links - 1 : 0;
    const char* dumpDir = std::getenv("STREAM_BENCH_DUMP");
    const std::string dumpPrefix =
        dumpDir && *dumpDir ? (std::filesystem::path(dumpDir) / c.name).string() : std::string();
    // main reads these arguments by position, so the two lists have to change together.
    ChildProcess receiver({selfPath, "--receive", std::to_string(c.links), std::to_string(capShare),
                           std::to_string(firstCapped), dumpPrefix},
                          [&](const std::string& line) {
                              std::istringstream in(line);
                              std::string kind;
                              in >> kind;
                              std::lock_guard lock(recordMutex);
                              if (kind == "PORTS") {
                                  int port;
                                  while (in >> port) ports.push_back(static_cast<std::uint16_t>(port));
                                  portsReady.notify_all();
                              } else if (kind == "F") {
                                  Record r{};
                                  int key = 0, decoded = 0;
                                  in >> r.link >> r.arrivalNs >> r.captureNs >> r.bytes >> key >> decoded;
                                  r.key = key;
                                  r.decoded = decoded;
                                  records.push_back(r);
                              } else if (kind == "CAP") {
                                  // Several capped links report one after another; capRate keeps
                                  // the last.
                                  int link = 0;
                                  in >> link >> capRate;
                              } else if (kind == "DONE") {
                                  done.store(true);
                              }
                          });
    {
        std::unique_lock lock(recordMutex);
        // All ports must be known before a link is made. A receiver that failed to bind exits
        // without printing them, and this wait then runs out.
        if (!portsReady.wait_for(lock, std::chrono::seconds(10), [&] { return ports.size() == size_t(c.links); })) {
            state.SkipWithError("the receiver did not start");
            return;
        }
    }

    ScopedManualMainQueue queue;
    auto discovery = std::make_shared<BenchDiscovery>();
    auto links = std::make_shared<BenchLinks>();
    for (int i = 0; i < c.links; ++i) {
        const std::string id = "bench_" + std::to_string(i);
        discovery->devices.emplace_back(id, id, "", DevicePlatform::android, DeviceConnectionState::online, true,
                                        std::nullopt, 0, 60.0, "1920 \u00D7 1080");
        // The index ties device, port and link number together: bench_0 connects to the first port
        // and is link 0 in every record.
        links->ports[id] = ports[static_cast<size_t>(i)];
    }
    auto hub = DeviceHubManager::create({discovery, links, std::chrono::hours(1), {}});
    hub->refreshDevices();
    // The device list has to be complete first, because startStreaming below refers to the devices
    // by id.
    pump(*queue, [&] { return !hub->isScanning.get() && hub->connectedDevices.get().size() == size_t(c.links); },
         std::chrono::seconds(10));

    // Named after the process id, so two benchmarks at once do not share settings; removed again
    // at the end.
    const auto settingsDir = std::filesystem::temp_directory_path() / ("ulvano-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(settingsDir);
    StreamPipelineCoordinator::Environment environment;
    environment.preferences = std::make_shared<AppPreferencesManager>(DefaultsStore::forFile(settingsDir / "d.json"));
    environment.preferences->setJpegCompressionPreviewEnabled(false);
    // As the devices ask: at most 1920x1080, a smaller screen at its own size.
    auto coordinator = StreamPipelineCoordinator::create(
        c.codec, c.mbps, 80,
        StreamPipelineCoordinator::Dimensions{std::min(c.screenWidth, 1920), std::min(c.screenHeight, 1080)}, c.fps,
        std::move(environment));
    std::mutex sentMutex;
    // Entry i here and entry i of encodedAt describe the same frame, so both are appended under
    // one hold of sentMutex.
    std::vector<std::pair<std::uint64_t, bool>> sent;  // capture time, key frame
    std::vector<std::uint64_t> encodedAt;              // when each of them left the encoder
    std::int64_t sentWidth = 0, sentHeight = 0;        // of the newest frame sent
    // Weak, so that the gate's callback does not keep the coordinator alive after the reset below.
    std::weak_ptr<StreamPipelineCoordinator> weakCoordinator = coordinator;
    // As the product joins them: a link that joined gets a key frame, one that lost frames beside
    // a healthy one waits for the next regular key frame.
    KeyFrameRequestGate keyFrames([weakCoordinator] {
        if (auto strong = weakCoordinator.lock()) strong->requestKeyFrame();
    });
    // Notes each encoded frame once, however many links there are, then hands it to the hub. The
    // time is taken before the broadcast, so encoded_p50_ms contains nothing of the network.
    coordinator->onTransmitFrame = [&](const Bytes& data, std::uint64_t ts, std::int64_t w, std::int64_t h,
                                       std::uint8_t codec, bool key) {
        {
            // The lock covers the bookkeeping only and is released before the broadcast, so
            // sending never happens under it.
            std::lock_guard lock(sentMutex);
            sent.emplace_back(ts, key);
            encodedAt.push_back(hostTimeNs());
            sentWidth = w;
            sentHeight = h;
        }
        hub->broadcastFrame(data, ts, w, h, codec, key, std::nullopt);
        // Codec 1 is JPEG, whose pictures decode without any other, so each counts as a key frame
        // for the gate.
        keyFrames.frameBroadcast(key || codec == 1, hub->keyFrameWanted(std::nullopt));
    };

    coordinator->isTransmitBackedUp = [&] { return hub->allLinksBackedUp(std::nullopt); };

    // The links are up before the first picture is captured, so first_frame_ms contains no
    // connecting.
    for (int i = 0; i < c.links; ++i) runTask(*queue, hub->startStreaming("bench_" + std::to_string(i)), "startStreaming");
    // The zero point of first_frame_ms and of the first-second latencies; starting the
    // transmission counts towards both.
    const std::uint64_t startNs = hostTimeNs();
    runTask(*queue, coordinator->startTransmission(), "startTransmission");

    // Arrivals in this stretch enter the first-frame and first-second figures and nothing else.
    queue->runFor(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(warmup)));
    const std::uint64_t windowStart = hostTimeNs();
    const double cpuBefore = cpuSeconds();
    // Each case is registered with one iteration, so this loop runs once and matches the window
    // around it.
    for (auto _ : state) {
        queue->runFor(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    }
    // Read before anything is stopped, so the shutdown does not count as streaming work.
    const double cpuAfter = cpuSeconds();
    const std::uint64_t windowEnd = hostTimeNs();

    // Frames stop first, then the links close. The receiver sees its sockets end, decodes what is
    // queued and prints DONE. The main queue is kept turning during that wait.
    runTask(*queue, coordinator->stopAll(), "stopAll");
    for (int i = 0; i < c.links; ++i) hub->stopStreaming("bench_" + std::to_string(i));
    queue->runUntil([&] { return done.load(); }, std::chrono::seconds(20));
    // On success the reader thread is joined as well, so the records are complete before they are
    // evaluated.
    receiver.waitForExit(5000);
    // The coordinator goes first because its callbacks use the hub by reference; the queue is then
    // drained of what both left behind.
    coordinator.reset();
    hub.reset();
    queue->runUntilIdle();
    std::filesystem::remove_all(settingsDir);

    // Figures over the window (arrivals inside it).
    const double window = static_cast<double>(windowEnd - windowStart) / 1e9;
    // The latencies pool all links. Frame sizes, delivered and decoded describe link 0 alone, so
    // their rates do not grow with the number of links.
    std::vector<double> latencies, firstSecond, keyBytes, deltaBytes;
    long delivered = 0, decoded = 0;
    std::vector<std::uint64_t> decodedArrivals;
    std::uint64_t firstArrival = 0;
    {
        std::lock_guard lock(recordMutex);
        for (const Record& r : records) {
            if (r.link == 0 && (firstArrival == 0 || r.arrivalNs < firstArrival)) firstArrival = r.arrivalNs;
            // Converted before subtracting: the unsigned difference would wrap to a huge number if
            // a capture time lay after the arrival.
            const double latency = (static_cast<double>(r.arrivalNs) - static_cast<double>(r.captureNs)) / 1e6;
            // Tested before the window filter, because the first second lies wholly inside the
            // warm-up, which is at least 1.5 seconds.
            if (r.arrivalNs < startNs + 1'000'000'000ULL) firstSecond.push_back(latency);
            if (r.arrivalNs < windowStart || r.arrivalNs > windowEnd) continue;
            latencies.push_back(latency);
            if (r.link != 0) continue;
            ++delivered;
            (r.key ? keyBytes : deltaBytes).push_back(static_cast<double>(r.bytes) / 1024.0);
            if (r.decoded) {
                ++decoded;
                decodedArrivals.push_back(r.arrivalNs);
            }
        }
    }
    std::sort(decodedArrivals.begin(), decodedArrivals.end());
    // The longest stretch without a new decodable picture, the window's edges included. In a
    // window of 8000 ms with pictures at 100, 116 and 900, the gaps are 100, 16, 784 and 7100, so
    // the result is 7100. With none it is the whole window.
    double freeze = 0;
    std::uint64_t previous = windowStart;
    for (std::uint64_t arrival : decodedArrivals) {
        freeze = std::max(freeze, static_cast<double>(arrival - previous) / 1e6);
        previous = arrival;
    }
    freeze = std::max(freeze, static_cast<double>(windowEnd - previous) / 1e6);
    long sentInWindow = 0, keysSentInWindow = 0;
    std::vector<double> encodeLatencies;  // capture to encoded, the part of the latency before the link
    {
        std::lock_guard lock(sentMutex);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const auto [ts, key] = sent[i];
            // Selected by capture time, while delivered frames are selected by arrival. A frame
            // under way at an edge can count on one side only, so decoded_of_sent may come out
            // slightly above 1.
            if (ts < windowStart || ts > windowEnd) continue;
            ++sentInWindow;
            if (key) ++keysSentInWindow;
            encodeLatencies.push_back(static_cast<double>(encodedAt[i] - ts) / 1e6);
        }
    }
    // Returns 0 for no values, so a case without delta frames prints a plain number there.
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
    };
    const double cores = (cpuAfter - cpuBefore) / window;
    char line[1024];
    std::snprintf(line, sizeof line,
                  "STREAM case=%s p50_ms=%.1f p95_ms=%.1f p99_ms=%.1f delivered_fps=%.1f decoded_fps=%.1f "
                  "freeze_ms=%.0f sender_cores=%.2f sent_fps=%.1f decoded_of_sent=%.2f first_frame_ms=%.0f "
                  "first_second_p50_ms=%.1f key_kb=%.0f delta_kb=%.1f keys_sent_per_s=%.1f keys_delivered_per_s=%.1f "
                  "cap_mbps=%.1f encoded_p50_ms=%.1f encoded_p99_ms=%.1f sent_size=%lldx%lld",
                  c.name, percentile(latencies, 0.5), percentile(latencies, 0.95), percentile(latencies, 0.99),
                  static_cast<double>(delivered) / window, static_cast<double>(decoded) / window, freeze, cores,
                  static_cast<double>(sentInWindow) / window,
                  sentInWindow ? static_cast<double>(decoded) / static_cast<double>(sentInWindow) : 0.0,
                  firstArrival ? static_cast<double>(firstArrival - startNs) / 1e6 : NAN,
                  percentile(firstSecond, 0.5), mean(keyBytes), mean(deltaBytes),
                  static_cast<double>(keysSentInWindow) / window, static_cast<double>(keyBytes.size()) / window,
                  capRate * 8 / 1e6, percentile(encodeLatencies, 0.5), percentile(encodeLatencies, 0.99),
                  static_cast<long long>(sentWidth), static_cast<long long>(sentHeight));
    std::printf("%s\n", line);
    std::fflush(stdout);
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["fps"] = static_cast<double>(delivered) / window;
    state.counters["cores"] = cores;

    // Each link on its own: what a slow one costs the others shows in their bit rate and key frames.
    for (int link = 0; link < c.links; ++link) {
        // Counts again for each link, link 0 included, so that every LINK line stands on the same
        // rules.
        long arrived = 0, decodedHere = 0, keys = 0;
        double bytes = 0;
        std::vector<std::uint64_t> decodedAt;
        {
            std::lock_guard lock(recordMutex);
            for (const Record& r : records) {
                if (r.link != link || r.arrivalNs < windowStart || r.arrivalNs > windowEnd) continue;
                ++arrived;
                bytes += static_cast<double>(r.bytes);
                keys += r.key;
                if (r.decoded) {
                    ++decodedHere;
                    decodedAt.push_back(r.arrivalNs);
                }
            }
        }
        std::sort(decodedAt.begin(), decodedAt.end());
        // The same measure as freeze above, for this link's decoded frames.
        double longest = 0;
        std::uint64_t before = windowStart;
        for (std::uint64_t at : decodedAt) {
            longest = std::max(longest, static_cast<double>(at - before) / 1e6);
            before = at;
        }
        longest = std::max(longest, static_cast<double>(windowEnd - before) / 1e6);
        const bool capped = c.capShare > 0 && link >= firstCapped;
        const double linkFps = static_cast<double>(arrived) / window;
        // Payload only, without packet headers: 15,000,000 bytes in 8 seconds are 15 Mbit/s.
        const double linkMbps = bytes * 8 / window / 1e6;
        const double linkKeys = static_cast<double>(keys) / window;
        std::snprintf(line, sizeof line,
                      "LINK case=%s link=%d capped=%d delivered_fps=%.1f decoded_fps=%.1f decoded_of_delivered=%.3f "
                      "mbps=%.2f keys_per_s=%.2f freeze_ms=%.0f",
                      c.name, link, capped ? 1 : 0, linkFps, static_cast<double>(decodedHere) / window,
                      arrived ? static_cast<double>(decodedHere) / static_cast<double>(arrived) : 0.0, linkMbps,
                      linkKeys, longest);
        std::printf("%s\n", line);
        const std::string prefix = "link" + std::to_string(link) + "_";
        state.counters[prefix + "fps"] = linkFps;
        state.counters[prefix + "mbps"] = linkMbps;
        state.counters[prefix + "kf_per_s"] = linkKeys;
    }
    std::fflush(stdout);
}

// MARK: - The encoder alone, on the same content: the floor, and the key frames' quality

double psnr(const VideoFrame& a, const VideoFrame& b) {
    // Compares the area both pictures have, starting at the top left, so a decoded picture of
    // another size does not lead to reads past an edge.
    const int width = std::min(a.width(), b.width());
    const int height = std::min(a.height(), b.height());
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* pa = a.data() + static_cast<size_t>(y) * static_cast<size_t>(a.stride());
        const std::uint8_t* pb = b.data() + static_cast<size_t>(y) * static_cast<size_t>(b.stride());
        for (int x = 0; x < width * 4; ++x) {
            // Leaves out the fourth byte of each pixel, which carries no colour; hence the 3.0 in
            // the mean below.
            if ((x & 3) == 3) continue;
            const double d = static_cast<double>(pa[x]) - static_cast<double>(pb[x]);
            sum += d * d;
        }
    }
    const double mse = sum / (3.0 * width * height);
    // Identical pictures would give infinity and count as 99 instead. A mean squared error of
    // 6.5025 gives 40 dB, since 65025 / 6.5025 is 10,000.
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Grabs and encodes the same moving desktop on one thread, with no coordinator and no network. The
// first part times the encoder at the case's rate; the second decodes each picture back and
// measures its quality. Both use the same encoder, so the second part goes on with its state.
void runEncoderAlone(benchmark::State& state, VideoCodec codec, int fps, double mbps) {
    const double seconds = envNumber("STREAM_BENCH_SECONDS", 8);
    PrivateXServer server(displayNumber(), 1920, 1080);
    MovingDesktop desktop(server.display(), 1920, 1080);
    X11ScreenSource screen(X11Connection::open(server.display()));
    // Output and area have the same size, so the pictures reach the encoder unscaled, as the
    // quality comparison needs.
    auto grabber = screen.makeGrabber({.area = {0, 0, 1920, 1080}, .outputWidth = 1920, .outputHeight = 1080,
                                       .poolDepth = 3, .showsCursor = false});
    VideoEncoderConfig config;
    config.codec = codec;
    config.width = 1920;
    config.height = 1080;
    config.fps = fps;
    const auto bits = static_cast<std::int64_t>(mbps * 1e6);
    // At 15 Mbit/s the three values are 15,000,000, 22,500,000 and 22,500,000.
    config.rate = {bits, bits * 3 / 2, bits * 3 / 2};
    config.pictureBudgetFrames = 2;  // as the stream sets it
    VideoEncoder encoder(config);
    std::vector<double> encodeMs;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps);
    double cpuBefore = 0, wall = 0;
    for (auto _ : state) {
        cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        const auto end = start + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        while (std::chrono::steady_clock::now() < end) {
            GrabOutcome outcome = grabber->grab(0);
            // A grab without a picture adds no sample; the loop waits for the next deadline and
            // tries again.
            if (outcome.frame) {
                // The clock starts after the grab, so the encode times leave it out. The CPU
                // figures below include grabbing.
                const auto t0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(encoder.encode(outcome.frame, false));
                encodeMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
            next += interval;
            std::this_thread::sleep_until(next);
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Read before the quality part, whose decoding would otherwise be charged to the encoder.
    const double cpuUsed = cpuSeconds() - cpuBefore;
    const double cores = cpuUsed / wall;
    // All CPU time of this process over the pictures encoded: 4 seconds for 480 pictures are 8.3
    // ms each.
    const double cpuPerFrame = encodeMs.empty() ? NAN : cpuUsed * 1000 / static_cast<double>(encodeMs.size());
    // Quality: two seconds more, every picture decoded back; a key frame forced every second.
    VideoDecoder decoder(codec);
    std::vector<double> keyPsnr, deltaPsnr, keyKb, deltaKb;
    for (int i = 0; i < 2 * fps; ++i) {
        GrabOutcome outcome = grabber->grab(0);
        if (!outcome.frame) continue;
        // At 60 pictures per second a key frame is forced at i 0 and 60. The decoder above is new
        // and cannot start in the middle of the stream.
        auto picture = encoder.encode(outcome.frame, i % fps == 0);
        if (!picture) continue;
        // The decoded picture is compared with the one just encoded, so this relies on encoder and
        // decoder each answering in the same call. A picture held back would be compared with the
        // wrong original.
        VideoFrame back = decoder.decode(picture->data);
        if (!back) continue;
        (picture->isKeyFrame ? keyPsnr : deltaPsnr).push_back(psnr(outcome.frame, back));
        (picture->isKeyFrame ? keyKb : deltaKb).push_back(static_cast<double>(picture->data.size()) / 1024.0);
        std::this_thread::sleep_for(interval);
    }
    // Unlike the one in runStream, this returns NaN for no values, so a missing quality figure
    // cannot pass for 0 dB.
    auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? NAN : sum / static_cast<double>(v.size());
    };
    std::printf("ENCODER case=%s_1080p%d encoder=%s encode_p50_ms=%.1f encode_p99_ms=%.1f cores=%.2f "
                "cpu_ms_per_frame=%.1f key_kb=%.0f delta_kb=%.1f key_psnr_db=%.1f delta_psnr_db=%.1f\n",
                codec == VideoCodec::h264 ? "h264" : "hevc", fps, encoder.encoderName().c_str(),
                percentile(encodeMs, 0.5), percentile(encodeMs, 0.99), cores, cpuPerFrame, mean(keyKb), mean(deltaKb),
                mean(keyPsnr), mean(deltaPsnr));
    std::fflush(stdout);
    state.counters["encode_p50_ms"] = percentile(encodeMs, 0.5);
    state.counters["cores"] = cores;
}

// The order is name, codec, screen width and height, pictures per second, Mbit/s, links, capShare,
// capLastOnly, warmsUpAsCapped. The last entry thus has two links, of which only the second reads
// at 0.7 of the stream's rate.
const StreamCase kCases[] = {
    {"h264_1080p60", VideoCodecFormat::h264, 1920, 1080, 60, 15},
    {"hevc_1080p60_defaults", VideoCodecFormat::h265, 1920, 1080, 60, 15},
    {"hevc_1080p30", VideoCodecFormat::h265, 1920, 1080, 30, 15},
    {"jpeg_q80_1080p60", VideoCodecFormat::jpeg, 1920, 1080, 60, 15},
    {"h264_4k_screen_to_1080p60", VideoCodecFormat::h264, 3840, 2160, 60, 15},
    {"h264_1080p60_three_links", VideoCodecFormat::h264, 1920, 1080, 60, 15, 3},
    {"h264_1080p60_capped_90", VideoCodecFormat::h264, 1920, 1080, 60, 15, 1, 0.9},
    {"h264_1080p60_capped_70", VideoCodecFormat::h264, 1920, 1080, 60, 15, 1, 0.7},
    // One phone alone, then the same phone (link 0) beside a second one whose link carries only
    // 70% of the stream: the second must cost the first nothing.
    {"h264_720p30_alone", VideoCodecFormat::h264, 1280, 720, 30, 15, 1, 0, false, true},
    {"h264_720p30_beside_slow_70", VideoCodecFormat::h264, 1280, 720, 30, 15, 2, 0.7, true},
};

// Registers the cases at run time from the table. The single iteration is needed because the
// library would otherwise call each function repeatedly to find a count, starting servers and
// receivers anew each time.
void registerCases() {
    for (const StreamCase& c : kCases)
        benchmark::RegisterBenchmark((std::string("Stream/") + c.name).c_str(),
                                     [c](benchmark::State& state) {
                                         try {
                                             runStream(state, c);
                                         } catch (const std::exception& error) {
                                             // An error marks this case as skipped and the
                                             // following ones still run. By then the stack has
                                             // unwound, so the case's child processes have been
                                             // ended.
                                             state.SkipWithError(error.what());
                                         }
                                     })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    for (auto [name, codec, fps] : {std::tuple{"h264_1080p60", VideoCodec::h264, 60},
                                    std::tuple{"hevc_1080p60", VideoCodec::hevc, 60}})
        benchmark::RegisterBenchmark((std::string("EncoderAlone/") + name).c_str(),
                                     [codec, fps](benchmark::State& state) {
                                         try {
                                             // Every encoder case runs at 15 Mbit/s, the rate of
                                             // the stream cases, so the figures can be set side by
                                             // side.
                                             runEncoderAlone(state, codec, fps, 15);
                                         } catch (const std::exception& error) {
                                             state.SkipWithError(error.what());
                                         }
                                     })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
    // Resolved to a full path, so starting the receiver does not depend on argv[0] or on the
    // working directory.
    selfPath = std::filesystem::canonical("/proc/self/exe").string();
    // Decided before the benchmark library sees the arguments, as it does not know --receive. The
    // first capped link defaults to 0 and the dump prefix to none.
    if (argc >= 4 && std::strcmp(argv[1], "--receive") == 0)
        return receiverMain(std::atoi(argv[2]), std::atof(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 0,
                            argc >= 6 ? argv[5] : "");
    // Writing to a link whose receiver has gone would otherwise end the whole program; now the
    // write fails with an error instead.
    signal(SIGPIPE, SIG_IGN);
    registerCases();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows, so whatever is left is a mistyped one and
    // nothing is run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
