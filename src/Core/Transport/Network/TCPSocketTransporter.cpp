#include "Core/Transport/Network/TCPSocketTransporter.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include "Core/Transport/Network/PacketFraming.h"
#include "Platform/Dispatch/Completion.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Log/Log.h"

namespace ulvano {

namespace {

constexpr std::uint32_t kMaxDevicePayload = 0xFFFFF;

// Unsent bytes the kernel may hold for us. Without a limit, a link slower than the stream
// fills a send buffer of megabytes and every picture arrives seconds late; with it, frames
// wait in the link's own small queue, where a newer picture replaces an older one.
constexpr int kUnsentLowWater = 16 * 1024;
// How often a link whose kernel buffer is full looks again.
constexpr auto kWritableRecheck = std::chrono::milliseconds(2);

// True when the kernel takes more data now: fewer unsent bytes than the low-water mark.
bool acceptsMoreData(int fd) {
    pollfd entry{fd, POLLOUT, 0};
    return ::poll(&entry, 1, 0) != 0;
}

// The platform's error as the delegate and start()'s caller receive it.
Error errorFrom(const std::error_code& error) {
    if (error.category() == asio::system_category() || error.category() == std::system_category())
        return Error::posix(error.value());
    if (error == asio::error::eof) return TCPSocketTransporter::peerClosedError();
    return Error(error.category().name(), error.value(), error.message());
}

// start()'s outcome: nothing when the link is ready. Carried as a value rather than an
// exception, so no exception object is shared between threads.
using StartOutcome = std::optional<Error>;

// start()'s caller resumes on a worker thread, never on the link's queue, so whatever it does
// next (await more, stop or drop the link) cannot hold up the queue's completions.
void answerStart(const Completion<StartOutcome>& started, StartOutcome outcome) {
    WorkerPool::shared().post([started, outcome = std::move(outcome)] { started.succeed(outcome); });
}

}  // namespace

// One connection attempt and, once it is up, the connection. Lives on the link's queue.
struct TCPSocketTransporter::Connection {
    Connection(asio::io_context& io, std::uint64_t generation, Completion<StartOutcome> started)
        : generation(generation), socket(io), deadline(io), settle(io), writable(io), started(std::move(started)) {}

    const std::uint64_t generation;
    asio::ip::tcp::socket socket;
    asio::steady_timer deadline;  // start time limit
    asio::steady_timer settle;    // end of the refusal window
    asio::steady_timer writable;  // the next look at a full send buffer
    Completion<StartOutcome> started;
    bool answered = false;  // start() has its outcome
    bool ready = false;
    bool failed = false;  // failed or closed: nothing more happens on it
    std::array<std::uint8_t, PacketFraming::deviceHeaderSize> header{};
    std::vector<std::uint8_t> payload;
    PacketFraming::FrameHeader writeHeader{};  // the one packet in flight

    void answer(std::optional<Error> error) {
        if (answered) return;
        answered = true;
        answerStart(started, std::move(error));
    }
    void shut() {
        failed = true;
        deadline.cancel();
        settle.cancel();
        writable.cancel();
        std::error_code ignored;
        socket.close(ignored);
    }
};

std::shared_ptr<TCPSocketTransporter> TCPSocketTransporter::create(std::string deviceID, std::string host,
                                                                   std::uint16_t port, Options options) {
    return std::make_shared<TCPSocketTransporter>(Passkey{}, std::move(deviceID), std::move(host), port, options);
}

TCPSocketTransporter::TCPSocketTransporter(Passkey, std::string deviceID, std::string host, std::uint16_t port,
                                           Options options)
    : queue_(std::make_unique<SerialQueue>("com.ulvano.transport.tcp")),
      deviceID_(std::move(deviceID)),
      host_(std::move(host)),
      port_(port),
      options_(options) {}

TCPSocketTransporter::~TCPSocketTransporter() {
    if (queue_->isCurrent()) {
        // Released by a completion of its own queue, which cannot join itself: close the socket
        // here and let a worker stop the queue once that completion has returned.
        if (connection_) connection_->shut();
        connection_.reset();
        // The job carries a plain pointer: no copy of it may end up releasing the queue here.
        SerialQueue* queue = queue_.release();
        WorkerPool::shared().post([queue] { delete queue; });
        return;
    }
    // Jobs already posted still run and find this link gone; then the thread is joined.
    queue_->stop();
}

Error TCPSocketTransporter::peerClosedError() {
    return Error("TCPSocketTransporter", 1, "The device closed the connection.");
}

Task<void> TCPSocketTransporter::start() {
    auto self = shared_from_this();  // alive until start() ends, whatever the caller does
    stop();
    starts_.fetch_add(1);
    const std::uint64_t generation = generation_.fetch_add(1) + 1;
    frames_.reset();
    Completion<StartOutcome> started;
    queue_->post([weak = weak_from_this(), generation, started] {
        auto link = weak.lock();
        if (!link || generation != link->generation_.load()) {
            answerStart(started, Error::posix(ECANCELED));
            return;
        }
        link->open(std::make_shared<Connection>(link->queue_->context(), generation, started));
    });
    if (auto failure = co_await started) throw std::move(*failure);
}

void TCPSocketTransporter::open(Ptr connection) {
    connection_ = connection;
    auto weak = weak_from_this();
    connection->deadline.expires_after(options_.startTimeLimit);
    connection->deadline.async_wait([weak, connection](const std::error_code& error) {
        auto self = weak.lock();
        if (error || !self || !self->isCurrent(connection) || connection->ready) return;
        self->fail(connection, Error::posix(ETIMEDOUT));
    });
    const auto onConnectOf = [weak](Ptr attempt) {
        return [weak, connection = std::move(attempt)](const std::error_code& error, auto&&...) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted || !self->isCurrent(connection)) return;
            if (error) self->fail(connection, errorFrom(error));
            else self->connected(connection);
        };
    };

    std::error_code error;
    const auto address = asio::ip::make_address(host_, error);
    if (!error) {
        connection->socket.async_connect({address, port_}, onConnectOf(connection));
        return;
    }
    // A host name: resolve it on a worker, since the lookup blocks. The worker holds the
    // connection only weakly: its socket and timers belong to this link's queue, so the last
    // reference must go on that queue, never on a worker after the link and its queue are gone.
    WorkerPool::shared().post([weak, attempt = std::weak_ptr(connection), host = host_, port = port_, onConnectOf] {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        std::error_code lookupError;
        auto found = resolver.resolve(host, std::to_string(port), lookupError);
        std::vector<asio::ip::tcp::endpoint> endpoints;
        for (const auto& entry : found) endpoints.push_back(entry.endpoint());
        auto self = weak.lock();
        if (!self) return;
        self->queue_->post([weak, attempt, endpoints = std::move(endpoints), lookupError, onConnectOf] {
            auto self = weak.lock();
            const Ptr connection = attempt.lock();
            if (!self || !connection || !self->isCurrent(connection)) return;
            if (lookupError || endpoints.empty()) {
                self->fail(connection, lookupError ? errorFrom(lookupError) : Error::posix(EHOSTUNREACH));
                return;
            }
            asio::async_connect(connection->socket, endpoints, onConnectOf(connection));
        });
    });
}

void TCPSocketTransporter::connected(const Ptr& connection) {
    std::error_code ignored;
    connection->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    const int lowWater = kUnsentLowWater;
    ::setsockopt(connection->socket.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, sizeof lowWater);
    readHeader(connection);
    if (options_.refusalWindow.count() <= 0) {
        becomeReady(connection);
        return;
    }
    connection->settle.expires_after(options_.refusalWindow);
    connection->settle.async_wait([weak = weak_from_this(), connection](const std::error_code& error) {
        auto self = weak.lock();
        if (error || !self || !self->isCurrent(connection)) return;
        self->becomeReady(connection);
    });
}

void TCPSocketTransporter::becomeReady(const Ptr& connection) {
    connection->ready = true;
    sendSocket_ = connection->socket.native_handle();
    connection->deadline.cancel();
    isConnected_ = true;
    reportState(DeviceConnectionState::streaming);
    startSendingLoop();
    connection->answer(std::nullopt);
}

void TCPSocketTransporter::fail(const Ptr& connection, const Error& error) {
    if (connection->failed || connection != connection_) return;
    sendSocket_ = -1;
    connection->shut();
    isConnected_ = false;
    isSendingLoopRunning_ = false;
    frames_.clear();
    reportState(DeviceConnectionState::offline);
    reportError(error);
    connection->answer(error);
}

void TCPSocketTransporter::stop() {
    generation_.fetch_add(1);
    isConnected_ = false;
    frames_.clear();
    isSendingLoopRunning_ = false;
    queue_->post([weak = weak_from_this(), starts = starts_.load()] {
        if (auto self = weak.lock()) self->close(starts);
    });
}

void TCPSocketTransporter::close(std::uint64_t starts) {
    auto connection = std::exchange(connection_, nullptr);
    if (!connection) return;
    const bool wasLive = !connection->failed;
    sendSocket_ = -1;
    connection->shut();
    connection->answer(Error::posix(ECANCELED));
    // Only while no later start() has begun: the next connection is not ours to mark offline.
    if (wasLive && starts == starts_.load()) reportState(DeviceConnectionState::offline);
}

bool TCPSocketTransporter::isBackedUp() const {
    if (!isConnected_.load()) return false;
    // A descriptor closed meanwhile (or even reused) only costs one wrong answer: poll() has
    // no effect on it.
    const int fd = sendSocket_.load();
    return fd >= 0 && !acceptsMoreData(fd);
}

bool TCPSocketTransporter::isCurrent(const Ptr& connection) const {
    return connection == connection_ && !connection->failed && connection->generation == generation_.load();
}

void TCPSocketTransporter::readHeader(const Ptr& connection) {
    asio::async_read(connection->socket, asio::buffer(connection->header),
                     [weak = weak_from_this(), connection](const std::error_code& error, std::size_t) {
                         auto self = weak.lock();
                         if (!self || error == asio::error::operation_aborted || !self->isCurrent(connection)) return;
                         if (error) {
                             self->readFailed(connection, error);
                             return;
                         }
                         const auto header = PacketFraming::readDeviceHeader(connection->header);
                         // No resynchronisation: after a bad header the next 9 bytes are a header.
                         if (header && header->length >= 1 && header->length <= kMaxDevicePayload)
                             self->readPayload(connection, header->type, header->length);
                         else
                             self->readHeader(connection);
                     });
}

void TCPSocketTransporter::readPayload(const Ptr& connection, std::uint8_t type, std::uint32_t length) {
    connection->payload.resize(length);
    asio::async_read(connection->socket, asio::buffer(connection->payload),
                     [weak = weak_from_this(), connection, type](const std::error_code& error, std::size_t) {
                         auto self = weak.lock();
                         if (!self || error == asio::error::operation_aborted || !self->isCurrent(connection)) return;
                         if (error) {
                             self->readFailed(connection, error);
                             return;
                         }
                         if (type == rawValue(PacketType::touchEvent)) {
                             // Not logged here: the injection writes the touch's one line.
                             if (auto touch = PacketFraming::parseTouchEvent(connection->payload, self->deviceID_)) {
                                 if (auto receiver = self->delegate()) receiver->didReceiveTouchEvent(*self, *touch);
                             }
                         }
                         self->readHeader(connection);
                     });
}

void TCPSocketTransporter::readFailed(const Ptr& connection, const std::error_code& error) {
    if (!connection->ready && error == asio::error::eof) {
        // Accepted and closed at once: nothing listens behind the forward.
        fail(connection, Error::posix(ECONNREFUSED));
        return;
    }
    fail(connection, errorFrom(error));
}

void TCPSocketTransporter::sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                                     std::uint8_t codecType, bool isKeyFrame) {
    if (!isConnected_.load()) {
        frames_.markLost();
        return;
    }
    frames_.push({std::move(data), timestampNs, width, height, codecType, isKeyFrame});
    startSendingLoop();
}

void TCPSocketTransporter::startSendingLoop() {
    if (!isConnected_.load() || isSendingLoopRunning_.exchange(true)) return;
    queue_->post([weak = weak_from_this(), generation = generation_.load()] {
        if (auto self = weak.lock()) self->sendNextQueuedFrame(generation);
    });
}

void TCPSocketTransporter::sendNextQueuedFrame(std::uint64_t generation) {
    // A step of an earlier connection: stop() already lowered the flag for it.
    if (generation != generation_.load()) return;
    const Ptr connection = connection_;
    for (;;) {
        if (!isConnected_.load() || !connection || !isCurrent(connection) || !connection->ready) {
            isSendingLoopRunning_ = false;
            return;
        }
        if (frames_.count() > 0 && !acceptsMoreData(connection->socket.native_handle())) {
            // Polled rather than awaited: a write-readiness wait stakes the link on one
            // edge-triggered wake-up as the unsent bytes fall below the limit, and a missed one
            // would freeze the stream; a look every 2 ms while backed up costs next to nothing.
            connection->writable.expires_after(kWritableRecheck);
            connection->writable.async_wait([weak = weak_from_this(), generation](const std::error_code& error) {
                if (error) return;
                if (auto self = weak.lock()) self->sendNextQueuedFrame(generation);
            });
            return;
        }
        auto item = frames_.pop();
        if (!item) {
            isSendingLoopRunning_ = false;
            // A frame queued between pop() and lowering the flag found the loop running and
            // started none: take it up unless a new loop already has.
            if (frames_.count() == 0 || isSendingLoopRunning_.exchange(true)) return;
            continue;
        }
        const auto payload = view(item->data);
        const auto header = PacketFraming::makeFrameHeader(payload.size(), item->timestampNs, item->width,
                                                           item->height, item->codecType, item->isKeyFrame);
        if (!header) {
            // Values no field can carry: the frame is not written. A lost JPEG picture harms
            // nothing after it; a lost video frame does.
            if (KeyFrameGatedQueue::isVideo(*item)) frames_.markLost();
            continue;
        }
        connection->writeHeader = *header;
        const std::array<asio::const_buffer, 2> packet{asio::buffer(connection->writeHeader),
                                                        asio::buffer(payload.data(), payload.size())};
        asio::async_write(connection->socket, packet,
                          [weak = weak_from_this(), connection, data = item->data,
                           video = KeyFrameGatedQueue::isVideo(*item)](const std::error_code& error, std::size_t) {
                              auto self = weak.lock();
                              // Aborted by stop() or a failure: no error of this connection.
                              if (!self || error == asio::error::operation_aborted || !self->isCurrent(connection))
                                  return;
                              if (error) {
                                  // The connection stays; the next frame starts the loop again.
                                  if (video) self->frames_.markLost();
                                  self->isSendingLoopRunning_ = false;
                                  self->reportError(errorFrom(error));
                                  return;
                              }
                              self->queue_->post([weak, generation = connection->generation] {
                                  if (auto self = weak.lock()) self->sendNextQueuedFrame(generation);
                              });
                          });
        return;
    }
}

void TCPSocketTransporter::reportState(DeviceConnectionState state) {
    if (auto receiver = delegate()) receiver->didChangeState(*this, state);
}

void TCPSocketTransporter::reportError(const Error& error) {
    if (auto receiver = delegate()) receiver->didFailWithError(*this, error);
}

}  // namespace ulvano
