#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Base/Bytes.h"
#include "Platform/Base/Error.h"
#include "Platform/Dispatch/Task.h"
#include "Shared/CommonTypes/DeviceConnectionState.h"
#include "Shared/CommonTypes/TouchInputEvent.h"

namespace ulvano {

class FrameTransporter;

// Receives what a link reports back. Reports arrive on whatever thread the link is working on
// (its own queue, or the caller's thread inside stop()); the receiver moves them where it
// needs them. Only the first three methods must be implemented: the USB accessory link alone
// sends control commands and capabilities, and every other receiver may ignore them.
class FrameTransporterDelegate {
public:
    virtual ~FrameTransporterDelegate() = default;

    // The link's state changed (which states, and when, depends on the link).
    virtual void didChangeState(FrameTransporter& transporter, DeviceConnectionState state) = 0;
    // A touch arrived from the device.
    virtual void didReceiveTouchEvent(FrameTransporter& transporter, const TouchInputEvent& event) = 0;
    // The link failed; the error is the link's own (a POSIX error or one of the link's domain).
    virtual void didFailWithError(FrameTransporter& transporter, const Error& error) = 0;
    // A playback control command from the device. Ignored unless overridden.
    virtual void didReceiveControlCommand(FrameTransporter& transporter, std::uint8_t command,
                                          std::uint8_t param);
    // The device's capabilities document. Ignored unless overridden.
    virtual void didReceiveCapabilities(FrameTransporter& transporter, Bytes capabilities);
};

// One link to one device, whatever road it takes (adb port forward, USB accessory, usbmuxd,
// plain TCP), so the device hub can keep, start, stop and feed every link alike.
//
// A link that overrides the six-value sendFrame should also say
// `using FrameTransporter::sendFrame;` so that the JPEG shorthand stays visible on it.
class FrameTransporter {
public:
    virtual ~FrameTransporter() = default;
    FrameTransporter(const FrameTransporter&) = delete;
    FrameTransporter& operator=(const FrameTransporter&) = delete;

    // The id of the device entry this link serves; fixed at creation.
    virtual const std::string& deviceID() const = 0;
    // True while the link can carry frames.
    virtual bool isConnected() const = 0;

    // Where reports go. Held weakly: a link never keeps its receiver alive, and once the
    // receiver has gone the link keeps running and reports nothing. Safe from any thread.
    std::shared_ptr<FrameTransporterDelegate> delegate() const;
    void setDelegate(std::weak_ptr<FrameTransporterDelegate> delegate);

    // Opens the link; the hub awaits it and marks the device streaming when it returns.
    // Throws Error only for what the link itself names.
    virtual Task<void> start() = 0;
    // Closes the link and drops queued frames; safe on a link that never started or already
    // stopped.
    virtual void stop() = 0;
    // Hands one encoded frame to the link and returns at once; never blocks on the link and
    // never fails. Called from the pipeline's threads. `codecType` is the wire codec byte
    // (1 JPEG, 2 H.264, 3 HEVC).
    virtual void sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height,
                           std::uint8_t codecType, bool isKeyFrame) = 0;
    // A JPEG picture: codec byte 1, always a key frame.
    void sendFrame(Bytes data, std::uint64_t timestampNs, std::int64_t width, std::int64_t height);

    // True while the link discards delta frames because a video frame was lost (or nothing has
    // been sent yet): the next useful frame is a key frame.
    virtual bool wantsKeyFrame() const = 0;
    // True while the link's device has nothing to build a picture on: nothing decodable was
    // sent since the link started or since it missed frames (markFramesMissed). Only then is a
    // key frame worth asking the encoder for. A link that merely lost frames (a full queue, a
    // failed write) keeps its device's last picture and waits for the next regular key frame,
    // at most a second away: a forced one would go to every device of the stream and cost each
    // of them far more than a delta. Called from the pipeline's threads; links that cannot tell
    // say false.
    virtual bool asksForKeyFrame() const { return false; }
    // The link was not given frames of the stream it carries (its device watches another
    // source): the next frame it is given must be a key frame, so until then it discards deltas
    // and both wantsKeyFrame() and asksForKeyFrame() say so. Called from the pipeline's threads;
    // never blocks.
    virtual void markFramesMissed() = 0;
    // True while a frame handed over now would only wait: the link carries less than the
    // stream. When every link that takes the pictures says so, the pipeline leaves pictures out
    // before the encoder, which lowers the frame rate and keeps every sent frame decodable,
    // where a frame dropped from the queue would cost a key frame. Called from the pipeline's
    // threads; links that cannot tell say false.
    virtual bool isBackedUp() const { return false; }

protected:
    FrameTransporter() = default;

private:
    mutable std::mutex delegateMutex_;
    std::weak_ptr<FrameTransporterDelegate> delegate_;
};

}  // namespace ulvano
