// The device-packet reader of the TCP link (the adb tunnel's too), as it runs: the input is
// the byte stream a device sends, written to a real loopback connection in chunks of varying
// size, then the device closes its end. Every iteration must end with the link reporting the
// closed stream, and no touch is made of fewer bytes than a touch packet holds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <latch>
#include <mutex>
#include <thread>

#include "Core/Transport/Network/PacketFraming.h"
#include "Core/Transport/Network/TCPSocketTransporter.h"
#include "FuzzSupport.h"
#include "Platform/Dispatch/Task.h"
#include "Platform/Dispatch/WorkerPool.h"

namespace {

using namespace ulvano;

class Recorder final : public FrameTransporterDelegate {
public:
    void didChangeState(FrameTransporter&, DeviceConnectionState) override {}
    void didReceiveTouchEvent(FrameTransporter&, const TouchInputEvent&) override {
        std::lock_guard lock(mutex_);
        ++touches_;
    }
    void didFailWithError(FrameTransporter&, const Error&) override {
        std::lock_guard lock(mutex_);
        failed_ = true;
        changed_.notify_all();
    }
    void didReceiveControlCommand(FrameTransporter&, std::uint8_t, std::uint8_t) override {}

    void reset() {
        std::lock_guard lock(mutex_);
        failed_ = false;
        touches_ = 0;
    }
    bool waitForFailure() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return failed_; });
    }
    std::size_t touches() {
        std::lock_guard lock(mutex_);
        return touches_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool failed_ = false;
    std::size_t touches_ = 0;
};

int listener = -1;
std::uint16_t port = 0;

// Lets go of the link and returns once nothing of it runs any more: the link gone, and the
// shared workers (which stop and join a link's queue when the link ends on that queue) idle
// twice over. libFuzzer looks for leaks between inputs while the process runs; a queue caught
// halfway through its shutdown holds asio's handler memory in transit between threads, where
// the leak check cannot always see it.
//
// Even so, about one input in fifteen ends with more allocations than frees (memory a worker
// frees after the input returns), and after 1,000 such inputs libFuzzer stops checking inputs
// for leaks ("disabled leak detection after every mutation"), between runs 13,000 and 17,000:
// ./test.sh --fuzz runs this target in processes of 4,000 runs and fails on that message. The
// check at exit does not replace the per-input one: it sees only what is still allocated when
// the process ends. Without settle(), the per-input check reported a 65-byte block at about run
// 15,000, while the exit-time check after 140,000 runs found nothing: the block was freed
// later, in transit rather than lost. A clean exit shows that nothing was left unreachable
// when the process ended; only the per-input check names the input that loses memory.
void settle(std::shared_ptr<TCPSocketTransporter> link) {
    const std::weak_ptr<TCPSocketTransporter> weak = link;
    link.reset();
    while (!weak.expired()) std::this_thread::yield();
    constexpr int workers = 4;  // WorkerPool::shared()
    for (int round = 0; round < 2; ++round) {
        auto arrived = std::make_shared<std::latch>(workers);
        for (int i = 0; i < workers; ++i) WorkerPool::shared().post([arrived] { arrived->arrive_and_wait(); });
        arrived->wait();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    port = ntohs(address.sin_port);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto recorder = std::make_shared<Recorder>();
    recorder->reset();
    auto link = TCPSocketTransporter::create("fuzz", "127.0.0.1", port);
    link->setDelegate(recorder);
    syncWait(link->start());
    const int device = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (device < 0) std::abort();
    const int on = 1;
    ::setsockopt(device, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    // Chunk sizes from the first byte: 1 to 64 bytes, so headers and payloads arrive split.
    const std::size_t step = size > 0 ? 1 + data[0] % 64 : 1;
    for (std::size_t at = 0; at < size; at += step) {
        const std::size_t count = std::min(step, size - at);
        if (::send(device, data + at, count, MSG_NOSIGNAL) != static_cast<ssize_t>(count)) break;
    }
    ::shutdown(device, SHUT_WR);
    if (!recorder->waitForFailure()) __builtin_trap();  // the link never saw the end of the stream
    if (recorder->touches() * (PacketFraming::deviceHeaderSize + PacketFraming::touchPayloadSize) > size)
        __builtin_trap();
    ::close(device);
    link->stop();
    settle(std::move(link));
    return 0;
}
