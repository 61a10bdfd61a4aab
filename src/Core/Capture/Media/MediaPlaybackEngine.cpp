#include "Core/Capture/Media/MediaPlaybackEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "Platform/Base/Error.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Dispatch/MainQueue.h"
#include "Platform/Media/ImageDecoder.h"

namespace ulvano {
namespace {

using namespace std::chrono_literals;

constexpr auto kImageInterval = 1s;
constexpr auto kVideoPollInterval = 16'666us;
constexpr auto kProgressInterval = 100ms;

Error engineError(int code, std::string message) { return Error("MediaPlaybackEngine", code, std::move(message)); }

// Runs a set-up change on the media queue and hands its failure back as a value, rethrown on
// the caller's side: the failure is plain data crossing the threads, not an exception object.
template <class F>
void onQueue(SerialQueue& queue, F&& change) {
    std::optional<Error> failure = queue.sync([&]() -> std::optional<Error> {
        try {
            change();
        } catch (const Error& error) {
            return error;
        }
        return std::nullopt;
    });
    if (failure) throw *failure;
}

}  // namespace

MediaPlaybackEngine::MediaPlaybackEngine() = default;

MediaPlaybackEngine::~MediaPlaybackEngine() {
    interruptOpen();
    // Timer handlers run on the queue and use `this`: the queue is joined before anything else goes.
    mediaQueue_.stop();
    imageTimer_.reset();
    videoTimer_.reset();
    progressTimer_.reset();
}

std::optional<StreamSourceDescriptor> MediaPlaybackEngine::currentSource() const {
    std::lock_guard lock(mutex_);
    return currentSource_;
}

void MediaPlaybackEngine::setOnPlaybackProgress(PlaybackProgress callback) {
    std::lock_guard lock(mutex_);
    onPlaybackProgress_ = std::move(callback);
}

std::shared_ptr<MediaPlayer> MediaPlaybackEngine::currentPlayer() const {
    std::lock_guard lock(mutex_);
    return player_;
}

std::shared_ptr<std::atomic<bool>> MediaPlaybackEngine::beginOpen() {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    openStop_ = stop;
    return stop;
}

void MediaPlaybackEngine::interruptOpen() {
    std::lock_guard lock(mutex_);
    if (openStop_) openStop_->store(true);
}

bool MediaPlaybackEngine::isPlaying() const {
    auto player = currentPlayer();
    return player && player->isPlaying();
}

// Every change of the set-up happens on the media queue, so a timer handler sees either the
// old set-up or the new one, and nothing of the old one fires after a change returns.
Task<void> MediaPlaybackEngine::startCapture() {
    onQueue(mediaQueue_, [this] {
        if (running_.load()) return;
        std::optional<StreamSourceDescriptor> source = currentSource();
        if (!source) return;
        stopImageTimer();
        stopVideoPlayback();
        startSource(*source);
        running_.store(true);
    });
    co_return;
}

Task<void> MediaPlaybackEngine::stopCapture() {
    // Whatever file is being opened or read is given up; the stop never waits on it.
    interruptOpen();
    onQueue(mediaQueue_, [this] {
        if (!running_.load()) return;
        stopImageTimer();
        stopVideoPlayback();
        running_.store(false);
    });
    co_return;
}

Task<void> MediaPlaybackEngine::setSource(StreamSourceDescriptor source) {
    onQueue(mediaQueue_, [this, &source] {
        {
            std::lock_guard lock(mutex_);
            currentSource_ = source;
        }
        if (!running_.load()) return;
        stopImageTimer();
        stopVideoPlayback();
        startSource(source);
    });
    co_return;
}

Task<void> MediaPlaybackEngine::updateConfiguration(std::int64_t, std::int64_t, std::int64_t) { co_return; }

void MediaPlaybackEngine::startSource(const StreamSourceDescriptor& source) {
    if (const auto* video = source.asVideoFile()) startVideoPlayback(video->url, video->loop);
    else if (const auto* image = source.asStaticImage()) startImagePlayback(image->url);
    // A display or a window is the screen capture engine's work: nothing to play here.
}

void MediaPlaybackEngine::startImagePlayback(const std::filesystem::path& url) {
    try {
        cachedImage_ = ImageDecoder::decodeFile(url, beginOpen());
    } catch (const Error& error) {
        if (error.code == 2) throw engineError(2, "Failed to create pixel buffer for image.");
        throw engineError(1, "Failed to load image at " + url.filename().string());
    }
    const std::uint64_t generation = ++generation_;
    // The first firing comes at once, then one every second.
    mediaQueue_.post([this, generation] { onImageTick(generation); });
    imageTimer_ = mediaQueue_.repeating(kImageInterval, [this, generation] { onImageTick(generation); });
}

void MediaPlaybackEngine::onImageTick(std::uint64_t generation) {
    if (generation != generation_ || !imageTimer_ || !running_.load() || !cachedImage_) return;
    emitPixelBuffer(cachedImage_);
}

void MediaPlaybackEngine::startVideoPlayback(const std::filesystem::path& url, bool loop) {
    std::shared_ptr<MediaPlayer> player;
    try {
        player = std::make_shared<MediaPlayer>(url, loop, beginOpen());
    } catch (const Error&) {
        // Nothing to show would look like success to the user: say so instead.
        throw engineError(1, "Failed to load video at " + url.filename().string());
    }
    {
        std::lock_guard lock(mutex_);
        player_ = player;
    }
    player->play();
    const std::uint64_t generation = ++generation_;
    lastSentSerial_ = 0;
    mediaQueue_.post([this, generation] { onVideoTick(generation); });
    videoTimer_ = mediaQueue_.repeating(kVideoPollInterval, [this, generation] { onVideoTick(generation); });
    progressTimer_ = mediaQueue_.repeating(kProgressInterval, [this, generation] {
        if (generation != generation_ || !running_.load()) return;
        if (auto current = currentPlayer(); current && current->isPlaying()) notifyProgress();
    });
}

void MediaPlaybackEngine::onVideoTick(std::uint64_t generation) {
    if (generation != generation_ || !videoTimer_ || !running_.load()) return;
    std::shared_ptr<MediaPlayer> player = currentPlayer();
    if (!player) return;
    std::optional<MediaPlayer::Picture> picture = player->currentPicture();
    // Each picture goes out once, however often the poll finds it still on screen.
    if (!picture || picture->serial == lastSentSerial_) return;
    lastSentSerial_ = picture->serial;
    emitPixelBuffer(picture->frame);
}

void MediaPlaybackEngine::stopImageTimer() {
    if (imageTimer_) imageTimer_->cancel();
    imageTimer_.reset();
    cachedImage_ = VideoFrame();
}

void MediaPlaybackEngine::stopVideoPlayback() {
    if (videoTimer_) videoTimer_->cancel();
    videoTimer_.reset();
    if (progressTimer_) progressTimer_->cancel();
    progressTimer_.reset();
    std::shared_ptr<MediaPlayer> player;
    {
        std::lock_guard lock(mutex_);
        player = std::move(player_);
        player_.reset();
    }
    if (player) player->pause();
    // The decode thread is joined when the last holder lets go of the player.
}

void MediaPlaybackEngine::emitPixelBuffer(const VideoFrame& frame) {
    VideoFrame out = frame;  // shares the pixels; only the timestamp is its own
    out.setTimestampNs(hostTimeNs());
    if (auto target = delegate()) target->frameProducer(*this, out, hostTimeNs());
}

void MediaPlaybackEngine::notifyProgress() {
    std::shared_ptr<MediaPlayer> player = currentPlayer();
    if (!player) return;
    const double current = player->currentTime();
    const double duration = player->duration();
    if (std::isnan(current) || std::isnan(duration) || !(duration > 0)) return;
    const bool playing = player->isPlaying();
    if (!MainQueue::isInstalled()) return;
    postToMain([weak = weak_from_this(), current, duration, playing] {
        auto self = weak.lock();
        if (!self) return;
        PlaybackProgress callback;
        {
            std::lock_guard lock(self->mutex_);
            callback = self->onPlaybackProgress_;
        }
        if (callback) callback(current, duration, playing);
    });
}

void MediaPlaybackEngine::togglePlayPause() {
    std::shared_ptr<MediaPlayer> player = currentPlayer();
    if (!player) return;
    if (player->isPlaying()) player->pause();
    else player->play();
    notifyProgress();
}

void MediaPlaybackEngine::seekBy(double offset) {
    std::shared_ptr<MediaPlayer> player = currentPlayer();
    if (!player || !std::isfinite(offset)) return;
    const double duration = player->duration();
    const double current = player->currentTime();
    if (!(duration > 0) || std::isnan(current)) return;
    player->seek(std::max(std::min(current + offset, duration), 0.0));
    notifyProgress();
}

void MediaPlaybackEngine::seekToSeconds(double seconds) {
    std::shared_ptr<MediaPlayer> player = currentPlayer();
    if (!player || !std::isfinite(seconds)) return;
    const double duration = player->duration();
    if (!(duration > 0)) return;
    player->seek(std::max(std::min(seconds, duration), 0.0));
    notifyProgress();
}

}  // namespace ulvano
