/*
 * Opens one media file with FFmpeg and hands out its pictures in BGRA, one per call, with their
 * time and orientation. The constructor checks the file, routes FFmpeg's reads through it, probes
 * the streams, picks one video stream and opens its decoder. After that, next() alternates between
 * taking pictures from the decoder and feeding it packets until the file and then the decoder run
 * dry; a seek flushes the decoder and starts that cycle again. The opening, each next() and each
 * seek restart a shared deadline, which the I/O callbacks check together with the stop flag.
 */
#include "Platform/Media/MediaInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixfmt.h>
}

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Base/Error.h"
#include "Platform/Media/RegularFile.h"
#include "Platform/Video/ColorConverter.h"

namespace ulvano {
namespace {

// How many failures next() accepts before it ends the sequence; a packet of the chosen stream that
// the decoder takes sets the count back to zero.
constexpr int kMaxConsecutiveFailures = 64;
constexpr int kIOBufferSize = 64 * 1024;

std::string sizeText(long long width, long long height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Demuxers that would open further files by name (playlists, concatenation lists, external
// references) get none: a media item is the one file that was checked.
int refuseOtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

// Holds the FFmpeg objects and is itself the `opaque` pointer of their callbacks, so its address
// must not change while they exist.
struct MediaInput::State {
    std::unique_ptr<RegularFile> file;
    StopFlag stop;
    std::chrono::milliseconds timeLimit{};
    std::chrono::steady_clock::time_point deadline;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    AVRational timeBase{1, 1};
    std::int64_t startPts = 0;
    bool readEnded = false;
    bool drained = false;
    double lastTime = -1;
    double frameDuration = 1.0 / 30.0;
    std::unique_ptr<ColorConverter> converter;

    ~State() {
        // The decoder and demuxer go before the I/O they were fed from, and `file` goes last, as
        // members are destroyed after this body.
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        // A context on our own I/O leaves the I/O to us.
        avformat_close_input(&format);
        // Freed through the context because FFmpeg may have replaced the buffer first given to it.
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    // The next step (the open, a read, a seek) gets the whole time limit.
    void restartClock() { deadline = std::chrono::steady_clock::now() + timeLimit; }
    // True once the flag is raised or the deadline is reached, so a time limit of zero gives up at
    // once. A null flag leaves just the deadline.
    bool givenUp() const {
        return (stop && stop->load(std::memory_order_relaxed)) || std::chrono::steady_clock::now() >= deadline;
    }

    // FFmpeg's interrupt callback, polled by the demuxers between reads.
    static int interrupted(void* opaque) { return static_cast<const State*>(opaque)->givenUp() ? 1 : 0; }
    // The end of the file must be reported as AVERROR_EOF, not as a count of 0.
    static int readPacket(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<State*>(opaque);
        if (self->givenUp()) return AVERROR_EXIT;
        const std::ptrdiff_t count = self->file->read({buffer, static_cast<std::size_t>(size)});
        if (count > 0) return static_cast<int>(count);
        return count == 0 ? AVERROR_EOF : AVERROR(errno);
    }
    static std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<State*>(opaque);
        // AVSEEK_SIZE asks for the file's length and must not move the position. AVSEEK_FORCE is
        // only a hint and is masked out, so that a plain `whence` reaches the file.
        if (whence & AVSEEK_SIZE) {
            const std::int64_t size = self->file->size();
            return size >= 0 ? size : AVERROR(EIO);
        }
        const std::int64_t position = self->file->seek(offset, whence & ~AVSEEK_FORCE);
        return position >= 0 ? position : AVERROR(errno);
    }
};

MediaInput::MediaInput(const std::filesystem::path& path, StopFlag stop, std::chrono::milliseconds timeLimit)
    : state_(std::make_unique<State>()) {
    // `state_` is complete before this body runs, so a throw from any step below frees what exists
    // so far through ~State.
    auto fail = [](const std::string& reason) { return Error("MediaInput", 1, reason); };
    State& s = *state_;
    s.stop = std::move(stop);
    s.timeLimit = timeLimit;
    s.restartClock();
    if (s.givenUp()) throw fail("Gave up opening " + path.filename().string());

    try {
        s.file = std::make_unique<RegularFile>(path);
    } catch (const Error& error) {
        throw fail(error.message);
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIOBufferSize));
    // Read-only I/O: the write flag is 0 and there is no write callback. On success the context
    // owns the buffer; on failure it is still ours and is freed below.
    if (buffer) s.io = avio_alloc_context(buffer, kIOBufferSize, 0, &s, &State::readPacket, nullptr, &State::seekTo);
    if (!s.io) {
        av_free(buffer);
        throw Error("MediaInput", 2, "Out of memory");
    }
    s.format = avformat_alloc_context();
    if (!s.format) throw Error("MediaInput", 2, "Out of memory");
    // These must be set before the open, which already reads through `pb` and polls the interrupt
    // callback.
    s.format->pb = s.io;
    s.format->io_open = &refuseOtherFiles;
    s.format->interrupt_callback = AVIOInterruptCB{&State::interrupted, &s};

    // The name still guides the choice of demuxer by its extension; the bytes come from the file
    // checked above.
    const std::string url = "file:" + std::filesystem::absolute(path).string();
    AVDictionary* options = nullptr;
    // A name with %d in it is one file, not a numbered image sequence.
    av_dict_set(&options, "pattern_type", "none", 0);
    // On failure the context is freed and the pointer cleared; the I/O stays ours.
    const int opened = avformat_open_input(&s.format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // A give-up reaches this point as an ordinary open failure, so the flag and deadline are
        // asked again to choose the message.
        if (s.givenUp()) throw fail("Gave up opening " + path.filename().string());
        throw fail("Cannot open " + path.filename().string());
    }

    // Probing decodes a little; the pixel cap keeps it from allocating an oversized picture.
    std::vector<AVDictionary*> streamOptions(s.format->nb_streams, nullptr);
    // One dictionary per stream known at this point. The probe may replace or empty them, but they
    // remain ours to free.
    for (auto& dict : streamOptions) av_dict_set(&dict, "max_pixels", std::to_string(MediaLimits::maxPixels).c_str(), 0);
    const int probed = avformat_find_stream_info(s.format, streamOptions.empty() ? nullptr : streamOptions.data());
    for (auto& dict : streamOptions) av_dict_free(&dict);
    if (probed < 0 || s.givenUp()) throw fail("Cannot read " + path.filename().string());

    const AVCodec* decoder = nullptr;
    s.streamIndex = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s.streamIndex < 0 || !decoder) throw fail("No picture in " + path.filename().string());
    // The demuxer may then drop the other streams' packets; next() still compares the index in
    // case some arrive.
    for (unsigned i = 0; i < s.format->nb_streams; ++i)
        if (static_cast<int>(i) != s.streamIndex) s.format->streams[i]->discard = AVDISCARD_ALL;

    AVStream* stream = s.format->streams[s.streamIndex];
    const AVCodecParameters* params = stream->codecpar;
    // Rejects an oversized picture by its declared size before the decoder is set up; next()
    // checks the size of each decoded picture again.
    if (!MediaLimits::allows(params->width, params->height))
        throw fail("Picture size " + sizeText(params->width, params->height) + " is out of range");

    s.timeBase = stream->time_base;
    // Subtracted from timestamps and added to seek targets, so that callers count seconds from the
    // start of the stream.
    s.startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    // A rate of 25/1 gives 0.04 s. A missing rate, or one giving a duration outside 0.001 to 10 s,
    // keeps the default of 1/30 s.
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
        const double duration = av_q2d(av_inv_q(rate));
        if (duration > 0.001 && duration < 10) s.frameDuration = duration;
    }

    s.codec = avcodec_alloc_context3(decoder);
    if (!s.codec || avcodec_parameters_to_context(s.codec, params) < 0) throw fail("No decoder");
    // A picture whose size changes mid-stream is still capped before its buffer is allocated.
    s.codec->max_pixels = MediaLimits::maxPixels;
    // With one thread there is no frame threading, which would hold pictures back until further
    // packets arrive.
    s.codec->thread_count = 1;
    s.codec->pkt_timebase = stream->time_base;
    if (avcodec_open2(s.codec, decoder, nullptr) < 0) throw fail("Cannot open the decoder");
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.packet || !s.frame) throw Error("MediaInput", 2, "Out of memory");
}

MediaInput::~MediaInput() = default;

// Prefers the stream's own length, 450000 ticks of 1/90000 being 5 s, over the container's, which
// is in microseconds. An unknown length is NaN, so callers must test for it: comparisons with NaN
// are false.
double MediaInput::duration() const {
    const AVStream* stream = state_->format->streams[state_->streamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    if (state_->format->duration != AV_NOPTS_VALUE && state_->format->duration > 0)
        return static_cast<double>(state_->format->duration) / AV_TIME_BASE;
    return std::nan("");
}

double MediaInput::frameDuration() const { return state_->frameDuration; }

// The decoder is asked first and fed only when it wants input, since one packet may yield no
// picture or several. No value means the end of the stream, a give-up or too many failures.
std::optional<DecodedPicture> MediaInput::next() {
    State& s = *state_;
    s.restartClock();
    int failures = 0;
    while (failures < kMaxConsecutiveFailures) {
        const int received = avcodec_receive_frame(s.codec, s.frame);
        if (received == 0) {
            DecodedPicture picture;
            const std::int64_t pts = s.frame->best_effort_timestamp;
            // With a start of 90000 and a time base of 1/90000, timestamp 135000 is 0.5 s. If the
            // next picture has no timestamp, a frame duration of 0.04 s puts it at 0.54 s.
            picture.time = pts != AV_NOPTS_VALUE ? static_cast<double>(pts - s.startPts) * av_q2d(s.timeBase)
                                                 : s.lastTime + s.frameDuration;
            s.lastTime = picture.time;
            if (const AVDictionaryEntry* entry = av_dict_get(s.frame->metadata, "Orientation", nullptr, 0)) {
                // atoi turns text that is no number into 0, which the range check drops, leaving
                // the default orientation.
                const int value = std::atoi(entry->value);
                if (value >= 1 && value <= 8) picture.orientation = value;
            }
            const int width = s.frame->width, height = s.frame->height, format = s.frame->format;
            // The size can change mid-stream, so each picture is checked; a rejected one is
            // skipped and counted.
            if (!MediaLimits::allows(width, height) || format < 0) {
                av_frame_unref(s.frame);
                ++failures;
                continue;
            }
            try {
                picture.frame = VideoFrame::allocate(width, height);
                // The converter is kept from picture to picture and replaced when the size or
                // pixel format no longer matches.
                if (!s.converter || !s.converter->matches(width, height, format, width, height, AV_PIX_FMT_BGRA))
                    s.converter = std::make_unique<ColorConverter>(width, height, format, width, height,
                                                                   AV_PIX_FMT_BGRA, 1);
                s.converter->convert(s.frame, const_cast<AVFrame*>(picture.frame.avFrame()));
            } catch (const Error& error) {
                av_frame_unref(s.frame);
                // Lack of memory ends the call, while another allocation or conversion error costs
                // just this picture.
                if (error.domain == "VideoFrame" && error.code == 2) throw Error("MediaInput", 2, "Out of memory");
                ++failures;
                continue;
            }
            av_frame_unref(s.frame);
            return picture;
        }
        if (received == AVERROR_EOF) return std::nullopt;
        if (received != AVERROR(EAGAIN)) {
            ++failures;
            continue;
        }
        if (s.drained) return std::nullopt;
        // A null packet tells the decoder that no more input comes, so it releases the pictures it
        // still holds. It is sent once, and the loop then collects them.
        if (s.readEnded) {
            s.drained = true;
            avcodec_send_packet(s.codec, nullptr);
            continue;
        }
        const int read = av_read_frame(s.format, s.packet);
        // A failed read counts as the end whatever its cause, a give-up included. Later calls do
        // not read again until a seek clears the mark.
        if (read < 0) {
            s.readEnded = true;
            continue;
        }
        // The decoder has just asked for input, so a refusal here points to a bad packet and not
        // to a full decoder.
        if (s.packet->stream_index == s.streamIndex && avcodec_send_packet(s.codec, s.packet) < 0) ++failures;
        else if (s.packet->stream_index == s.streamIndex) failures = 0;
        av_packet_unref(s.packet);
    }
    return std::nullopt;
}

// Lands on a key frame at or before the wanted time, so next() may first return earlier pictures,
// which the caller has to step over.
void MediaInput::seekToKeyFrame(double seconds) {
    State& s = *state_;
    s.restartClock();
    // NaN, infinite and negative times mean the start.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // 2 s at a time base of 1/90000 is 180000 ticks; with a start of 90000 the target is 270000.
    const auto target = s.startPts + static_cast<std::int64_t>(seconds / av_q2d(s.timeBase));
    // If no key frame can be found that way, it goes back to the stream's start and accepts any
    // frame there.
    if (av_seek_frame(s.format, s.streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(s.format, s.streamIndex, s.startPts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    // Drops pictures from the old position and lets a drained decoder take packets again; without
    // the two resets below, next() would still see the end.
    avcodec_flush_buffers(s.codec);
    s.readEnded = false;
    s.drained = false;
    s.lastTime = -1;
}

}  // namespace ulvano
