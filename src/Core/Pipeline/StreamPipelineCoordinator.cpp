#include "Core/Pipeline/StreamPipelineCoordinator.h"

#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <shared_mutex>

#include "Core/Capture/ScreenCaptureKit/SCKCaptureEngine.h"
#include "Platform/Dispatch/Completion.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Dispatch/WorkerPool.h"
#include "Platform/Log/Log.h"
#include "Shared/Configuration/AppPreferencesManager.h"
#include "Shared/Utils/PlatformHardwareUtils.h"

namespace ulvano {

// Forwards the producers' calls to the coordinator until the coordinator detaches it. Producers
// hold their delegate weakly and keep it alive only for the length of one call; holding this
// relay instead of the coordinator means such a call never becomes the coordinator's last owner
// on a producer's own thread.
class StreamPipelineCoordinator::ProducerRelay final : public FrameProducerDelegate {
public:
    explicit ProducerRelay(StreamPipelineCoordinator* target) : target_(target) {}

    void frameProducer(FrameProducer& producer, const VideoFrame& frame, std::uint64_t timestampNs) override {
        std::shared_lock lock(mutex_);
        if (target_) target_->frameProducer(producer, frame, timestampNs);
    }
    void frameProducer(FrameProducer& producer, const Error& error) override {
        std::shared_lock lock(mutex_);
        if (target_) target_->frameProducer(producer, error);
    }
    // Waits for calls under way; later calls do nothing.
    void detach() {
        std::unique_lock lock(mutex_);
        target_ = nullptr;
    }

private:
    std::shared_mutex mutex_;
    StreamPipelineCoordinator* target_;
};

namespace {

// The render node of the GPU behind a hardware encoder option, for the H.264/HEVC encoder to try
// VAAPI on; none for a software option or a machine without one.
std::optional<std::string> renderNodeFor(const EncoderOption& option, const HardwareRoots& roots) {
    if (!option.isHardware) return std::nullopt;
    auto node = PlatformHardwareUtils::getMetalDevice(option.id, roots);
    if (!node || node->empty()) return std::nullopt;
    return node->string();
}

std::int32_t captureFrameRate(std::int64_t fps) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(fps, 1, std::numeric_limits<std::int32_t>::max()));
}

bool isScreenSource(const StreamSourceDescriptor& source) { return source.asDisplay() || source.asWindow(); }

// What a start cut short by a stop ends with.
[[noreturn]] void throwCancelled() { throw Error::posix(ECANCELED); }

// The failure travels as a value and is thrown afresh on the caller's side, so the exception
// object lives on one thread only.
Task<void> awaitAnswer(Completion<std::optional<Error>> answer) {
    std::optional<Error> failure = co_await answer;
    if (failure) throw std::move(*failure);
}

// The answer to one control operation, given exactly once: with the outcome when its job has
// run, or as cancelled when the stopping control queue drops the job unrun.
class ControlAnswer {
public:
    explicit ControlAnswer(Completion<std::optional<Error>> answer) : answer_(std::move(answer)) {}
    ~ControlAnswer() {
        if (!given_) give(Error::posix(ECANCELED));
    }
    ControlAnswer(const ControlAnswer&) = delete;
    ControlAnswer& operator=(const ControlAnswer&) = delete;

    void give(std::optional<Error> failure) {
        given_ = true;
        // The caller goes on on a worker, never on the control queue: a caller that waited
        // there for another operation would wait for itself.
        WorkerPool::shared().post(
            [answer = answer_, failure = std::move(failure)]() mutable { answer.succeed(std::move(failure)); });
    }

private:
    Completion<std::optional<Error>> answer_;
    bool given_ = false;
};

}  // namespace

std::shared_ptr<StreamPipelineCoordinator> StreamPipelineCoordinator::create(
    VideoCodecFormat initialCodec, double initialBitrate, double initialQuality,
    std::optional<Dimensions> targetDimensions, std::int64_t initialFPS, Environment environment) {
    std::shared_ptr<StreamPipelineCoordinator> coordinator(new StreamPipelineCoordinator(
        initialCodec, initialBitrate, initialQuality, targetDimensions, initialFPS, std::move(environment)));
    coordinator->setupMediaEngineCallbacks();
    coordinator->setupEncoderCallbacks();
    return coordinator;
}

StreamPipelineCoordinator::StreamPipelineCoordinator(VideoCodecFormat initialCodec, double initialBitrate,
                                                     double initialQuality, std::optional<Dimensions> targetDimensions,
                                                     std::int64_t initialFPS, Environment environment)
    : environment_(std::move(environment)), currentCodecFormat_(initialCodec) {
    pipelineQueue_ = std::make_unique<SerialQueue>("com.ulvano.pipeline.coordinator");
    controlQueue_ = std::make_unique<SerialQueue>("com.ulvano.pipeline.control");
    PreviewPictureRoad::Outlets outlets;
    // Each step holds the coordinator, and with it the road, until it has run.
    outlets.postToMain = [this](std::function<void()> step) {
        return postStepToMain([step = std::move(step)](StreamPipelineCoordinator&) { step(); });
    };
    outlets.show = [this](PreviewPictureRoad::Kind kind, const VideoFrame& picture) {
        if (kind == PreviewPictureRoad::Kind::raw) onRenderFrame(picture);
        else onRenderCGImage(picture);
    };
    outlets.showMetrics = [this](const PipelineMetrics::Snapshot& snapshot) { onMetricsUpdate(snapshot); };
    outlets.postMetrics = [this](const PipelineMetrics::Snapshot& snapshot) { postMetrics(snapshot); };
    previewRoad_ = std::make_unique<PreviewPictureRoad>(std::move(outlets));
    targetFPS_.store(initialFPS);

    const std::int32_t captureFPS = captureFrameRate(initialFPS);
    captureEngine_ = environment_.makeCaptureEngine ? environment_.makeCaptureEngine(captureFPS)
                                                    : std::make_shared<SCKCaptureEngine>(captureFPS);
    mediaEngine_ = std::make_shared<MediaPlaybackEngine>();

    std::optional<VTJPEGEncoder::Dimensions> jpegTarget;
    std::optional<VTH264H265Encoder::Dimensions> videoTarget;
    if (targetDimensions) {
        jpegTarget = VTJPEGEncoder::Dimensions{targetDimensions->width, targetDimensions->height};
        videoTarget = VTH264H265Encoder::Dimensions{targetDimensions->width, targetDimensions->height};
    }
    jpegEncoder_ = std::make_unique<VTJPEGEncoder>(initialQuality, std::nullopt, jpegTarget, environment_.hardwareRoots);
    h264h265Encoder_ = std::make_unique<VTH264H265Encoder>(
        initialCodec, initialBitrate, videoTarget, initialFPS,
        renderNodeFor(jpegEncoder_->currentEncoderOption(), environment_.hardwareRoots));
    jpegDecoder_ = std::make_unique<VTJPEGDecoder>();
    h264h265Decoder_ = std::make_unique<VTH264H265Decoder>();
    PipelineMetrics::Environment metricsEnvironment;
    metricsEnvironment.roots = environment_.hardwareRoots;
    metrics_ = std::make_unique<PipelineMetrics>(std::move(metricsEnvironment));

    activeEngine_.store(captureEngine_.get());

    const auto preferences = environment_.preferences ? environment_.preferences : AppPreferencesManager::shared();
    isCompressionPreviewEnabled_.store(preferences->jpegCompressionPreviewEnabled());

    relay_ = std::make_shared<ProducerRelay>(this);
    captureEngine_->setDelegate(relay_);
    mediaEngine_->setDelegate(relay_);

    // The producers start at the size the encoders were given, as they would after
    // updateResolution(): a capture built with its frame rate alone would otherwise send the
    // screen at its own size. Neither runs yet, so each only stores the values.
    if (targetDimensions) {
        for (FrameProducer* producer : {static_cast<FrameProducer*>(captureEngine_.get()),
                                        static_cast<FrameProducer*>(mediaEngine_.get())}) {
            syncWait(producer->updateConfiguration(targetDimensions->width, targetDimensions->height, initialFPS));
        }
    }
}

StreamPipelineCoordinator::~StreamPipelineCoordinator() {
    alive_.store(false);
    previewRoad_->close();
    // No producer call is under way once the relay is detached, and none comes later.
    relay_->detach();
    mediaEngine_->setOnPlaybackProgress(nullptr);
    // Operations still waiting see alive_ cleared and end as cancelled; one under way finishes.
    controlQueue_->stop();
    captureEngine_.reset();
    mediaEngine_.reset();
    // Jobs already queued run to their end and give the single-flight flag back.
    pipelineQueue_->stop();
    // Submitted pictures are finished and reported to the handler, which sees alive_ cleared.
    h264h265Encoder_.reset();
    // Last: the jobs above may still have handed it a picture.
    previewRoad_.reset();
}

void StreamPipelineCoordinator::setupMediaEngineCallbacks() {
    std::weak_ptr<StreamPipelineCoordinator> weak = weak_from_this();
    mediaEngine_->setOnPlaybackProgress([weak](double currentTime, double duration, bool isPlaying) {
        if (weak.expired() || !MainQueue::isInstalled()) return;
        postToMain([weak, currentTime, duration, isPlaying] {
            if (auto self = weak.lock()) self->onVideoProgressUpdate(currentTime, duration, isPlaying);
        });
    });
}

void StreamPipelineCoordinator::setupEncoderCallbacks() {
    // The encoder is destroyed first in the destructor, joining its output thread, so the raw
    // pointer never outlives the coordinator.
    h264h265Encoder_->setOnEncodedFrame(
        [this](VTH264H265Encoder::Submission submission, const std::optional<EncodedFrame>& frame,
               std::uint64_t codecGeneration) { handleEncodedFrame(submission, frame, codecGeneration); });
}

// MARK: - Main-queue steps

bool StreamPipelineCoordinator::postStepToMain(std::function<void(StreamPipelineCoordinator&)> step) {
    if (!MainQueue::isInstalled()) return false;
    std::shared_ptr<StreamPipelineCoordinator> self = weak_from_this().lock();
    if (!self) return false;
    postToMain([self = std::move(self), step = std::move(step)] { step(*self); });
    return true;
}

void StreamPipelineCoordinator::setPreviewSize(std::optional<Dimensions> size) {
    if (size) previewRoad_->setSize(std::pair{size->width, size->height});
    else previewRoad_->setSize(std::nullopt);
}

bool StreamPipelineCoordinator::previewUnseen() const { return previewRoad_->isUnseen(); }

void StreamPipelineCoordinator::postRender(const VideoFrame& frame) {
    previewRoad_->post(PreviewPictureRoad::Kind::raw, frame, std::nullopt);
}

void StreamPipelineCoordinator::postCompressedPreview(const VideoFrame& image,
                                                      std::optional<PipelineMetrics::Snapshot> snapshot) {
    previewRoad_->post(PreviewPictureRoad::Kind::compressed, image, std::move(snapshot));
}

void StreamPipelineCoordinator::reportError(const Error& error) {
    postStepToMain([error](StreamPipelineCoordinator& self) { self.onError(error); });
}

void StreamPipelineCoordinator::clearEncodeFailures() {
    std::lock_guard lock(failureLock_);
    consecutiveEncodeFailures_ = 0;
    lastEncodeError_.reset();
}

void StreamPipelineCoordinator::noteEncodeFailure(std::optional<Error> error) {
    std::optional<Error> report;
    {
        std::lock_guard lock(failureLock_);
        if (error) lastEncodeError_ = std::move(error);
        // Reported once per run of failures: the owner's reaction is a full stop.
        if (++consecutiveEncodeFailures_ != maxConsecutiveEncodeFailures) return;
        report = lastEncodeError_ ? *lastEncodeError_
                                  : Error("StreamPipelineCoordinator", 1,
                                          "Encoding failed for " + std::to_string(maxConsecutiveEncodeFailures) +
                                              " pictures in a row.");
    }
    Log::error("[StreamPipelineCoordinator] Encoding keeps failing: %s", report->what());
    reportError(*report);
}

void StreamPipelineCoordinator::postMetrics(const PipelineMetrics::Snapshot& snapshot) {
    postStepToMain([snapshot](StreamPipelineCoordinator& self) { self.onMetricsUpdate(snapshot); });
}

// MARK: - The picture road

bool StreamPipelineCoordinator::tryTakePipeline() {
    std::lock_guard lock(busyLock_);
    if (isPipelineBusy_) return false;
    isPipelineBusy_ = true;
    return true;
}

void StreamPipelineCoordinator::releasePipeline() {
    std::lock_guard lock(busyLock_);
    isPipelineBusy_ = false;
}

void StreamPipelineCoordinator::releasePendingEncode() {
    std::lock_guard lock(pendingLock_);
    pendingEncodeCount_ = std::max<std::int64_t>(0, pendingEncodeCount_ - 1);
}

void StreamPipelineCoordinator::frameProducer(FrameProducer&, const VideoFrame& frame, std::uint64_t timestampNs) {
    if (!isCapturing_.load()) return;

    if (isTransmitting_.load()) {
        if (!isCompressionPreviewEnabled_.load()) postRender(frame);
        // A picture without pixels is nothing to encode, and no failure either.
        if (!frame) return;
        if (isTransmitBackedUp()) {
            metrics_->recordDroppedFrame();
            return;
        }
        // Read before the codec: a switch in between leaves the job with the older generation,
        // and its picture is dropped rather than sent as the codec before.
        const std::uint64_t generation = codecGeneration_.load();
        if (currentCodecFormat_.load() == VideoCodecFormat::jpeg) {
            if (tryTakePipeline()) {
                pipelineQueue_->post(
                    [this, frame, timestampNs, generation] { runJPEGTransmitJob(frame, timestampNs, generation); });
            } else {
                metrics_->recordDroppedFrame();
            }
            return;
        }
        bool admitted = false;
        {
            std::lock_guard lock(pendingLock_);
            if (pendingEncodeCount_ < maxPendingFrames) {
                ++pendingEncodeCount_;
                admitted = true;
            }
        }
        if (!admitted) {
            metrics_->recordDroppedFrame();
            return;
        }
        try {
            h264h265Encoder_->encodeAsync(frame, timestampNs);
        } catch (const Error& error) {
            releasePendingEncode();
            metrics_->recordDroppedFrame();
            noteEncodeFailure(error);
        }
        return;
    }

    if (!isCompressionPreviewEnabled_.load()) {
        if (frame) updateRawFpsMetrics(frame.outputWidth(), frame.outputHeight(), false);
        postRender(frame);
        return;
    }
    if (previewUnseen()) {
        // The encode and decode exist only for a preview nobody sees; encoder and decoder both
        // skip the picture, so the next one still decodes.
        if (frame) updateRawFpsMetrics(frame.outputWidth(), frame.outputHeight(), true);
        return;
    }
    if (tryTakePipeline()) {
        pipelineQueue_->post([this, frame, timestampNs] { runCompressionPreviewJob(frame, timestampNs); });
    } else {
        metrics_->recordDroppedFrame();
    }
}

void StreamPipelineCoordinator::frameProducer(FrameProducer&, const Error& error) {
    reportError(error);
    // The producer has stopped: isCapturing follows it, so the next start starts it again.
    // Checked on the control queue, after whatever operation is under way.
    controlQueue_->post([this] {
        if (alive_.load()) refreshCapturing();
    });
}

void StreamPipelineCoordinator::runJPEGTransmitJob(const VideoFrame& frame, std::uint64_t timestampNs,
                                                   std::uint64_t codecGeneration) {
    if (alive_.load() && isCapturing_.load() && isTransmitting_.load()) {
        std::optional<EncodedFrame> encoded;
        std::optional<Error> failure;
        try {
            encoded = jpegEncoder_->encode(pipelineScaler_.toOutputSize(frame), timestampNs);
        } catch (const Error& error) {
            failure = error;
        }
        if (!encoded) {
            metrics_->recordDroppedFrame();
            noteEncodeFailure(std::move(failure));
        } else if (clearEncodeFailures(); !forwardEncodedFrame(*encoded, codecGeneration)) {
            // Encoded while the user switched away from JPEG.
            metrics_->recordDroppedFrame();
        } else {
            metrics_->recordFrame(static_cast<std::int64_t>(view(encoded->data()).size()),
                                  encoded->captureTimestampNs(), encoded->width(), encoded->height());
            const PipelineMetrics::Snapshot snapshot = metrics_->snapshot();
            // Unlike a video decoder, the JPEG one needs no picture it skipped.
            if (isCompressionPreviewEnabled_.load() && !previewUnseen()) {
                if (VideoFrame image = jpegDecoder_->decodeToCGImage(*encoded)) postCompressedPreview(image, snapshot);
            } else {
                postMetrics(snapshot);
            }
        }
    }
    releasePipeline();
}

void StreamPipelineCoordinator::runCompressionPreviewJob(const VideoFrame& frame, std::uint64_t timestampNs) {
    if (alive_.load() && isCapturing_.load() && !isTransmitting_.load() && frame) {
        // Read once: a codec switched during the job must not hand one codec's bytes to the
        // other's decoder.
        const bool isJPEG = currentCodecFormat_.load() == VideoCodecFormat::jpeg;
        std::optional<EncodedFrame> encoded;
        std::optional<Error> failure;
        if (!isJPEG && previewKeyFrameWanted_.exchange(false)) h264h265Encoder_->requestKeyFrame();
        try {
            encoded = isJPEG ? jpegEncoder_->encode(pipelineScaler_.toOutputSize(frame), timestampNs)
                             : h264h265Encoder_->encode(frame, timestampNs);
        } catch (const Error& error) {
            failure = error;
        }
        if (!encoded) {
            noteEncodeFailure(std::move(failure));
        } else {
            clearEncodeFailures();
            VideoFrame image =
                isJPEG ? jpegDecoder_->decodeToCGImage(*encoded) : h264h265Decoder_->decodeToCGImage(*encoded);
            if (image) {
                updateRawFpsMetrics(image.width(), image.height(), true);
                postCompressedPreview(image, std::nullopt);
            } else if (!isJPEG && !encoded->isKeyFrame()) {
                // The decoder started afresh (a new session, a stopped transmission) and cannot
                // show deltas: the next preview picture is a key frame instead of the next
                // periodic one, up to a second away.
                h264h265Encoder_->requestKeyFrame();
            }
        }
    }
    releasePipeline();
}

bool StreamPipelineCoordinator::forwardEncodedFrame(const EncodedFrame& frame, std::uint64_t codecGeneration) {
    bool deltaOpensRun = false;
    {
        std::lock_guard lock(forwardLock_);
        if (codecGeneration != codecGeneration_.load()) return false;
        // A frame of the codec before may still be on its way to the links (JPEG and video
        // come from different threads): the new codec's first frame must not pass it.
        if (forwardsUnderway_ > 0 && forwardingGeneration_ != codecGeneration) return false;
        if (frame.codecType() != wireType(VideoCodecFormat::jpeg) && videoRunWantsKeyFrame_) {
            deltaOpensRun = !frame.isKeyFrame();
            if (!deltaOpensRun) videoRunWantsKeyFrame_ = false;
        }
        if (!deltaOpensRun) {
            ++forwardsUnderway_;
            forwardingGeneration_ = codecGeneration;
        }
    }
    if (deltaOpensRun) {
        // Outside the lock: the request takes the encoder's session lock.
        h264h265Encoder_->requestKeyFrame();
        return false;
    }
    // Counted down however the handler ends, or no frame of a later codec would pass again.
    struct Underway {
        StreamPipelineCoordinator& self;
        ~Underway() {
            std::lock_guard lock(self.forwardLock_);
            --self.forwardsUnderway_;
        }
    } underway{*this};
    // Outside the lock: a codec switch never waits for the links.
    onTransmitFrame(frame.data(), frame.captureTimestampNs(), frame.width(), frame.height(), frame.codecType(),
                    frame.isKeyFrame());
    return true;
}

void StreamPipelineCoordinator::handleEncodedFrame(VTH264H265Encoder::Submission submission,
                                                   const std::optional<EncodedFrame>& frame,
                                                   std::uint64_t codecGeneration) {
    // The preview encode's result comes back from encode() itself, and it never took a place
    // among the pending pictures nor is it meant for the devices.
    if (submission == VTH264H265Encoder::Submission::preview) return;
    // Every transmit submission ends here exactly once, frame or not, so its place is given back.
    releasePendingEncode();
    if (!alive_.load() || !isCapturing_.load() || !isTransmitting_.load()) return;
    if (submission == VTH264H265Encoder::Submission::skipped) {
        // Overtaken by a newer picture: the devices miss it, but the encoder is fine.
        metrics_->recordDroppedFrame();
        return;
    }
    if (!frame) {
        // The encoder refused the picture or gave nothing for it.
        metrics_->recordDroppedFrame();
        noteEncodeFailure(std::nullopt);
        return;
    }
    clearEncodeFailures();

    if (!forwardEncodedFrame(*frame, codecGeneration)) {
        // Encoded for the codec before a switch, or a delta where a run must begin on a key
        // frame: the devices never see it.
        metrics_->recordDroppedFrame();
        return;
    }
    metrics_->recordFrame(static_cast<std::int64_t>(view(frame->data()).size()), frame->captureTimestampNs(),
                          frame->width(), frame->height());
    const PipelineMetrics::Snapshot snapshot = metrics_->snapshot();
    if (isCompressionPreviewEnabled_.load()) {
        if (VideoFrame image = h264h265Decoder_->decodeToCGImage(*frame)) postCompressedPreview(image, snapshot);
    } else {
        postMetrics(snapshot);
    }
}

std::string StreamPipelineCoordinator::previewResolutionText(std::int64_t width, std::int64_t height,
                                                             bool isCompressionPreview, VideoCodecFormat format) {
    char size[64];
    std::snprintf(size, sizeof size, "%lld\u00D7%lld", static_cast<long long>(width), static_cast<long long>(height));
    const std::string label =
        isCompressionPreview ? std::string(shortName(format)) + " Preview" : std::string("Raw Preview");
    return std::string(size) + " (" + label + ")";
}

void StreamPipelineCoordinator::updateRawFpsMetrics(std::int64_t width, std::int64_t height,
                                                    bool isCompressionPreview) {
    const std::uint64_t now = EncodedFrame::mach_absolute_time_to_nanoseconds();
    const std::string resolution =
        previewResolutionText(width, height, isCompressionPreview, currentCodecFormat_.load());

    bool opened = false;
    std::optional<double> measured;
    {
        std::lock_guard lock(rawLock_);
        if (rawLastFpsTimestampNs_ == 0) {
            rawLastFpsTimestampNs_ = now;
            opened = true;
        }
        ++rawFrameCount_;
        const std::uint64_t elapsed = now > rawLastFpsTimestampNs_ ? now - rawLastFpsTimestampNs_ : 0;
        if (elapsed >= 1'000'000'000ULL) {
            rawCurrentFps_ = static_cast<double>(rawFrameCount_) * 1e9 / static_cast<double>(elapsed);
            rawFrameCount_ = 0;
            rawLastFpsTimestampNs_ = now;
            measured = rawCurrentFps_;
        }
    }

    if (opened) {
        // Starts the processor-time interval the first measured report covers.
        (void)metrics_->sampleProcessCPUUsage();
        PipelineMetrics::Snapshot first;
        first.fps = static_cast<double>(targetFPS_.load());
        first.currentResolution = resolution;
        postMetrics(first);
    }
    if (measured) {
        PipelineMetrics::Snapshot report;
        report.fps = *measured;
        report.currentResolution = resolution;
        report.cpuUsage = metrics_->sampleProcessCPUUsage();
        report.gpuUsage = PipelineMetrics::getGPUUsage(environment_.hardwareRoots);
        postMetrics(report);
    }
}

// MARK: - Control operations

Task<void> StreamPipelineCoordinator::enqueueControl(std::function<void()> body) {
    Completion<std::optional<Error>> answer;
    auto reply = std::make_shared<ControlAnswer>(answer);
    // The control queue is stopped and joined in the destructor before any member goes, so the
    // job may use `this`; it holds no reference that could make it the coordinator's last owner.
    controlQueue_->post([this, body = std::move(body), reply = std::move(reply)] {
        std::optional<Error> failure;
        try {
            if (!alive_.load()) throwCancelled();
            body();
        } catch (const Error& error) {
            failure = error;
        } catch (const std::exception& error) {
            failure = Error("StreamPipelineCoordinator", 2, error.what());
        }
        reply->give(std::move(failure));
    });
    return awaitAnswer(std::move(answer));
}

StreamPipelineCoordinator::Ticket StreamPipelineCoordinator::currentTicket() {
    std::lock_guard lock(stateMutex_);
    return Ticket{captureEpoch_, transmitEpoch_};
}

void StreamPipelineCoordinator::refreshCapturing() {
    FrameProducer* const engine = activeEngine_.load();
    const bool running = engine->isRunning();
    std::lock_guard lock(stateMutex_);
    isCapturing_.store(captureWanted_ && running);
}

Task<void> StreamPipelineCoordinator::updateSource(StreamSourceDescriptor source) {
    return enqueueControl([this, source = std::move(source)] {
        FrameProducer* const capture = captureEngine_.get();
        FrameProducer* const media = mediaEngine_.get();
        FrameProducer* const target = isScreenSource(source) ? capture : media;
        FrameProducer* const other = target == capture ? media : capture;
        activeEngine_.store(target);
        bool wanted = false;
        {
            std::lock_guard lock(stateMutex_);
            wanted = captureWanted_;
        }
        try {
            if (!wanted) {
                // Nothing captures: the source is only remembered for the next start.
                syncWait(target->setSource(source));
            } else {
                // The switch goes on if this fails: the new source is what the user wants to see now.
                stopIfRunning(*other, "previous");
                // A running producer retargets its live stream; a stopped one (never started,
                // stopped on its own, or failed before) starts on the new source.
                syncWait(target->setSource(source));
                if (!target->isRunning()) syncWait(target->startCapture());
            }
        } catch (...) {
            refreshCapturing();
            throw;
        }
        refreshCapturing();
    });
}

void StreamPipelineCoordinator::stopIfRunning(FrameProducer& producer, const char* role) {
    if (!producer.isRunning()) return;
    try {
        syncWait(producer.stopCapture());
    } catch (const Error& error) {
        Log::error("[StreamPipelineCoordinator] Stopping the %s producer failed: %s", role, error.what());
    }
}

void StreamPipelineCoordinator::startActiveProducerIfStopped() {
    FrameProducer* const engine = activeEngine_.load();
    if (engine->isRunning()) return;
    try {
        syncWait(engine->startCapture());
    } catch (...) {
        // A producer that failed to start is not capturing, whatever it was before.
        refreshCapturing();
        throw;
    }
}

Task<void> StreamPipelineCoordinator::startTransmission() {
    const Ticket ticket = currentTicket();
    return enqueueControl([this, ticket] {
        {
            std::lock_guard lock(stateMutex_);
            if (captureEpoch_ != ticket.captureEpoch || transmitEpoch_ != ticket.transmitEpoch) throwCancelled();
        }
        // The encoder session opens on the encoder's thread while the capture starts, so the first
        // picture finds it ready.
        if (currentCodecFormat_.load() != VideoCodecFormat::jpeg) h264h265Encoder_->prepareSession();
        startActiveProducerIfStopped();
        {
            std::lock_guard lock(stateMutex_);
            // A stopTransmission() meanwhile still leaves the preview running; a stopAll() does
            // not, and its own job stops the producer just started.
            if (captureEpoch_ != ticket.captureEpoch) throwCancelled();
            captureWanted_ = true;
            isCapturing_.store(true);
            if (transmitEpoch_ != ticket.transmitEpoch) throwCancelled();
            metrics_->reset();
            clearEncodeFailures();
            isTransmitting_.store(true);
        }
        // The devices' first frame must decode on its own. Asked for here, where waiting for an
        // encode under way costs nothing, and only now that no preview encode can start and
        // take the request for itself.
        h264h265Encoder_->requestKeyFrame();
    });
}

Task<void> StreamPipelineCoordinator::startCapturePreview() {
    const Ticket ticket = currentTicket();
    return enqueueControl([this, ticket] {
        {
            std::lock_guard lock(stateMutex_);
            if (captureEpoch_ != ticket.captureEpoch) throwCancelled();
        }
        startActiveProducerIfStopped();
        std::lock_guard lock(stateMutex_);
        if (captureEpoch_ != ticket.captureEpoch) throwCancelled();
        captureWanted_ = true;
        isCapturing_.store(true);
    });
}

Task<void> StreamPipelineCoordinator::updateResolution(std::int64_t width, std::int64_t height, std::int64_t fps) {
    return enqueueControl([this, width, height, fps] {
        targetFPS_.store(fps);
        jpegEncoder_->setTargetDimensions(width, height);
        h264h265Encoder_->setTargetDimensions(width, height);
        h264h265Encoder_->setTargetFPS(fps);
        // The producer not in use keeps the target too: a switch to it, or its start, then
        // runs at the size and rate chosen meanwhile. Only the active one's failure is the
        // caller's.
        FrameProducer* const active = activeEngine_.load();
        FrameProducer* const other = active == captureEngine_.get() ? static_cast<FrameProducer*>(mediaEngine_.get())
                                                                      : captureEngine_.get();
        try {
            syncWait(other->updateConfiguration(width, height, fps));
        } catch (const Error& error) {
            Log::error("[StreamPipelineCoordinator] Reconfiguring the inactive producer failed: %s", error.what());
        }
        syncWait(active->updateConfiguration(width, height, fps));
    });
}

Task<void> StreamPipelineCoordinator::stopAll() {
    {
        std::lock_guard lock(stateMutex_);
        ++captureEpoch_;
        ++transmitEpoch_;
        captureWanted_ = false;
        isTransmitting_.store(false);
        isCapturing_.store(false);
    }
    // Behind the operation under way (the starts still waiting now fail at once): whatever that
    // one started is stopped here.
    return enqueueControl([this] {
        FrameProducer* const active = activeEngine_.load();
        FrameProducer* const other = active == captureEngine_.get() ? static_cast<FrameProducer*>(mediaEngine_.get())
                                                                      : captureEngine_.get();
        stopIfRunning(*other, "inactive");
        syncWait(active->stopCapture());
        h264h265Decoder_->destroySession();
    });
}

void StreamPipelineCoordinator::stopTransmission() {
    {
        std::lock_guard lock(stateMutex_);
        ++transmitEpoch_;
        isTransmitting_.store(false);
    }
    h264h265Decoder_->destroySession();
    // The compression preview goes on with the same encoder: its decoder starts afresh and
    // needs a key frame, not the next periodic one. Asked for by the next preview job, so this
    // call never waits for an encode under way.
    previewKeyFrameWanted_.store(true);
}

void StreamPipelineCoordinator::updateCompressionPreviewEnabled(bool enabled) {
    // On the pipeline queue, so the mode changes between two jobs and never inside one.
    pipelineQueue_->post([this, enabled] {
        if (!alive_.load()) return;
        const bool was = isCompressionPreviewEnabled_.exchange(enabled);
        if (!enabled) h264h265Decoder_->destroySession();
        // The preview decoder starts without the pictures before: it needs a key frame.
        else if (!was) h264h265Encoder_->requestKeyFrame();
    });
}

void StreamPipelineCoordinator::updateCodecFormat(VideoCodecFormat format) {
    std::lock_guard lock(forwardLock_);
    if (currentCodecFormat_.exchange(format) == format) return;
    const std::uint64_t generation = codecGeneration_.load() + 1;
    codecGeneration_.store(generation);
    videoRunWantsKeyFrame_ = true;
    // Under the lock, so no picture is encoded under the new codec with the old generation.
    // Nobody holds the session while waiting for this lock, and the lock is never held while
    // a frame goes to the links.
    h264h265Encoder_->setFormat(format, generation);
    if (format != VideoCodecFormat::jpeg) h264h265Encoder_->requestKeyFrame();
}

void StreamPipelineCoordinator::updateBitrate(double mbps) { h264h265Encoder_->setBitrate(mbps); }

void StreamPipelineCoordinator::updateQuality(double quality) { jpegEncoder_->updateQuality(quality); }

void StreamPipelineCoordinator::updateEncoder(const EncoderOption& option) {
    jpegEncoder_->setEncoderOption(option);
    h264h265Encoder_->setRenderNode(renderNodeFor(option, environment_.hardwareRoots));
}

std::int64_t StreamPipelineCoordinator::normalizedRotation(std::int64_t degrees) {
    std::int64_t r = degrees % 360;
    if (r < 0) r += 360;
    return r;
}

void StreamPipelineCoordinator::updateRotation(std::int64_t degrees) {
    const std::int64_t r = normalizedRotation(degrees);
    jpegEncoder_->updateRotation(r);
    h264h265Encoder_->updateRotation(r);
}

void StreamPipelineCoordinator::seekVideoBy(double offsetSeconds) { mediaEngine_->seekBy(offsetSeconds); }

void StreamPipelineCoordinator::seekVideoTo(double positionSeconds) { mediaEngine_->seekToSeconds(positionSeconds); }

void StreamPipelineCoordinator::toggleVideoPlayPause() { mediaEngine_->togglePlayPause(); }

void StreamPipelineCoordinator::requestKeyFrame() { h264h265Encoder_->requestKeyFrame(); }

}  // namespace ulvano
