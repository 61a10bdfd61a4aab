/*
 * Streams frames to one accessory device over a pair of USB bulk endpoints and passes touches,
 * capabilities and commands from it to the delegate. Opening a link starts two threads, one
 * writing queued control packets and frames, the other reading and dispatching packets. Producers
 * only queue data and wake the writer. The lifecycle mutex guards opening and closing, while the
 * write lock guards the sequence number and the control packets. A thread that finds the link dead
 * cannot close it, since closing joins both threads; it posts the close to the control queue,
 * tagged with the generation of its run.
 */
#include "Core/Transport/AOA/AOAUSBTransporter.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "Core/Transport/AOA/AOAConstants.h"
#include "Core/Transport/AOA/AOAKVLDProtocol.h"
#include "Core/Transport/DeviceIDPrefix.h"
#include "Core/Transport/Network/PacketFraming.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Dispatch/Executor.h"
#include "Platform/Log/Log.h"
#include "Platform/Usb/LibusbHost.h"

namespace ulvano {
namespace {

constexpr std::uint8_t vendorSpecificClass = 0xFF;
// Heartbeats wait behind at most one write; more than this means the send loop is stuck and
// the oldest ones say nothing new.
constexpr std::size_t maxControlPackets = 4;

std::string targetSerialOf(const std::string& deviceID) { return std::string(DeviceIDPrefix::coreSerial(deviceID)); }

}  // namespace

AOAUSBTransporter::AOAUSBTransporter(std::string deviceID, StreamProtocolType protocolType)
    : AOAUSBTransporter(std::move(deviceID), protocolType, LibusbHost::shared()) {}

AOAUSBTransporter::AOAUSBTransporter(std::string deviceID, StreamProtocolType protocolType,
                                     std::shared_ptr<UsbHost> host)
    : deviceID_(std::move(deviceID)), protocolType_(protocolType), host_(std::move(host)) {}

AOAUSBTransporter::~AOAUSBTransporter() {
    {
        std::lock_guard lock(lifecycleMutex_);
        cleanupResources();
    }
    // A close still queued by a loop that gave up finds the link closed and does nothing.
    controlQueue_.stop();
}

Task<void> AOAUSBTransporter::start() {
    // Opening and claiming block on USB (and closing a previous run joins its loops): never on
    // the caller's thread, which is often the main thread. The link's own control queue keeps
    // it clear of the shared workers, where adb commands may sit for seconds.
    const std::uint64_t request = lifecycleRequests_.fetch_add(1) + 1;
    co_await controlQueue_.schedule();
    {
        // The lock is taken after the co_await, so it is not held while the coroutine is
        // suspended. The request number is compared under it: if this start took number 1 and a
        // stop() then raised the counter to 2, the two differ and nothing is opened.
        std::lock_guard lock(lifecycleMutex_);
        // A stop() or a newer start() came while this one waited for the queue: it wins.
        if (lifecycleRequests_.load() != request) throw Error::posix(ECANCELED);
        // Ends a previous run first. Its threads are joined here, so neither can touch the frame
        // queue or the new link once the steps below begin.
        cleanupResources();
        frameQueue_.reset();
        if (openAccessoryInterface()) {
            // A new number for each opened link lets a late give-up from an earlier run be told
            // from one of this run.
            ++generation_;
            jpegNoted_.store(false);
            // Must be set before the loops start: both test it in their loop condition and would
            // otherwise end at once.
            isConnected_.store(true);
            // Reported before the loops start, so no touch or command reaches the receiver
            // ahead of it; and under the lock, so a give-up's offline report comes after it.
            if (auto receiver = delegate()) receiver->didChangeState(*this, DeviceConnectionState::streaming);
            startReceivingLoop();
            startSendingLoop();
            // Heartbeats and the capabilities query exist only as KVLD packets, so with other
            // framing the writer carries frames alone.
            if (protocolType_.load() == StreamProtocolType::kvld) {
                startHeartbeat();
                queryDeviceCapabilities();
            }
            co_return;
        }
    }
    throw Error(errorDomain, openFailedCode, "Failed to open AOA Accessory USB Bulk Interface.");
}

void AOAUSBTransporter::stop() {
    // Raised before the lock is taken, so a start() still waiting for the control queue sees that
    // it has been overtaken even if this call has to wait for the mutex.
    lifecycleRequests_.fetch_add(1);
    std::lock_guard lock(lifecycleMutex_);
    cleanupResources();
    frameQueue_.clear();
    if (auto receiver = delegate()) receiver->didChangeState(*this, DeviceConnectionState::online);
}

void AOAUSBTransporter::sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                                  std::uint8_t codecType, bool isKeyFrame) {
    // A frame that arrives without a link is dropped, but the queue is told of the loss, since
    // later frames may depend on it.
    if (!isConnected_.load()) {
        frameQueue_.markLost();
        return;
    }
    frameQueue_.push({std::move(data), timestampNs, width, height, codecType, isKeyFrame});
    wakeSendingLoop();
}

void AOAUSBTransporter::queryDeviceCapabilities() {
    // Only queues the packet; the write itself happens on the sending thread. The connection is
    // checked when the posted work runs, as the link may have closed since the call.
    controlQueue_.post([this] {
        if (!isConnected_.load()) return;
        const std::uint64_t nowUs = hostTimeNs() / 1000;
        {
            std::lock_guard lock(writeLock_);
            // The number is taken directly because takeSequenceNumber() locks writeLock_ itself,
            // and that lock is already held here.
            pushControlPacketLocked({AOAKVLDProtocol::makeCapsQueryPacket(sequenceNumber_++, nowUs), false});
        }
        wakeSendingLoop();
    });
}

bool AOAUSBTransporter::openAccessoryInterface() {
    const std::string target = targetSerialOf(deviceID_);
    // An id such as "18D1_2D01" is built from vendor and product when a device reports no serial
    // number, so it cannot be matched against one. For it, as for an empty target, the first
    // accessory that can be opened and claimed is taken.
    const bool anyDevice = target.empty() || target.find('_') != std::string::npos;
    for (const UsbDeviceInfo& device : host_->devices()) {
        if (!AOAConstants::isAccessoryMode(device.vendorID, device.productID)) continue;
        const std::string serial = device.serialNumber.value_or("");
        // A device that reports no serial number is still tried when a particular one is wanted,
        // since nothing shows it to be a different device.
        if (!anyDevice && !serial.empty() && serial != target) continue;

        UsbStatus status = UsbStatus::failed;
        auto handle = host_->open(device, &status);
        if (!handle) {
            Log::error("[AOAUSBTransporter] USBInterfaceOpen failed with code: 0x%08X",
                       static_cast<unsigned>(usbStatusCode(status)));
            continue;
        }
        for (const UsbInterfaceInfo& interface : handle->interfaces()) {
            // The adb interface of an accessory-plus-adb device is never taken.
            if (interface.interfaceSubClass == AOAConstants::adbInterfaceSubClass) continue;
            if (interface.interfaceClass != vendorSpecificClass || interface.interfaceSubClass != vendorSpecificClass) {
                continue;
            }
            // The first interface that can be claimed wins, and the handle moves into interface_
            // together with its endpoints. If none can be claimed, the handle goes out of scope
            // and the search continues with the next device.
            if (auto endpoints = claimAOAInterface(*handle, interface)) {
                interface_ = std::make_unique<OpenInterface>();
                interface_->handle = std::move(handle);
                interface_->interfaceNumber = interface.number;
                interface_->bulkIn = endpoints->first;
                interface_->bulkOut = endpoints->second;
                return true;
            }
        }
    }
    return false;
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> AOAUSBTransporter::claimAOAInterface(UsbDeviceHandle& handle, const UsbInterfaceInfo& interface) {
    // Zero means "not found": address 0 belongs to the control endpoint and is never a bulk
    // endpoint. If a direction has several bulk endpoints, the last one listed is used.
    std::uint8_t bulkIn = 0;
    std::uint8_t bulkOut = 0;
    for (const UsbEndpointInfo& endpoint : interface.endpoints) {
        if (endpoint.transferType != UsbEndpointInfo::bulk) continue;
        (endpoint.isIn() ? bulkIn : bulkOut) = endpoint.address;
    }
    // Without both directions there is nothing to stream on: the interface is no candidate.
    if (bulkIn == 0 || bulkOut == 0) {
        Log::error("[AOAUSBTransporter] Interface %d has no bulk IN and OUT endpoint pair",
                   static_cast<int>(interface.number));
        return std::nullopt;
    }
    const UsbStatus claimed = handle.claimInterface(interface.number);
    if (claimed != UsbStatus::ok) {
        Log::error("[AOAUSBTransporter] USBInterfaceOpen failed with code: 0x%08X",
                   static_cast<unsigned>(usbStatusCode(claimed)));
        return std::nullopt;
    }
    Log::info("[AOAUSBTransporter] Successfully claimed interface: BulkIn=%d, BulkOut=%d", bulkIn, bulkOut);
    return std::pair{bulkIn, bulkOut};
}

// Closes the link, and does no harm when none is open. Callers hold lifecycleMutex_ and must not
// be on the sending or reading thread, which would then join itself. The order matters: the flags
// go down first so the loops will not begin another round, then whatever they are blocked on is
// interrupted, then they are joined, and only then is the interface released.
void AOAUSBTransporter::cleanupResources() {
    heartbeatTimer_.reset();
    isSendingLoopRunning_.store(false);
    isReading_.store(false);
    isConnected_.store(false);
    // Ends a bulk transfer in progress, so the joins below need not wait for its time-out. The
    // wake-up after it does the same for a writer that is waiting for work.
    if (interface_) interface_->handle->cancelTransfers();
    wakeSendingLoop();
    if (sendThread_.joinable()) sendThread_.join();
    if (readThread_.joinable()) readThread_.join();
    // Both threads hold a reference to this object, so it may be destroyed only after the joins.
    if (interface_) {
        interface_->handle->releaseInterface(interface_->interfaceNumber);
        interface_.reset();
    }
    // Packets left over from this run must not be the first thing the next link sends.
    std::lock_guard lock(writeLock_);
    controlPackets_.clear();
}

// Frames and control packets draw on the same counter, so the numbers run on across both kinds.
// The lock is needed because control packets are numbered on the control queue and frames on the
// sending thread.
std::uint32_t AOAUSBTransporter::takeSequenceNumber() {
    std::lock_guard lock(writeLock_);
    // Wraps to 0 after the maximum, years of streaming away.
    return sequenceNumber_++;
}

void AOAUSBTransporter::pushControlPacketLocked(ControlPacket packet) {
    // The oldest packet gives way whatever its kind: with four waiting, a fifth pushes out the
    // first. The caller holds writeLock_.
    if (controlPackets_.size() >= maxControlPackets) controlPackets_.pop_front();
    controlPackets_.push_back(std::move(packet));
}

// Must be called without writeLock_ held: waitForWork() takes writeLock_ while it holds
// wakeMutex_, so the opposite order here could deadlock.
void AOAUSBTransporter::wakeSendingLoop() {
    // Taking the loop's mutex once orders this wake-up after its last look at the queues.
    { std::lock_guard lock(wakeMutex_); }
    wake_.notify_all();
}

void AOAUSBTransporter::startHeartbeat() {
    heartbeatTimer_.reset();
    // Ticks run on the control queue, so a slow bulk write does not delay them; they only add to
    // the packets that the sending thread will write.
    heartbeatTimer_ = controlQueue_.repeating(heartbeatInterval, [this] { heartbeatTick(); });
}

void AOAUSBTransporter::heartbeatTick() {
    if (!isConnected_.load()) return;
    const std::uint64_t nowUs = hostTimeNs() / 1000;
    {
        std::lock_guard lock(writeLock_);
        pushControlPacketLocked({AOAKVLDProtocol::makeHeartbeatPacket(sequenceNumber_++, nowUs), true});
    }
    wakeSendingLoop();
}

void AOAUSBTransporter::startSendingLoop() {
    // The exchange lets only one caller start the thread. Assigning to a std::thread that is still
    // joinable would terminate the program.
    if (isSendingLoopRunning_.exchange(true)) return;
    // The generation is copied and the link bound here, on the starting thread under
    // lifecycleMutex_, so the new thread reads neither generation_ nor interface_ itself.
    sendThread_ = std::thread([this, generation = generation_, &link = *interface_] { sendingLoop(generation, link); });
}

void AOAUSBTransporter::startReceivingLoop() {
    isReading_.store(true);
    readThread_ = std::thread([this, generation = generation_, &link = *interface_] { receivingLoop(generation, link); });
}

void AOAUSBTransporter::waitForWork() {
    std::unique_lock lock(wakeMutex_);
    // The bound is only a safety net: every producer wakes the loop.
    wake_.wait_for(lock, std::chrono::milliseconds(100), [this] {
        // The stop flags are part of the condition, so a closing link ends the wait as surely as
        // new work does.
        if (!isSendingLoopRunning_.load() || !isConnected_.load() || frameQueue_.count() > 0) return true;
        std::lock_guard packets(writeLock_);
        return !controlPackets_.empty();
    });
}

void AOAUSBTransporter::sendingLoop(std::uint64_t generation, OpenInterface& link) {
    setCurrentThreadName("com.ulvano.aoa.send");
    SendCounters counters;
    while (isSendingLoopRunning_.load() && isConnected_.load()) {
        // Heartbeats and queries go before frames.
        if (auto control = takeControlPacket()) {
            // One control packet is written per pass and the loop then looks again, so all waiting
            // ones go out before the next frame. A frame already being written is not interrupted.
            if (writeControlPacket(generation, link, *control, counters) == SendStep::stop) break;
            continue;
        }
        std::optional<KeyFrameGatedQueue::QueueItem> item = frameQueue_.pop();
        if (!item) {
            waitForWork();
            continue;
        }
        if (writeFrame(generation, link, *item, counters) == SendStep::stop) break;
    }
    isSendingLoopRunning_.store(false);
}

std::optional<AOAUSBTransporter::ControlPacket> AOAUSBTransporter::takeControlPacket() {
    std::lock_guard lock(writeLock_);
    if (controlPackets_.empty()) return std::nullopt;
    // Moved out under the lock and written after it is released, so a slow USB write does not
    // block those who queue packets or take sequence numbers.
    ControlPacket packet = std::move(controlPackets_.front());
    controlPackets_.pop_front();
    return packet;
}

AOAUSBTransporter::SendStep AOAUSBTransporter::writeControlPacket(std::uint64_t generation, OpenInterface& link,
                                                                  const ControlPacket& packet,
                                                                  SendCounters& counters) {
    const UsbTransfer outcome = link.handle->bulkWrite(link.bulkOut, packet.bytes, writeTimeout);
    // A cancelled transfer means that the link is being closed or given up already, so there is
    // nothing to report.
    if (outcome.status == UsbStatus::cancelled) return SendStep::stop;
    if (outcome.status == UsbStatus::noDevice) {
        giveUp(generation, link, "Device gone");
        return SendStep::stop;
    }
    if (packet.isHeartbeat) {
        // Counts consecutive failures: ok, fail, fail gives 2, and one success sets it back to 0.
        // A failed capabilities query is not counted and does not end the loop.
        counters.heartbeatFailures = outcome.ok() ? 0 : counters.heartbeatFailures + 1;
        if (counters.heartbeatFailures >= maxHeartbeatFailures) {
            giveUp(generation, link, "Heartbeats failing");
            return SendStep::stop;
        }
    } else if (outcome.ok()) {
        Log::info("[AOAUSBTransporter] Sent CAPS query request to Android device");
    }
    return SendStep::next;
}

std::optional<AOAUSBTransporter::FrameLead> AOAUSBTransporter::makeFrameLead(const KeyFrameGatedQueue::QueueItem& item,
                                                                          StreamProtocolType framing,
                                                                          std::span<const std::uint8_t> payload) {
    std::optional<std::vector<std::uint8_t>> lead;
    if (framing == StreamProtocolType::kvld) {
        // The exchange makes this note appear once per run; start() clears the flag.
        if (!KeyFrameGatedQueue::isVideo(item) && !jpegNoted_.exchange(true)) {
            Log::info("[AOAUSBTransporter] KVLD has no JPEG codec tag: JPEG pictures go out under tag %d (h264)",
                      rawValue(AOAKVLDProtocol::CodecType::h264));
        }
        // KVLD carries microseconds while the queue holds nanoseconds: 1,500,000 ns goes out as
        // 1500.
        lead = AOAKVLDProtocol::makeHeader(
            payload.size(), takeSequenceNumber(), item.timestampNs / 1000, AOAKVLDProtocol::codecTypeFrom(item.codecType),
            item.isKeyFrame ? AOAKVLDProtocol::FrameType::keyFrame : AOAKVLDProtocol::FrameType::pFrame);
    } else if (auto header = PacketFraming::makeFrameHeader(payload.size(), item.timestampNs, item.width, item.height,
                                                            item.codecType, item.isKeyFrame)) {
        lead.emplace(header->begin(), header->end());
    }
    if (!lead) return std::nullopt;
    // Fills the lead up to leadBytes, or takes the whole payload if that is shorter. With a
    // 24-byte header there is room for leadBytes - 24 payload bytes. The inner min keeps the
    // unsigned subtraction from wrapping should a header be longer than leadBytes.
    const std::size_t copied = std::min(payload.size(), leadBytes - std::min(leadBytes, lead->size()));
    lead->insert(lead->end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(copied));
    return FrameLead{std::move(*lead), copied};
}

AOAUSBTransporter::SendStep AOAUSBTransporter::writeFrame(std::uint64_t generation, OpenInterface& link,
                                                          const KeyFrameGatedQueue::QueueItem& item,
                                                          SendCounters& counters) {
    const StreamProtocolType framing = protocolType_.load();
    const std::span<const std::uint8_t> payload = view(item.data);
    // The packet goes out as its lead (the header and the first payload bytes, copied up to a
    // whole number of USB packets) and then the rest of the payload straight from the frame
    // every link shares. A lead of whole USB packets ends no transfer on the device's side, so
    // the device reads the same byte stream as from one write of the whole packet.
    const std::optional<FrameLead> lead = makeFrameLead(item, framing, payload);
    if (!lead) {
        // Values no header can carry: the frame cannot be written.
        frameQueue_.markLost();
        return SendStep::next;
    }
    const std::size_t copied = lead->copiedPayload;
    // Header plus whole payload, for the log: a lead of 1024 bytes with 1000 copied and a payload
    // of 5000 gives 1024 - 1000 + 5000 = 5024.
    const std::size_t packetSize = lead->bytes.size() - copied + payload.size();

    UsbTransfer outcome = link.handle->bulkWrite(link.bulkOut, lead->bytes, writeTimeout);
    // The rest follows only if the lead went out, and is skipped when the payload fitted into the
    // lead, so no empty transfer is sent.
    if (outcome.ok() && copied < payload.size())
        outcome = link.handle->bulkWrite(link.bulkOut, payload.subspan(copied), writeTimeout);
    if (!outcome.ok()) {
        // Done for every kind of failure, before the status decides how to go on, because the
        // device has at best a part of this frame.
        frameQueue_.markLost();
        if (outcome.status == UsbStatus::cancelled) return SendStep::stop;
        if (outcome.status == UsbStatus::noDevice) {
            giveUp(generation, link, "Device gone");
            return SendStep::stop;
        }
        ++counters.frameFailures;
        Log::error("[AOAUSBTransporter] WritePipe failed: 0x%08X (consecutive: %d)",
                   static_cast<unsigned>(outcome.code), counters.frameFailures);
        if (counters.frameFailures >= maxFrameWriteFailures) {
            Log::error("[AOAUSBTransporter] Too many consecutive WritePipe failures, marking offline");
            // No reason is passed since the line above has already logged one.
            giveUp(generation, link, nullptr);
            return SendStep::stop;
        }
        return SendStep::next;
    }
    counters.frameFailures = 0;
    ++counters.sentFrames;
    // Logs frames 1, 61, 121 and so on, and every key frame, so the log is not flooded at full
    // frame rate.
    if (counters.sentFrames % 60 == 1 || item.isKeyFrame) {
        Log::info("[AOAUSBTransporter] Successfully wrote frame #%lld (KeyFrame: %s, %zu bytes, protocol: %s)",
                  static_cast<long long>(counters.sentFrames), item.isKeyFrame ? "YES" : "NO", packetSize,
                  std::string(rawValue(framing)).c_str());
    }
    return SendStep::next;
}

void AOAUSBTransporter::receivingLoop(std::uint64_t generation, OpenInterface& link) {
    setCurrentThreadName("com.ulvano.aoa.read");
    std::vector<std::uint8_t> buffer(readBufferSize, 0);
    int failures = 0;
    while (isReading_.load() && isConnected_.load()) {
        const UsbTransfer outcome = link.handle->bulkRead(link.bulkIn, buffer, readTimeout);
        switch (outcome.status) {
        case UsbStatus::ok:
            failures = 0;
            // Anything shorter than four bytes cannot even hold a magic. The length is capped at
            // the buffer size so the span stays inside the buffer.
            if (outcome.length >= 4) parseIncomingPacket({buffer.data(), std::min(outcome.length, buffer.size())});
            break;
        // An idle time-out leaves the failure count as it is: it neither adds to it nor clears it;
        // only a successful read does that.
        case UsbStatus::timeout:  // an idle device
            break;
        case UsbStatus::cancelled:  // the link is closing
            return;
        case UsbStatus::noDevice:
            giveUp(generation, link, "Device gone");
            return;
        default:
            if (++failures >= maxReadFailures) {
                giveUp(generation, link, "Reads failing");
                return;
            }
            // Keeps a read that fails immediately from spinning through its allowed failures in an
            // instant.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            break;
        }
    }
}

// Treats one completed transfer as one packet and keeps nothing for the next. The first bytes
// choose between the two framings, whatever protocol is set for sending. The delegate is called on
// the reading thread.
void AOAUSBTransporter::parseIncomingPacket(std::span<const std::uint8_t> data) {
    if (data.size() < 4) return;
    if (PacketFraming::startsWithMagic(data)) {
        // The 11-byte header form, one transfer per packet: the payload is the rest of it.
        const auto header = PacketFraming::readDeviceHeader(data, PacketFraming::DeviceHeaderForm::elevenByte);
        if (!header || header->type != rawValue(PacketType::touchEvent)) return;
        auto event = PacketFraming::parseTouchEvent(data.subspan(header->size), deviceID_);
        if (!event) return;
        if (auto receiver = delegate()) receiver->didReceiveTouchEvent(*this, *event);
        return;
    }
    auto header = AOAKVLDProtocol::parseHeader(data);
    if (!header) return;
    // May be shorter than payloadLen says, as it ends where the received data ends.
    const std::span<const std::uint8_t> payload = AOAKVLDProtocol::payload(*header, data);
    switch (header->frameType) {
    case AOAKVLDProtocol::FrameType::capabilities: {
        Log::info("[AOAUSBTransporter] Received Android Capabilities JSON (%zu bytes)", payload.size());
        if (auto receiver = delegate()) receiver->didReceiveCapabilities(*this, makeBytes(payload));
        break;
    }
    case AOAKVLDProtocol::FrameType::control: {
        // Missing bytes read as 0, so a payload of just 04 gives command 4 with parameter 0, and
        // an empty one gives command 0, which matches no ControlCommand. The raw values are passed
        // on for the receiver to interpret.
        const std::uint8_t command = payload.size() > 0 ? payload[0] : 0;
        const std::uint8_t param = payload.size() > 1 ? payload[1] : 0;
        Log::info("[AOAUSBTransporter] Received Android Control Command: cmd=%d, param=%d", command, param);
        if (auto receiver = delegate()) receiver->didReceiveControlCommand(*this, command, param);
        break;
    }
    // Other frame types are ignored, including unknown ones, which parseHeader() turns into
    // pFrame.
    default: break;
    }
}

void AOAUSBTransporter::giveUp(std::uint64_t generation, OpenInterface& link, const char* reason) {
    // Both threads may fail on the same dead link; the exchange lets the first through and turns
    // the second away, so offline is logged and posted once per run.
    if (gaveUpGeneration_.exchange(generation) == generation) return;
    if (reason) Log::error("[AOAUSBTransporter] %s, marking offline", reason);
    // The flags go down before the cancel, so the other thread leaves its loop when its transfer
    // returns. The link is reached through the reference, as interface_ is guarded by a mutex not
    // held here; it stays valid because closing joins this thread before destroying it.
    isConnected_.store(false);
    isSendingLoopRunning_.store(false);
    isReading_.store(false);
    link.handle->cancelTransfers();
    wakeSendingLoop();
    controlQueue_.post([this, generation] {
        std::lock_guard lock(lifecycleMutex_);
        // By the time this runs, a stop() may have closed the link (interface_ is empty) or a
        // start() opened another (generation 4 where this one failed as 3). In both cases the
        // newer state stands and no offline report is sent.
        if (generation_ != generation || !interface_) return;
        cleanupResources();
        if (auto receiver = delegate()) receiver->didChangeState(*this, DeviceConnectionState::offline);
    });
}

}  // namespace ulvano
