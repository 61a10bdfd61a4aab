#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "Core/Capture/Media/MediaPlaybackEngine.h"
#include "Core/Capture/Protocols/ScreenCaptureProvider.h"
#include "Core/Codec/Models/EncodedFrame.h"
#include "Core/Codec/VideoToolbox/VTH264H265Decoder.h"
#include "Core/Codec/VideoToolbox/VTH264H265Encoder.h"
#include "Core/Codec/VideoToolbox/VTJPEGDecoder.h"
#include "Core/Codec/VideoToolbox/VTJPEGEncoder.h"
#include "Core/Pipeline/PipelineMetrics.h"
#include "Core/Pipeline/PreviewPictureRoad.h"
#include "Platform/Base/Bytes.h"
#include "Platform/Base/Error.h"
#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Dispatch/Task.h"
#include "Platform/Hardware/HostHardware.h"
#include "Platform/Video/PictureScaler.h"
#include "Platform/Video/VideoFrame.h"
#include "Shared/CommonTypes/EncoderOption.h"
#include "Shared/CommonTypes/VideoCodecFormat.h"

namespace ulvano {

class AppPreferencesManager;

// A callback the owner sets and other threads call: assigning replaces the handler at any time,
// and each call uses the handler current at that moment. A call takes the handler by its shared
// reference, never by copying it: the picture road calls some of these for every picture, and a
// copied std::function allocates whenever what it holds is more than a plain pointer.
template <class Signature>
class CallbackSlot;

template <class Result, class... Params>
class CallbackSlot<Result(Params...)> {
public:
    using Function = std::function<Result(Params...)>;

    CallbackSlot& operator=(Function handler) {
        auto next = handler ? std::make_shared<const Function>(std::move(handler)) : nullptr;
        std::lock_guard lock(mutex_);
        // The handler replaced goes when its last call under way ends.
        handler_.swap(next);
        return *this;
    }
    // A copy of the current handler; empty when none is set.
    Function get() const {
        const auto handler = current();
        return handler ? *handler : Function();
    }
    explicit operator bool() const { return current() != nullptr; }
    // Calls the current handler; without one, a value-initialized Result.
    Result operator()(Params... args) const {
        if (const auto handler = current()) return (*handler)(std::forward<Params>(args)...);
        if constexpr (!std::is_void_v<Result>) return Result{};
    }

private:
    std::shared_ptr<const Function> current() const {
        std::lock_guard lock(mutex_);
        return handler_;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const Function> handler_;
};

// The one object between the frame producers (screen capture, media playback) and the rest of
// the application. For every picture a producer delivers it decides between a raw local preview,
// a preview of the compressed result and an encoded frame for the devices; everything it makes
// leaves through the callbacks below. It knows no device link.
//
// Control: starts and updates run one at a time, in call order, on the coordinator's own control
// queue, so a slow producer start never overlaps a source switch and only one producer ever runs.
// Stops act at once: they clear the flags when called and cancel the starts still waiting, so
// whatever was in flight, a stop wins. A cancelled operation fails with the POSIX error ECANCELED,
// which callers treat as "stopped".
//
// Create it with create(): producers, queued jobs and the encoder's output thread refer back to it.
class StreamPipelineCoordinator final : public FrameProducerDelegate,
                                        public std::enable_shared_from_this<StreamPipelineCoordinator> {
public:
    struct Dimensions {
        std::int64_t width = 0;
        std::int64_t height = 0;
    };

    // Where the coordinator finds its surroundings; the defaults are the product's.
    struct Environment {
        // Builds the screen capture producer for a frame rate; by default an SCKCaptureEngine.
        std::function<std::shared_ptr<FrameProducer>(std::int32_t fps)> makeCaptureEngine;
        // Source of the initial compression-preview choice; by default the shared preferences.
        std::shared_ptr<AppPreferencesManager> preferences;
        // Where the JPEG encoder's default option and the usage figures are read.
        HardwareRoots hardwareRoots;
    };

    using TransmitHandler = void(const Bytes& data, std::uint64_t captureTimestampNs, std::int64_t width,
                                 std::int64_t height, std::uint8_t codecType, bool isKeyFrame);

    // Raw pictures for the local preview; main queue. At most one picture waits for the main
    // thread: a newer one replaces it, so a busy main thread sees the newest, never a backlog.
    CallbackSlot<void(const VideoFrame&)> onRenderFrame;
    // Pictures decoded back from the compressed result; main queue; at most one waiting, as above.
    CallbackSlot<void(const VideoFrame&)> onRenderCGImage;
    // Encoded frames for the devices; on the pipeline queue (JPEG) or the video encoder's output
    // thread (H.264/HEVC). A handler that hands them to device links reports each one to a
    // KeyFrameRequestGate, which calls requestKeyFrame() when a link waits for a key frame.
    CallbackSlot<TransmitHandler> onTransmitFrame;
    // Asked for every picture while transmitting, on the producer's thread, before it goes to
    // an encoder: true when the links are backed up, and the picture is then left out (counted
    // as dropped). A lower frame rate keeps every frame decodable; a frame the links drop
    // instead would cost a key frame. Unset: every picture goes on.
    CallbackSlot<bool()> isTransmitBackedUp;
    // Metrics snapshots (transmitting) or raw frame-rate snapshots (previewing); main queue.
    CallbackSlot<void(const PipelineMetrics::Snapshot&)> onMetricsUpdate;
    // Current seconds, duration seconds and playing, as the media engine reports them; main queue.
    CallbackSlot<void(double currentTime, double duration, bool isPlaying)> onVideoProgressUpdate;
    // Producer failures, and encode failures that persist (10 pictures in a row); main queue.
    // A single refused picture is only counted as dropped.
    CallbackSlot<void(const Error&)> onError;

    static std::shared_ptr<StreamPipelineCoordinator> create(VideoCodecFormat initialCodec, double initialBitrate,
                                                             double initialQuality,
                                                             std::optional<Dimensions> targetDimensions,
                                                             std::int64_t initialFPS, Environment environment = {});
    ~StreamPipelineCoordinator() override;
    StreamPipelineCoordinator(const StreamPipelineCoordinator&) = delete;
    StreamPipelineCoordinator& operator=(const StreamPipelineCoordinator&) = delete;

    static constexpr std::int64_t maxConsecutiveEncodeFailures = 10;

    // State the owner may read. isCapturing follows the active producer: false once it stopped
    // on its own or failed to start.
    bool isCapturing() const { return isCapturing_.load(); }
    bool isTransmitting() const { return isTransmitting_.load(); }
    bool isCompressionPreviewEnabled() const { return isCompressionPreviewEnabled_.load(); }
    VideoCodecFormat currentCodecFormat() const { return currentCodecFormat_.load(); }
    std::int64_t targetFPS() const { return targetFPS_.load(); }

    FrameProducer& captureEngine() const { return *captureEngine_; }
    MediaPlaybackEngine& mediaEngine() const { return *mediaEngine_; }
    VTJPEGEncoder& jpegEncoder() const { return *jpegEncoder_; }
    VTH264H265Encoder& h264h265Encoder() const { return *h264h265Encoder_; }
    PipelineMetrics& metrics() const { return *metrics_; }

    // Asynchronous operations. Each is queued on the control queue when called (not when first
    // awaited) and its caller continues on a worker thread; a producer's failure is thrown
    // unchanged.
    //
    // Picks the producer for the source and, while capture is wanted (after a start and before
    // stopAll), makes it run on the source, stopping the other one.
    Task<void> updateSource(StreamSourceDescriptor source);
    // Starts the active producer unless it runs, then transmits; asks the encoder for a key frame
    // so the devices' first frame decodes. Fails with ECANCELED when a stop was called after it.
    Task<void> startTransmission();
    // Starts the active producer unless it runs. Fails with ECANCELED when stopAll() was called
    // after it.
    Task<void> startCapturePreview();
    // The target size and rate of both encoders and both producers, the one not in use
    // included, so whichever runs next runs at it. Fails as the active producer does.
    Task<void> updateResolution(std::int64_t width, std::int64_t height, std::int64_t fps);
    // Clears both flags and cancels the waiting starts at once; the task ends when no producer
    // runs any more.
    Task<void> stopAll();

    // Plain operations: return at once, never fail.
    // Stops transmitting at once and cancels the waiting startTransmission calls; the producer
    // keeps running for the preview.
    void stopTransmission();
    void updateCompressionPreviewEnabled(bool enabled);
    void updateJPEGPreviewEnabled(bool enabled) { updateCompressionPreviewEnabled(enabled); }
    // Selects the codec for the next pictures. Frames encoded for the codec before that are still
    // in the encoder or waiting for their hand-over are dropped; a hand-over already under way
    // when it is called is not waited for, so such a frame may still reach onTransmitFrame after
    // it returns, never one of the new codec before it. An H.264/HEVC run begins on a key frame.
    void updateCodecFormat(VideoCodecFormat format);
    void updateBitrate(double mbps);
    void updateQuality(double quality);
    void updateEncoder(const EncoderOption& option);
    void updateRotation(std::int64_t degrees);
    // Both take seconds; they do nothing without a loaded video of known length.
    void seekVideoBy(double offsetSeconds);
    void seekVideoTo(double positionSeconds);
    void toggleVideoPlayPause();
    // The next H.264/HEVC picture becomes a key frame (a device link asked for one).
    void requestKeyFrame();
    // The size in pixels at which the local preview shows pictures, or 0 × 0 while nobody sees it
    // (its window hidden or minimised): preview pictures are then neither scaled nor posted.
    // Larger pictures are scaled down to fit it, aspect kept, on the preview queue, so the main
    // thread only ever uploads what it shows. Unset: pictures go out at their output size. Any
    // thread.
    void setPreviewSize(std::optional<Dimensions> size);

    // FrameProducerDelegate: the picture road and the producer error path.
    void frameProducer(FrameProducer& producer, const VideoFrame& frame, std::uint64_t timestampNs) override;
    void frameProducer(FrameProducer& producer, const Error& error) override;

    // The rotation in 0...359 for any angle.
    static std::int64_t normalizedRotation(std::int64_t degrees);
    // "<w>×<h> (Raw Preview)" or "<w>×<h> (<codec> Preview)".
    static std::string previewResolutionText(std::int64_t width, std::int64_t height, bool isCompressionPreview,
                                             VideoCodecFormat format);

private:
    class ProducerRelay;
    // Which stops a control operation must not outlive: the counts when it was called.
    struct Ticket {
        std::uint64_t captureEpoch = 0;
        std::uint64_t transmitEpoch = 0;
    };

    StreamPipelineCoordinator(VideoCodecFormat initialCodec, double initialBitrate, double initialQuality,
                              std::optional<Dimensions> targetDimensions, std::int64_t initialFPS,
                              Environment environment);
    void setupMediaEngineCallbacks();
    void setupEncoderCallbacks();

    // Queues `body` on the control queue; the task ends with its outcome.
    Task<void> enqueueControl(std::function<void()> body);
    Ticket currentTicket();
    // Control queue: after an operation, isCapturing follows whether the active producer runs.
    void refreshCapturing();
    // On the control queue: stops a producer that is not the one wanted any more; a failure is
    // only logged, as `role` ("previous", "inactive") producer.
    void stopIfRunning(FrameProducer& producer, const char* role);
    // On the control queue: starts the active producer unless it runs; a failure is rethrown.
    void startActiveProducerIfStopped();
    // Any thread: posts the failure to onError on the main queue.
    void reportError(const Error& error);
    // A picture encoded, or a new transmission: the next failure starts a new run.
    void clearEncodeFailures();
    // Counts one failed picture; the 10th in a row reaches onError.
    void noteEncodeFailure(std::optional<Error> error);

    void runJPEGTransmitJob(const VideoFrame& frame, std::uint64_t timestampNs, std::uint64_t codecGeneration);
    void runCompressionPreviewJob(const VideoFrame& frame, std::uint64_t timestampNs);
    void handleEncodedFrame(VTH264H265Encoder::Submission submission, const std::optional<EncodedFrame>& frame,
                            std::uint64_t codecGeneration);
    // Hands a frame encoded under `codecGeneration` to onTransmitFrame, unless the codec was
    // switched since or the frame is a delta that would open a run of H.264/HEVC; false when it
    // was left out.
    bool forwardEncodedFrame(const EncodedFrame& frame, std::uint64_t codecGeneration);
    // Takes the single-flight flag; false when a job already holds it.
    bool tryTakePipeline();
    void releasePipeline();
    void releasePendingEncode();
    void updateRawFpsMetrics(std::int64_t width, std::int64_t height, bool isCompressionPreview);

    // Runs `step` on the main queue with the coordinator held until it has run; nothing (false)
    // when the coordinator is going away or no main queue exists.
    bool postStepToMain(std::function<void(StreamPipelineCoordinator&)> step);
    // Whether the preview's surface reported that nobody sees it.
    bool previewUnseen() const;
    void postRender(const VideoFrame& frame);
    void postCompressedPreview(const VideoFrame& image, std::optional<PipelineMetrics::Snapshot> snapshot);
    void postMetrics(const PipelineMetrics::Snapshot& snapshot);

    const Environment environment_;

    std::shared_ptr<FrameProducer> captureEngine_;
    std::shared_ptr<MediaPlaybackEngine> mediaEngine_;
    std::unique_ptr<VTJPEGEncoder> jpegEncoder_;
    std::unique_ptr<VTH264H265Encoder> h264h265Encoder_;
    std::unique_ptr<VTJPEGDecoder> jpegDecoder_;
    std::unique_ptr<VTH264H265Decoder> h264h265Decoder_;
    std::unique_ptr<PipelineMetrics> metrics_;
    // What the producers see as their delegate: it holds no reference that keeps the
    // coordinator alive, so a producer's thread never ends up destroying it.
    std::shared_ptr<ProducerRelay> relay_;

    // Pictures of the output size for the JPEG and preview jobs (pipeline queue), from captures
    // left unscaled for the video encoder. It shrinks by boxes: a 4K screen sent as JPEG at 1080p
    // takes 4 ms a picture that way, against 50 ms through libswscale.
    PictureScaler pipelineScaler_{0, PictureScaler::Shrinking::box};
    // Sizes, scales and posts the local preview's pictures.
    std::unique_ptr<PreviewPictureRoad> previewRoad_;

    std::unique_ptr<SerialQueue> pipelineQueue_;
    // Starts, updates and the stopping half of stopAll, one at a time.
    std::unique_ptr<SerialQueue> controlQueue_;
    std::mutex busyLock_;
    bool isPipelineBusy_ = false;

    // Guards the epochs and captureWanted_, and every write of isCapturing_ and isTransmitting_,
    // so that a stop and the end of a start cannot interleave.
    std::mutex stateMutex_;
    std::uint64_t captureEpoch_ = 0;   // counts stopAll() calls
    std::uint64_t transmitEpoch_ = 0;  // counts stopAll() and stopTransmission() calls
    bool captureWanted_ = false;       // from a successful start until stopAll()

    std::atomic<bool> isCapturing_{false};
    std::atomic<bool> isTransmitting_{false};
    std::atomic<bool> isCompressionPreviewEnabled_{false};
    std::atomic<VideoCodecFormat> currentCodecFormat_;
    // Orders codec switches and forwarding. A frame encoded for the codec before a switch that
    // reaches the check after the switch took this lock is never handed over, whichever thread
    // encoded it; one that passed the check before may still be on its way to onTransmitFrame,
    // and so go out after updateCodecFormat() has returned. A frame of the new codec is left out
    // while one of an older codec is still being handed over, so the devices never see the
    // two interleaved. Held only for the checks, never while a frame goes to the links.
    std::mutex forwardLock_;
    // Frames being handed to onTransmitFrame, all of forwardingGeneration_. Guarded by
    // forwardLock_.
    int forwardsUnderway_ = 0;
    std::uint64_t forwardingGeneration_ = 0;
    // Counts real codec switches; written under forwardLock_.
    std::atomic<std::uint64_t> codecGeneration_{0};
    // Set by a switch until the next H.264/HEVC key frame: a run of video begins on one, as a
    // device that shows it starts a fresh decoder. Guarded by forwardLock_.
    bool videoRunWantsKeyFrame_ = false;
    std::atomic<FrameProducer*> activeEngine_{nullptr};
    // Cleared first thing in the destructor: queued work and late encoder output end quietly.
    std::atomic<bool> alive_{true};

    // The raw frame-rate window; touched from the producer's queue and the pipeline queue.
    std::mutex rawLock_;
    std::int64_t rawFrameCount_ = 0;
    std::uint64_t rawLastFpsTimestampNs_ = 0;
    double rawCurrentFps_ = 0;

    std::atomic<std::int64_t> targetFPS_{60};

    // The next compression-preview encode asks for a key frame first.
    std::atomic<bool> previewKeyFrameWanted_{false};
    std::mutex failureLock_;
    std::int64_t consecutiveEncodeFailures_ = 0;
    std::optional<Error> lastEncodeError_;

    std::mutex pendingLock_;
    std::int64_t pendingEncodeCount_ = 0;
    static constexpr std::int64_t maxPendingFrames = 3;
};

}  // namespace ulvano
