/*
 * Turns a file's pictures into a timed sequence: the constructor decodes the first picture itself,
 * then run() on its own thread keeps ahead_ filled, and currentPicture() takes out what the
 * playback clock has reached and wakes that thread for more. The clock is an anchor position plus
 * the steady time since anchorTime_. One mutex guards the clock, queue and lap state, and is
 * released around the reads and seeks of input_, so callers do not wait for the disk or decoder.
 * Each seek raises generation_, by which the decode thread notices that a result fetched without
 * the lock is out of date and drops it.
 */
#include "Platform/Media/MediaPlayer.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "Platform/Base/Error.h"
#include "Platform/Log/Log.h"

namespace ulvano {
namespace {

constexpr std::size_t kDecodedAhead = 3;

// A function of its own so that the constructor's initializer list can turn MediaInput's error
// into a MediaPlayer one.
std::unique_ptr<MediaInput> openInput(const std::filesystem::path& path, MediaInput::StopFlag stop) {
    try {
        return std::make_unique<MediaInput>(path, std::move(stop));
    } catch (const Error& error) {
        throw Error("MediaPlayer", 1, error.message);
    }
}

}  // namespace

// stop_ is never null afterwards: an empty pointer is replaced by a fresh flag. It must be set
// before input_, which is opened with it.
MediaPlayer::MediaPlayer(const std::filesystem::path& path, bool loop, std::shared_ptr<std::atomic<bool>> stop)
    : stop_(stop ? std::move(stop) : std::make_shared<std::atomic<bool>>(false)),
      input_(openInput(path, stop_)),
      loop_(loop),
      duration_(input_->duration()) {
    std::optional<DecodedPicture> first;
    try {
        first = input_->next();
    } catch (const Error& error) {
        throw Error("MediaPlayer", 1, error.message);
    }
    if (!first) throw Error("MediaPlayer", 1, "No picture could be decoded from " + path.filename().string());
    anchorPosition_ = std::max(0.0, first->time);
    // No lock is needed, as the decode thread starts only on the next line; from then on input_
    // belongs to that thread.
    push(std::move(*first), 0);
    thread_ = std::thread([this] { run(); });
}

MediaPlayer::~MediaPlayer() {
    // A read that waits on the file ends now instead of at its time limit.
    stop_->store(true);
    {
        // Set under the mutex, so run() cannot test its condition, miss the notification and then
        // sleep for ever.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The caller must hold mutex_. With the anchor at 4 s and play() called 1.5 s ago, the position is
// 5.5 s.
double MediaPlayer::positionLocked() const {
    if (!playing_) return anchorPosition_;
    return anchorPosition_ + std::chrono::duration<double>(Clock::now() - anchorTime_).count();
}

double MediaPlayer::currentTime() const {
    std::lock_guard lock(mutex_);
    // The clock runs on through the laps of a loop: position 12.5 in a lap that began at 10 reads
    // as 2.5.
    double time = std::max(0.0, positionLocked() - currentLapStart_);
    if (std::isfinite(duration_)) time = std::min(time, duration_);
    return time;
}

bool MediaPlayer::isPlaying() const {
    std::lock_guard lock(mutex_);
    return playing_;
}

void MediaPlayer::play() {
    std::lock_guard lock(mutex_);
    // Restarting the anchor time while already playing would lose the time elapsed since the last
    // anchor.
    if (playing_) return;
    anchorTime_ = Clock::now();
    playing_ = true;
}

void MediaPlayer::pause() {
    std::lock_guard lock(mutex_);
    if (!playing_) return;
    // Must come before playing_ is cleared, since positionLocked() would then return the old
    // anchor.
    anchorPosition_ = positionLocked();
    playing_ = false;
}

void MediaPlayer::seek(double seconds) {
    if (!std::isfinite(seconds)) return;
    if (std::isfinite(duration_)) seconds = std::min(seconds, duration_);
    seconds = std::max(seconds, 0.0);
    {
        std::lock_guard lock(mutex_);
        seekRequest_ = seconds;
        // Makes a read or seek under way on the decode thread stale. current_ is kept, so the old
        // picture stays until one from the new place is due.
        ++generation_;
        ahead_.clear();
        ended_ = false;
        anchorPosition_ = seconds;
        anchorTime_ = Clock::now();
        currentLapStart_ = 0;
        decodeLapStart_ = 0;
    }
    wake_.notify_all();
}

std::optional<MediaPlayer::Picture> MediaPlayer::currentPicture() {
    bool took = false;
    std::optional<Picture> result;
    {
        std::lock_guard lock(mutex_);
        const double position = positionLocked();
        // A loop's next lap starts at the very time this one ends: paused there, the player stays
        // on this lap's last picture instead of wrapping to the start under a still clock.
        const auto due = [&](const Entry& entry) {
            return entry.due < position || (entry.due == position && (playing_ || entry.lapStart == currentLapStart_));
        };
        // A late caller skips pictures: if three are due, only the last one becomes current_.
        while (!ahead_.empty() && due(ahead_.front())) {
            current_ = std::move(ahead_.front().picture);
            currentLapStart_ = ahead_.front().lapStart;
            ahead_.pop_front();
            took = true;
        }
        result = current_;
    }
    if (took) wake_.notify_all();
    return result;
}

// Once the decode thread runs, the caller must hold mutex_. A picture at 2.5 s in a lap that
// starts at 10 is due at 12.5.
void MediaPlayer::push(DecodedPicture decoded, double lapStart) {
    Entry entry;
    entry.picture.frame = std::move(decoded.frame);
    entry.picture.time = decoded.time;
    entry.picture.serial = nextSerial_++;
    entry.due = lapStart + decoded.time;
    entry.lapStart = lapStart;
    ahead_.push_back(std::move(entry));
}

void MediaPlayer::seekOnThread(double target, std::uint64_t generation) {
    // Back to the key frame, then forward: keep the last picture at or before the target and the
    // first one after it.
    const double slack = input_->frameDuration() / 1000.0;
    input_->seekToKeyFrame(target);
    std::optional<DecodedPicture> atTarget, after;
    while (true) {
        std::optional<DecodedPicture> picture;
        try {
            picture = input_->next();
        } catch (const Error&) {
            break;
        }
        if (!picture) break;
        // At 30 pictures a second the slack is about 33 microseconds, so a time that exceeds the
        // target only by rounding still counts as at the target.
        if (picture->time <= target + slack) {
            atTarget = std::move(picture);
        } else {
            after = std::move(picture);
            break;
        }
        std::lock_guard lock(mutex_);
        // A long way from key frame to target is given up as soon as a newer seek or the
        // destructor asks.
        if (stopping_ || generation != generation_) return;
    }
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    if (atTarget) {
        // Due at once: it is the picture on screen at the target.
        push(std::move(*atTarget), 0);
    }
    if (after) push(std::move(*after), 0);
    // When looping, ended_ stays false, so run() reads on, meets the end and starts the next lap.
    if (!after) ended_ = !loop_;
}

void MediaPlayer::run() {
    pthread_setname_np(pthread_self(), "ulvano.mediadec");
    std::unique_lock lock(mutex_);
    // Starts at 1 because the constructor has already queued a picture of this lap.
    std::size_t picturesThisLap = 1;
    double lastTime = 0;
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || seekRequest_ || (!ended_ && ahead_.size() < kDecodedAhead); });
        if (stopping_) return;
        if (seekRequest_) {
            const double target = *seekRequest_;
            seekRequest_.reset();
            // Taken under the same lock as the request, so target and generation belong together.
            const std::uint64_t generation = generation_;
            lock.unlock();
            seekOnThread(target, generation);
            lock.lock();
            picturesThisLap = 1;
            continue;
        }
        const std::uint64_t generation = generation_;
        lock.unlock();
        std::optional<DecodedPicture> picture;
        try {
            picture = input_->next();
        } catch (const Error& error) {
            Log::error("[MediaPlayer] %s", error.message.c_str());
        }
        lock.lock();
        if (generation != generation_) continue;  // a seek came meanwhile; its pictures win
        if (picture) {
            ++picturesThisLap;
            lastTime = picture->time;
            push(std::move(*picture), decodeLapStart_);
            wake_.notify_all();
            continue;
        }
        // A lap that gave no picture ends playback even when looping; otherwise the thread would
        // rewind without pause. A later seek clears ended_.
        if (!loop_ || picturesThisLap == 0) {
            ended_ = true;
            continue;
        }
        // Start over: the next lap begins where this one's last picture ends.
        const double lapLength = std::max(std::isfinite(duration_) ? duration_ : 0.0, lastTime + input_->frameDuration());
        // With a duration of 10 s and a last picture at 9.98 s lasting 0.04 s, the next lap starts
        // 10.02 s later.
        decodeLapStart_ += lapLength;
        picturesThisLap = 0;
        lock.unlock();
        input_->seekToKeyFrame(0);
        lock.lock();
        if (generation != generation_) continue;
    }
}

}  // namespace ulvano
