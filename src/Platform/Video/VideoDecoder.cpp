/*
 * Turns H.264 or HEVC access units into BGRA pictures, one unit per call. The constructor sets up
 * the libavcodec context, packet and frame in State, and every decode call reuses them. decode
 * copies the unit into the packet, sends it, drains what comes out and converts it into a fresh
 * buffer that the returned VideoFrame shares. Reference pictures stay in the context between
 * calls, so units must arrive in stream order.
 */
#include "Platform/Video/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <climits>
#include <optional>

#include "Platform/Base/Error.h"
#include "Platform/Video/ColorConverter.h"

namespace ulvano {
namespace {

// Pictures larger than this per side are not shown (the frame type's own limit).
constexpr int kMaxSide = 16384;

}  // namespace

struct VideoDecoder::State {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    std::unique_ptr<ColorConverter> converter;

    // Also runs when the constructor throws halfway, as state_ is already built by then; the three
    // free functions accept pointers that are still null.
    ~State() {
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&decoded);
    }
};

VideoDecoder::VideoDecoder(VideoCodec codec) : codec_(codec), state_(std::make_unique<State>()) {
    const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    if (!decoder) throw Error("VideoDecoder", AVERROR_DECODER_NOT_FOUND, "No decoder for this codec");
    state_->context = avcodec_alloc_context3(decoder);
    state_->packet = av_packet_alloc();
    state_->decoded = av_frame_alloc();
    if (!state_->context || !state_->packet || !state_->decoded)
        throw Error("VideoDecoder", AVERROR(ENOMEM), "Out of memory");
    state_->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Frame threading would hold back a picture for each extra thread.
    state_->context->thread_count = 1;
    const int result = avcodec_open2(state_->context, decoder, nullptr);
    if (result < 0) throw Error("VideoDecoder", result, "Cannot open the decoder");
}

VideoDecoder::~VideoDecoder() = default;

VideoFrame VideoDecoder::decode(std::span<const std::uint8_t> accessUnit, std::uint64_t timestampNs) {
    State& s = *state_;
    if (accessUnit.empty() || accessUnit.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return {};
    // The decoder may read past the end of its input, so the bytes move into a packet that carries
    // the padding the caller's span need not have.
    if (av_new_packet(s.packet, static_cast<int>(accessUnit.size())) < 0) return {};
    std::copy(accessUnit.begin(), accessUnit.end(), s.packet->data);
    int result = avcodec_send_packet(s.context, s.packet);
    av_packet_unref(s.packet);
    if (result < 0 && result != AVERROR(EAGAIN)) return {};
    std::optional<VideoFrame> picture;
    // When several pictures come out, the last one replaces the others and carries this call's
    // timestamp.
    while ((result = avcodec_receive_frame(s.context, s.decoded)) >= 0) {
        const int width = s.decoded->width;
        const int height = s.decoded->height;
        if (width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide) {
            try {
                if (!s.converter || !s.converter->matches(width, height, s.decoded->format, width, height,
                                                          AV_PIX_FMT_BGRA))
                    s.converter = std::make_unique<ColorConverter>(width, height, s.decoded->format, width, height,
                                                                   AV_PIX_FMT_BGRA, 1);
                AVFrame* bgra = av_frame_alloc();
                if (!bgra) throw Error("VideoDecoder", AVERROR(ENOMEM), "Out of memory");
                bgra->format = AV_PIX_FMT_BGRA;
                bgra->width = width;
                bgra->height = height;
                std::optional<VideoFrame> out;
                if (av_frame_get_buffer(bgra, 64) >= 0) {
                    try {
                        s.converter->convert(s.decoded, bgra);
                        out = VideoFrame::wrap(bgra, timestampNs);
                    } catch (const Error&) {
                    }
                }
                // wrap took its own reference to the pixels, so this drops just the local one;
                // freeing before the throw keeps a failed conversion from leaking.
                av_frame_free(&bgra);
                if (!out) throw Error("VideoDecoder", AVERROR(EIO), "Conversion failed");
                picture = std::move(*out);
            } catch (const Error&) {
                // Drops an earlier picture of this call too, so a failure on the last one yields
                // an empty frame, not a stale picture.
                picture.reset();
            }
        }
        av_frame_unref(s.decoded);
    }
    return picture ? *picture : VideoFrame{};
}

}  // namespace ulvano
