#include "Features/StreamControl/ViewModels/StreamControlViewModel.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "Features/Preview/ViewModels/FollowPreviewSurface.h"
#include "Features/StreamControl/ViewModels/StreamControlTasks.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Log/Log.h"
#include "Shared/Utils/PlatformHardwareUtils.h"

namespace ulvano {

namespace {

std::vector<double> refreshRatesOf(const StreamControlViewModel::Dependencies& deps) {
    return deps.screenRefreshRates ? deps.screenRefreshRates() : std::vector<double>{};
}

bool isHardwareEncoderName(const std::string& name) {
    return name.find("vaapi") != std::string::npos || name.find("nvenc") != std::string::npos ||
           name.find("qsv") != std::string::npos || name.find("v4l2m2m") != std::string::npos;
}

// The encoder a video codec will get, judged by the last video session: the hardware one of
// that codec when the last session ran on the GPU, else the software one; empty (the card's
// generic label) before any video session.
std::string expectedVideoEncoderName(VideoCodecFormat codec, const std::string& lastVideoEncoderName) {
    if (lastVideoEncoderName.empty()) return {};
    const bool h264 = codec == VideoCodecFormat::h264;
    if (isHardwareEncoderName(lastVideoEncoderName)) return h264 ? "h264_vaapi" : "hevc_vaapi";
    return h264 ? "libx264" : "libx265";
}

// Per-tick writers publish only a change: some subscribers rebuild what they show on each notice.
template <class T>
void publishChange(Published<T>& property, T value) {
    if (property.get() != value) property.set(std::move(value));
}

}  // namespace

std::shared_ptr<StreamControlViewModel> StreamControlViewModel::create(
    Dependencies dependencies, const std::shared_ptr<PreviewViewModel>& previewViewModel) {
    // The composition root names the process-wide preferences and hub; nothing here guesses them.
    if (!dependencies.preferences || !dependencies.deviceHub)
        throw std::invalid_argument("StreamControlViewModel needs its preferences and its device hub");
    auto model = std::make_shared<StreamControlViewModel>(Passkey{}, std::move(dependencies));
    model->construct(previewViewModel);
    return model;
}

// Initial values of the stored state; construct() does the rest, once the model can be held
// weakly.
StreamControlViewModel::StreamControlViewModel(Passkey, Dependencies dependencies)
    : prefs_(dependencies.preferences),
      availableResolutions_(ResolutionOption::standardPresets()),
      selectedResolution_(prefs_->targetResolution()),
      selectedVideoCodec_(prefs_->selectedVideoCodec()),
      targetBitrateMbps_(prefs_->targetBitrateMbps()),
      jpegQuality_(prefs_->jpegQuality()),
      selectedFPS_(prefs_->targetFrameRate()),
      availableFPSOptions_(hostSupportedCases(refreshRatesOf(dependencies))),
      is120HzSupportedByHost_(isHost120HzSupported(refreshRatesOf(dependencies))),
      isIntelPlatform_(PlatformHardwareUtils::isIntelMac),
      cpuBrandName_(dependencies.cpuBrandString ? dependencies.cpuBrandString() : std::string("Unknown Processor")),
      selectedCategory_(prefs_->lastSelectedCategory()),
      deviceHub_(dependencies.deviceHub),
      deps_(std::move(dependencies)),
      transmit_(std::make_shared<TransmitState>()) {
    transmit_->hub = deviceHub_;
}

StreamControlViewModel::~StreamControlViewModel() {
    // The pipeline may outlive this model for a moment (a task still holding it): its transmit
    // handler then drops every frame.
    transmit_->alive.store(false);
}

void StreamControlViewModel::construct(const std::shared_ptr<PreviewViewModel>& previewViewModel) {
    previewViewModel_ = previewViewModel;

    // The encoding threads read these two mirrors instead of the properties; they follow every
    // assignment, whoever makes it, before any other subscriber hears of it.
    cancellables_.push_back(isSending_.subscribe([state = transmit_](bool sending) {
        // A new transmission starts with no key-frame request outstanding.
        if (sending && state->keyFrameGate) state->keyFrameGate->reset();
        state->isSending.store(sending, std::memory_order_release);
    }));
    cancellables_.push_back(selectedSource_.subscribe([state = transmit_](const std::optional<DisplaySourceItem>& item) {
        state->setSourceID(item ? std::optional<std::string>(item->id()) : std::nullopt);
    }));

    availableEncoders_.set(deps_.detectEncoders ? deps_.detectEncoders() : std::vector<EncoderOption>{});
    {
        const auto encoders = availableEncoders_.get();
        const std::string storedID = prefs_->selectedEncoderID();
        std::optional<EncoderOption> chosen;
        for (const auto& encoder : encoders)
            if (encoder.id == storedID) {
                chosen = encoder;
                break;
            }
        if (!chosen && !encoders.empty()) chosen = encoders.front();
        selectedEncoder_.set(chosen);
    }
    chooseFirstRunCodec();

    PipelineSettings settings;
    settings.codec = selectedVideoCodec_.get();
    settings.bitrateMbps = targetBitrateMbps_.get();
    settings.jpegQuality = jpegQuality_.get();
    const ResolutionOption resolution = selectedResolution_.get();
    settings.targetDimensions = StreamPipelineCoordinator::Dimensions{resolution.width(), resolution.height()};
    settings.fps = rawValue(selectedFPS_.get());
    pipeline_ = deps_.makePipeline ? deps_.makePipeline(settings)
                                   : StreamPipelineCoordinator::create(settings.codec, settings.bitrateMbps,
                                                                       settings.jpegQuality, settings.targetDimensions,
                                                                       settings.fps);
    if (const auto encoder = selectedEncoder_.get()) pipeline_->updateEncoder(*encoder);
    // The gate only runs from the pipeline's own transmit handler, so the pipeline is alive
    // whenever it asks.
    transmit_->keyFrameGate =
        std::make_unique<KeyFrameRequestGate>([pipeline = pipeline_.get()] { pipeline->requestKeyFrame(); });
    // Opening a GPU's encoder takes a while: the window does not wait for it.
    probeFirstRunCodec();

    // Restoring writes nothing back: an entry whose file is missing now (an unmounted disk)
    // stays stored and comes back with its file.
    knownSavedMedia_ = prefs_->savedMediaLibrary();
    RestoredMediaLibrary restored = restoreSavedMediaSources(knownSavedMedia_);
    unavailableSavedMedia_ = std::move(restored.missing);
    const bool libraryRestored = !restored.available.empty();
    availableMediaSources_.set(std::move(restored.available));
    requestThumbnails(availableMediaSources_.get());

    setupPipelineCallbacks();
    followPreviewSurface();
    setupPreferenceObservers();
    setupMultiDeviceCallbacks();
    detectHostFrameRateCapabilities();
    setupScreenChangeObserver();

    // The library is there before any scan: on the Media tab its item is selected at once. A
    // saved display or window waits for the scan that lists it, rather than a media item
    // standing in for it meanwhile.
    if (selectedCategory_.get() == SourceCategory::media && libraryRestored) {
        const auto saved = prefs_->lastSelectedSourceID();
        const auto library = availableMediaSources_.get();
        const bool savedInLibrary = saved && std::any_of(library.begin(), library.end(), [&](const DisplaySourceItem& item) {
                                        return item.id() == *saved;
                                    });
        if (!saved || savedInLibrary) restoreInitialSelectedSource();
    }

    loadSources();
}

bool StreamControlViewModel::firstRunCodecOpen() const {
    return !prefs_->hasStoredVideoCodec() && selectedVideoCodec_.get() == VideoCodecFormat::h265;
}

void StreamControlViewModel::chooseFirstRunCodec() {
    if (!firstRunCodecOpen()) return;
    // A GPU encoder is asked once the pipeline exists; without one the answer is known now.
    if (selectedEncoder_.get() && deps_.hardwareEncodesHEVC) return;
    useProcessorFirstRunCodec();
}

void StreamControlViewModel::probeFirstRunCodec() {
    const auto encoder = selectedEncoder_.get();
    if (!firstRunCodecOpen() || !encoder || !deps_.hardwareEncodesHEVC) return;
    detach(awaitFirstRunCodecProbe(weak_from_this(), deps_.hardwareEncodesHEVC(*encoder)));
}

Task<void> StreamControlViewModel::awaitFirstRunCodecProbe(std::weak_ptr<StreamControlViewModel> weak,
                                                          Task<bool> probe) {
    bool hardware = false;
    try {
        hardware = co_await probe;
    } catch (const std::exception& error) {
        Log::info("[StreamControlViewModel] The GPU encoder could not be asked about HEVC: %s", error.what());
    }
    co_await streamcontrol::onMain();
    auto self = weak.lock();
    // A codec chosen while the GPU was being asked stands.
    if (!self || hardware || !self->firstRunCodecOpen()) co_return;
    self->useProcessorFirstRunCodec();
}

void StreamControlViewModel::useProcessorFirstRunCodec() {
    // Measured at 1080p60 on 8 cores without a GPU: libx265 delivers 30-46 pictures a second at
    // 2.8-3.5 cores, libx264 holds 60 at under one. Until the user picks a codec, the stream
    // starts where the rate holds; nothing is stored, so a GPU added later brings HEVC back.
    Log::info("[StreamControlViewModel] No hardware HEVC encoder: H.264 until a codec is chosen");
    selectedVideoCodec_.set(VideoCodecFormat::h264);
    // Before the pipeline exists, it is built with the codec instead.
    if (pipeline_) handOverVideoCodec(VideoCodecFormat::h264);
}

void StreamControlViewModel::handOverVideoCodec(VideoCodecFormat value) {
    pipeline_->updateCodecFormat(value);
    // The card names the new codec's encoder at once, whether or not anything is encoding; the
    // next figures read the session it actually got.
    publishExpectedEncoder();
    lastEncoderRefresh_.reset();
}

void StreamControlViewModel::setPreviewViewModel(const std::shared_ptr<PreviewViewModel>& model) {
    previewViewModel_ = model;
    followPreviewSurface();
}

void StreamControlViewModel::followPreviewSurface() {
    previewSurfaceSubscription_.cancel();
    auto preview = previewViewModel_.lock();
    if (!preview || !pipeline_) return;
    previewSurfaceSubscription_ = ulvano::followPreviewSurface(*preview, pipeline_);
}

void StreamControlViewModel::setupPipelineCallbacks() {
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();

    pipeline_->onRenderCGImage = [weak](const VideoFrame& image) {
        if (auto self = weak.lock()) self->handleRenderFrame(StreamRenderFrame::cgImage(image));
    };
    pipeline_->onRenderFrame = [weak](const VideoFrame& frame) {
        if (auto self = weak.lock()) self->handleRenderFrame(StreamRenderFrame::sampleBuffer(frame));
    };

    // Runs on the encoder's output thread (H.264/HEVC) or the pipeline queue (JPEG) for every
    // encoded frame: atomics and the hub's own snapshot only, no waiting, no copy of the payload.
    pipeline_->onTransmitFrame = [state = transmit_](const Bytes& data, std::uint64_t timestampNs,
                                                     std::int64_t width, std::int64_t height, std::uint8_t codecType,
                                                     bool isKeyFrame) {
        if (!state->alive.load(std::memory_order_acquire)) return;
        if (!state->isSending.load(std::memory_order_acquire)) return;
        const auto sourceID = state->sourceID();
        state->hub->broadcastFrame(data, timestampNs, width, height, codecType, isKeyFrame, *sourceID);
        // A link that joined mid-stream, or came back to this source, has nothing to show until
        // a key frame; one that only dropped frames waits for the next regular one.
        constexpr std::uint8_t jpegCodec = wireType(VideoCodecFormat::jpeg);
        state->keyFrameGate->frameBroadcast(isKeyFrame || codecType == jpegCodec, state->hub->keyFrameWanted(*sourceID));
    };

    pipeline_->isTransmitBackedUp = [state = transmit_] {
        if (!state->alive.load(std::memory_order_acquire)) return false;
        if (!state->isSending.load(std::memory_order_acquire)) return false;
        return state->hub->allLinksBackedUp(*state->sourceID());
    };

    pipeline_->onMetricsUpdate = [weak](const PipelineMetrics::Snapshot& snapshot) {
        auto self = weak.lock();
        if (!self) return;
        if (auto preview = self->previewViewModel_.lock()) preview->updateMetrics(snapshot);
        self->refreshActiveEncoder();
    };
    pipeline_->onVideoProgressUpdate = [weak](double currentTime, double duration, bool isPlaying) {
        if (auto self = weak.lock()) self->handleVideoProgress(currentTime, duration, isPlaying);
    };
    // Encoder failures arrive on the encoding thread: their effects are applied on the main
    // thread, and the model is only ever locked there.
    pipeline_->onError = [weak](const Error& error) {
        auto queue = MainQueue::isInstalled() ? MainQueue::current() : nullptr;
        if (!queue) return;
        if (queue->isCurrent()) {
            if (auto self = weak.lock()) self->handlePipelineError(error);
            return;
        }
        queue->post([weak, error] {
            if (auto self = weak.lock()) self->handlePipelineError(error);
        });
    };
}

void StreamControlViewModel::handleRenderFrame(StreamRenderFrame frame) {
    auto preview = previewViewModel_.lock();
    if (!preview) return;
    if (frame.kind() == StreamRenderFrame::Kind::cgImage) preview->renderCGImage(frame.picture());
    else preview->renderSampleBuffer(frame.picture());
}

void StreamControlViewModel::handleVideoProgress(double currentTime, double duration, bool isPlaying) {
    publishChange(videoCurrentTime_, currentTime);
    publishChange(videoDuration_, duration);
    publishChange(isVideoPlaying_, isPlaying);
}

void StreamControlViewModel::handlePipelineError(const Error& error) {
    setErrorMessage(error.localizedDescription());
    // An outside write: its reaction queues the full stop, also when nothing was sending.
    setIsSending(false);
    if (auto preview = previewViewModel_.lock()) preview->resetStreamState();
}

void StreamControlViewModel::refreshActiveEncoder() {
    // The session is read at most once a second: reading it waits for a frame in progress.
    using Clock = std::chrono::steady_clock;
    static constexpr auto refreshInterval = std::chrono::seconds(1);
    const auto now = Clock::now();
    if (lastEncoderRefresh_ && now - *lastEncoderRefresh_ < refreshInterval) return;
    lastEncoderRefresh_ = now;

    const VideoCodecFormat codec = pipeline_->currentCodecFormat();
    if (codec != VideoCodecFormat::jpeg)
        if (const auto session = pipeline_->h264h265Encoder().currentSession(); session && session->codec == codec) {
            lastVideoEncoderName_ = session->encoderName;
            publishActiveEncoder(session->encoderName);
            return;
        }
    publishExpectedEncoder();
}

void StreamControlViewModel::publishExpectedEncoder() {
    const VideoCodecFormat codec = pipeline_->currentCodecFormat();
    publishActiveEncoder(codec == VideoCodecFormat::jpeg ? std::string("libjpeg-turbo")
                                                         : expectedVideoEncoderName(codec, lastVideoEncoderName_));
}

void StreamControlViewModel::publishActiveEncoder(std::string name) {
    const bool hardware = isHardwareEncoderName(name);
    publishChange(activeEncoderName_, std::move(name));
    publishChange(isActiveEncoderHardware_, hardware);
}

void StreamControlViewModel::setupPreferenceObservers() {
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    cancellables_.push_back(prefs_->jpegCompressionPreviewEnabledPublisher().subscribe(
        [weak](bool enabled) {
            if (!MainQueue::isInstalled()) return;
            postToMain([weak, enabled] {
                if (auto self = weak.lock()) self->pipeline_->updateCompressionPreviewEnabled(enabled);
            });
        },
        /*receiveCurrent=*/true));
    followOtherCopy();
}

void StreamControlViewModel::setupScreenChangeObserver() {
    if (!deps_.observeScreenChanges) return;
    std::weak_ptr<StreamControlViewModel> weak = weak_from_this();
    screenChangeSubscription_ = deps_.observeScreenChanges([weak] {
        if (auto self = weak.lock()) self->detectHostFrameRateCapabilities();
    });
}

}  // namespace ulvano
