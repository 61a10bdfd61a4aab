#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Core/Transport/TcpTestSupport.h"
#include "Platform/Video/VideoDecoder.h"

namespace ulvano::testing {

// A device application on the loopback interface: it takes one connection, decodes every H.264
// frame that arrives, sends one touch once pictures decode, and hangs up when told to. All
// socket work happens on its own thread.
class LoopbackReceiver {
public:
    LoopbackReceiver() = default;
    ~LoopbackReceiver() {
        hangUp();
        if (thread_.joinable()) thread_.join();
    }

    std::uint16_t port() const { return peer_.port(); }

    // Accepts the link's connection and reads until hung up or the link closes.
    void start(float touchX, float touchY) {
        thread_ = std::thread([this, touchX, touchY] { run(touchX, touchY); });
    }
    void hangUp() { hangUp_.store(true); }

    int decodedPictures() const { return decoded_.load(); }
    int h264Packets() const { return h264Packets_.load(); }
    bool touchSent() const { return touchSent_.load(); }
    bool linkClosed() const { return closed_.load(); }

private:
    void run(float touchX, float touchY) {
        std::error_code ignored;
        asio::ip::tcp::socket socket = peer_.accept();
        VideoDecoder decoder(VideoCodec::h264);
        while (!hangUp_.load()) {
            auto packet = TcpLoopbackPeer::readFramePacket(socket);
            if (!packet) {
                closed_.store(true);
                return;
            }
            if (packet->codec != 2) continue;
            ++h264Packets_;
            if (decoder.decode(packet->payload, packet->timestamp)) ++decoded_;
            if (decoded_.load() >= 3 && !touchSent_.load()) {
                // A tap: down, then up, at the same point.
                TcpLoopbackPeer::write(socket, TcpLoopbackPeer::touchPacket(1, touchX, touchY));
                TcpLoopbackPeer::write(socket, TcpLoopbackPeer::touchPacket(3, touchX, touchY));
                touchSent_.store(true);
            }
        }
        socket.shutdown(asio::socket_base::shutdown_both, ignored);
        socket.close(ignored);
        peer_.closeListener();
    }

    TcpLoopbackPeer peer_;
    std::thread thread_;
    std::atomic<bool> hangUp_{false}, touchSent_{false}, closed_{false};
    std::atomic<int> decoded_{0}, h264Packets_{0};
};

}  // namespace ulvano::testing
