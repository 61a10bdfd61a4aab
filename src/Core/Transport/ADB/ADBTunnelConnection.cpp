/*
 * Makes an adb port forward and a TCP link through it act as one transporter. start() clears what
 * came before, obtains a forward, parses its local port and starts an inner link to it; frames
 * then go down through innerLink() and reports come up through relayTarget(). mutex_ guards
 * generation_, inner_ and forwardedPort_ and is released before the inner link, the delegate or
 * adb is called. Whoever exchanges forwardedPort_ for 0 takes over removing that forward, which
 * keeps two paths from removing it twice.
 */
#include "Core/Transport/ADB/ADBTunnelConnection.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "Platform/Dispatch/Task.h"
#include "Platform/Log/Log.h"

namespace ulvano {

namespace {

// Runs `adb forward --remove` to its end on its own; the stopping caller does not wait.
Task<void> removeForwardDetached(ADBProcessManager& adb, std::string serial, std::uint16_t port) {
    // The coroutine uses its own copies and the manager but nothing of the tunnel, so it may
    // finish after the tunnel is gone, as when the destructor starts it.
    std::vector<std::string> arguments{std::string("-s"), std::move(serial), std::string("forward"),
                                       std::string("--remove"), "tcp:" + std::to_string(port)};
    // Nobody awaits this task, so a failure is logged here instead of being passed on.
    try {
        (void)co_await adb.executeCommand(std::move(arguments));
    } catch (const std::exception& error) {
        Log::debug("[ADBTunnelConnection] removing the forward of port %u failed: %s", static_cast<unsigned>(port),
                   error.what());
    }
}

}  // namespace

std::shared_ptr<ADBTunnelConnection> ADBTunnelConnection::create(std::string deviceID, std::uint16_t remotePort,
                                                                 ADBProcessManager& adb) {
    return std::make_shared<ADBTunnelConnection>(Passkey{}, std::move(deviceID), remotePort, adb);
}

ADBTunnelConnection::ADBTunnelConnection(Passkey, std::string deviceID, std::uint16_t remotePort,
                                         ADBProcessManager& adb)
    : deviceID_(std::move(deviceID)), remotePort_(remotePort), adb_(adb) {}

ADBTunnelConnection::~ADBTunnelConnection() {
    std::shared_ptr<TCPSocketTransporter> inner;
    std::uint16_t port = 0;
    {
        // Both are taken out under the lock and used after it, as in stop(). Here inner_ is
        // emptied too, since no later report has to be matched against it.
        std::lock_guard lock(mutex_);
        inner = std::move(inner_);
        port = std::exchange(forwardedPort_, 0);
    }
    if (inner) inner->stop();
    removeForward(port);
}

std::uint16_t ADBTunnelConnection::localPort() const {
    std::lock_guard lock(mutex_);
    return forwardedPort_;
}

std::shared_ptr<TCPSocketTransporter> ADBTunnelConnection::innerLink() const {
    // The returned copy keeps the link alive for the caller's next call, even if a start()
    // replaces inner_ meanwhile.
    std::lock_guard lock(mutex_);
    return inner_;
}

bool ADBTunnelConnection::isConnected() const {
    auto inner = innerLink();
    return inner && inner->isConnected();
}

bool ADBTunnelConnection::wantsKeyFrame() const {
    auto inner = innerLink();
    // Without an inner link the answer is true, unlike isConnected() and isBackedUp(), which
    // answer false then.
    return !inner || inner->wantsKeyFrame();
}

bool ADBTunnelConnection::asksForKeyFrame() const {
    const auto inner = innerLink();
    return !inner || inner->asksForKeyFrame();
}

void ADBTunnelConnection::markFramesMissed() {
    if (auto inner = innerLink()) inner->markFramesMissed();
}

bool ADBTunnelConnection::isBackedUp() const {
    auto inner = innerLink();
    return inner && inner->isBackedUp();
}

std::optional<std::uint16_t> ADBTunnelConnection::parseForwardedPort(std::string_view output) {
    // adb may first say that it starts its server ("* daemon not running; starting now at
    // tcp:5037", "* daemon started successfully"): the port is on a line of its own.
    while (!output.empty()) {
        // Either CR or LF ends a line; a CR LF pair merely adds an empty line, which is skipped
        // below.
        const std::size_t end = output.find_first_of("\r\n");
        std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        // Five digits are enough for 65535 and keep value at 99999 or less, so it cannot overflow.
        // The daemon messages are longer and drop out here.
        if (line.empty() || line.size() > 5) continue;
        unsigned value = 0;
        bool digits = true;
        for (char c : line) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        // "0" and "70000" are refused and the search goes on with the next line. "* daemon started
        // successfully\n41235\n" gives 41235.
        if (digits && value != 0 && value <= 65535) return static_cast<std::uint16_t>(value);
    }
    return std::nullopt;
}

Task<void> ADBTunnelConnection::start() {
    auto self = shared_from_this();  // alive until start() ends
    stop();
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
    }
    std::vector<std::string> arguments{std::string("-s"), ADBProcessManager::serialFromDeviceID(deviceID_),
                                       std::string("forward"), std::string("tcp:0"),
                                       "tcp:" + std::to_string(remotePort_)};
    const std::string output = co_await adb_.executeCommand(std::move(arguments));
    const auto port = parseForwardedPort(output);
    if (!port) throw Error(std::string(errorDomain), -1, "adb did not report the local port of the forward.");

    TCPSocketTransporter::Options options;
    options.refusalWindow = refusalWindow;
    auto inner = TCPSocketTransporter::create(deviceID_, "127.0.0.1", *port, options);
    // The pointer is weak because the tunnel owns the link, and a strong one back would keep both
    // alive forever.
    inner->setDelegate(std::weak_ptr<FrameTransporterDelegate>(self));
    bool overtaken = false;
    std::shared_ptr<TCPSocketTransporter> previous;  // let go outside the lock
    {
        std::lock_guard lock(mutex_);
        // Comparing and storing happen under one lock: a stop() either came earlier and is noticed
        // here, or comes later and finds the new link and port to clean up.
        overtaken = generation != generation_;
        if (!overtaken) {
            // Stored before inner->start(), because relayTarget() drops the reports of any link
            // that is not inner_.
            previous = std::exchange(inner_, inner);
            forwardedPort_ = *port;
        }
    }
    if (overtaken) {
        // stop() came while adb ran: this forward is nobody's.
        removeForward(*port);
        throw Error::posix(ECANCELED);
    }
    std::exception_ptr failure;
    try {
        co_await inner->start();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A forward to a phone that does not answer is of no use to anyone: take it away,
        // unless a stop() or a newer start() already owns the tunnel's forward.
        std::uint16_t made = 0;
        {
            std::lock_guard lock(mutex_);
            // If the link already reported offline, didChangeState() has taken the port;
            // forwardedPort_ is then 0, `made` stays 0 and nothing is removed twice.
            if (generation == generation_ && forwardedPort_ == *port) made = std::exchange(forwardedPort_, 0);
        }
        removeForward(made);
        std::rethrow_exception(failure);
    }
}

void ADBTunnelConnection::stop() {
    std::shared_ptr<TCPSocketTransporter> inner;
    std::uint16_t port = 0;
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        // Copied, not moved: the link has to remain in inner_ for its last report to be
        // recognized.
        inner = inner_;
        port = std::exchange(forwardedPort_, 0);
    }
    // Outside the lock, since a link that reports its state while stopping comes back into
    // didChangeState(), which locks the same non-recursive mutex.
    if (inner) inner->stop();
    removeForward(port);
}

void ADBTunnelConnection::removeForward(std::uint16_t port) {
    // 0 stands for no forward, so callers may pass on whatever they took from forwardedPort_.
    if (port == 0) return;
    detach(removeForwardDetached(adb_, ADBProcessManager::serialFromDeviceID(deviceID_), port));
}

void ADBTunnelConnection::sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                                    std::uint8_t codecType, bool isKeyFrame) {
    if (auto inner = innerLink()) inner->sendFrame(std::move(data), timestampNs, width, height, codecType, isKeyFrame);
}

std::shared_ptr<FrameTransporterDelegate> ADBTunnelConnection::relayTarget(const FrameTransporter& reporter) const {
    {
        std::lock_guard lock(mutex_);
        // Compared by address. The lock ends before the delegate is fetched, so the receiver is
        // free to call back into the tunnel.
        if (&reporter != inner_.get()) return nullptr;  // a link of an earlier start()
    }
    return delegate();
}

void ADBTunnelConnection::didChangeState(FrameTransporter& transporter, DeviceConnectionState state) {
    if (state == DeviceConnectionState::offline) {
        // The link ended (the phone closed it, or it failed): its forward serves nobody now, and
        // a later start() makes a new one.
        std::uint16_t port = 0;
        {
            std::lock_guard lock(mutex_);
            // Taken before the delegate hears of the end: a receiver that calls start() from its
            // callback cannot lose the new forward to this removal. After a stop() the port is
            // already 0.
            if (&transporter == inner_.get()) port = std::exchange(forwardedPort_, 0);
        }
        removeForward(port);
    }
    // The receiver gets the tunnel as the reporter, never the inner link.
    if (auto receiver = relayTarget(transporter)) receiver->didChangeState(*this, state);
}

void ADBTunnelConnection::didReceiveTouchEvent(FrameTransporter& transporter, const TouchInputEvent& event) {
    if (auto receiver = relayTarget(transporter)) receiver->didReceiveTouchEvent(*this, event);
}

void ADBTunnelConnection::didFailWithError(FrameTransporter& transporter, const Error& error) {
    if (auto receiver = relayTarget(transporter)) receiver->didFailWithError(*this, error);
}

}  // namespace ulvano
