#include "Platform/Video/VideoEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <span>
#include <string>

#include "Platform/Base/Error.h"
#include "Platform/Log/Log.h"
#include "Platform/Video/AnnexB.h"
#include "Platform/Video/ColorConverter.h"

namespace ulvano {
namespace {

std::string averrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Error encoderError(int code, const std::string& what) {
    return Error("VideoEncoder", code, what + ": " + averrorText(code));
}

// The rate-control buffer in bits: the rate's own, or the picture budget when that is smaller.
int bufferSize(const VideoEncoderConfig& config) {
    std::int64_t bits = config.rate.bufferSize;
    if (config.pictureBudgetFrames > 0 && config.rate.maxRate > 0)
        bits = std::min(bits, config.rate.maxRate * config.pictureBudgetFrames / std::max(1, config.fps));
    return static_cast<int>(std::clamp<std::int64_t>(bits, 0, INT32_MAX));
}

struct Dictionary {
    AVDictionary* entries = nullptr;
    ~Dictionary() { av_dict_free(&entries); }
    void set(const char* key, const std::string& value) { av_dict_set(&entries, key, value.c_str(), 0); }
};

}  // namespace

struct VideoEncoder::Session {
    VideoEncoderConfig config;
    std::string name;
    bool hardware = false;
    AVCodecContext* context = nullptr;
    AVBufferRef* device = nullptr;
    AVBufferRef* hwFrames = nullptr;
    AVFrame* converted = nullptr;
    AVPacket* packet = nullptr;
    std::unique_ptr<ColorConverter> converter;
    int convertedFormat = AV_PIX_FMT_YUV420P;
    std::int64_t nextPts = 0;
    bool forceNext = false;
    // The newest parameter sets, put in front of a key frame whose packet lacks them.
    std::vector<std::vector<std::uint8_t>> parameterSets;

    ~Session() {
        avcodec_free_context(&context);
        av_buffer_unref(&hwFrames);
        av_buffer_unref(&device);
        av_frame_free(&converted);
        av_packet_free(&packet);
    }

    void applyCommon() {
        context->width = config.width;
        context->height = config.height;
        context->time_base = AVRational{1, config.fps};
        context->framerate = AVRational{config.fps, 1};
        context->gop_size = config.fps;
        context->max_b_frames = 0;
        context->bit_rate = config.rate.bitRate;
        context->rc_max_rate = config.rate.maxRate;
        context->rc_buffer_size = bufferSize(config);
        context->color_primaries = AVCOL_PRI_BT709;
        context->color_trc = AVCOL_TRC_BT709;
        context->colorspace = AVCOL_SPC_BT709;
        context->color_range = AVCOL_RANGE_MPEG;
        // No global header: the parameter sets travel in band, in front of every key frame.
    }

    void openSoftware() {
        const bool h264 = config.codec == VideoCodec::h264;
        name = h264 ? "libx264" : "libx265";
        const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
        if (!codec) throw Error("VideoEncoder", AVERROR_ENCODER_NOT_FOUND, "No " + name + " encoder");
        context = avcodec_alloc_context3(codec);
        if (!context) throw Error("VideoEncoder", AVERROR(ENOMEM), "Out of memory");
        applyCommon();
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        const int threads = config.encoderThreads > 0
                                ? config.encoderThreads
                                : defaultEncoderThreads(config.codec, config.width, config.height);
        Dictionary options;
        options.set("tune", "zerolatency");
        options.set("forced-idr", "1");
        if (h264) {
            context->thread_count = threads;
            // ultrafast alone drops CABAC and the 8x8 transform (Constrained Baseline); with
            // them back the stream is High profile at nearly ultrafast speed.
            options.set("preset", "ultrafast");
            options.set("profile", "high");
            options.set("x264-params", "cabac=1:8x8dct=1:log=-1");
        } else {
            context->thread_count = 1;
            options.set("preset", "ultrafast");
            options.set("profile", "main");
            // Measured on a scrolled desktop at 1080p60, 15 Mbit/s: with no look-ahead the
            // low-resolution pass only feeds rate control, and slicing it costs more hand-offs
            // than it saves; adaptive quantisation and psycho-visual RD cost about a tenth of
            // the CPU per picture with the same PSNR. One frame thread: a second one
            // adds a picture of delay for throughput this road does not use.
            options.set("x265-params",
                        "open-gop=0:repeat-headers=1:info=0:log-level=error:frame-threads=1:lookahead-slices=0:"
                        "aq-mode=0:psy-rd=0:pools=" +
                            std::to_string(threads));
        }
        allocateConverted(AV_PIX_FMT_YUV420P);
        int result = avcodec_open2(context, codec, &options.entries);
        if (result < 0) throw encoderError(result, "Cannot open " + name);
    }

    // VAAPI on the render node: only taken when the device opens, the encoder opens and a test
    // picture comes out encoded.
    void openHardware(const std::string& renderNode) {
        name = config.codec == VideoCodec::h264 ? "h264_vaapi" : "hevc_vaapi";
        const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
        if (!codec) throw Error("VideoEncoder", AVERROR_ENCODER_NOT_FOUND, "No " + name + " encoder");
        int result = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, renderNode.c_str(), nullptr, 0);
        if (result < 0) throw encoderError(result, "Cannot open " + renderNode);
        hwFrames = av_hwframe_ctx_alloc(device);
        if (!hwFrames) throw Error("VideoEncoder", AVERROR(ENOMEM), "Out of memory");
        auto* frames = reinterpret_cast<AVHWFramesContext*>(hwFrames->data);
        frames->format = AV_PIX_FMT_VAAPI;
        frames->sw_format = AV_PIX_FMT_NV12;
        frames->width = config.width;
        frames->height = config.height;
        frames->initial_pool_size = 4;
        result = av_hwframe_ctx_init(hwFrames);
        if (result < 0) throw encoderError(result, "Cannot set up VAAPI surfaces");
        context = avcodec_alloc_context3(codec);
        if (!context) throw Error("VideoEncoder", AVERROR(ENOMEM), "Out of memory");
        applyCommon();
        context->pix_fmt = AV_PIX_FMT_VAAPI;
        context->hw_frames_ctx = av_buffer_ref(hwFrames);
        context->profile = config.codec == VideoCodec::h264 ? FF_PROFILE_H264_HIGH : FF_PROFILE_HEVC_MAIN;
        Dictionary options;
        options.set("async_depth", "1");
        options.set("rc_mode", "VBR");
        allocateConverted(AV_PIX_FMT_NV12);
        result = avcodec_open2(context, codec, &options.entries);
        if (result < 0) throw encoderError(result, "Cannot open " + name);
        hardware = true;
        // A grey test picture must come out encoded; the next real one is forced to a key frame.
        std::fill_n(converted->data[0], converted->linesize[0] * config.height, 128);
        std::fill_n(converted->data[1], converted->linesize[1] * (config.height / 2), 128);
        if (!submit(converted, false)) throw Error("VideoEncoder", AVERROR(EIO), "The test picture gave no output");
        parameterSets.clear();
        forceNext = true;
    }

    void allocateConverted(int format) {
        converted = av_frame_alloc();
        packet = av_packet_alloc();
        if (!converted || !packet) throw Error("VideoEncoder", AVERROR(ENOMEM), "Out of memory");
        converted->format = format;
        converted->width = config.width;
        converted->height = config.height;
        int result = av_frame_get_buffer(converted, 64);
        if (result < 0) throw encoderError(result, "Cannot allocate a picture");
        convertedFormat = format;
    }

    // Sends one converted picture and collects what comes out for it.
    std::optional<std::vector<std::uint8_t>> submit(AVFrame* picture, bool forceKeyFrame) {
        picture->pts = nextPts++;
        picture->pict_type = forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        AVFrame* input = picture;
        AVFrame* surface = nullptr;
        if (hardware) {
            surface = av_frame_alloc();
            if (!surface) throw Error("VideoEncoder", AVERROR(ENOMEM), "Out of memory");
            int result = av_hwframe_get_buffer(hwFrames, surface, 0);
            if (result >= 0) result = av_hwframe_transfer_data(surface, picture, 0);
            if (result < 0) {
                av_frame_free(&surface);
                throw encoderError(result, "Cannot upload the picture");
            }
            surface->pts = picture->pts;
            surface->pict_type = picture->pict_type;
            input = surface;
        }
        int result = avcodec_send_frame(context, input);
        av_frame_free(&surface);
        if (result < 0) throw encoderError(result, "The encoder refused the picture");
        std::optional<std::vector<std::uint8_t>> out;
        while ((result = avcodec_receive_packet(context, packet)) >= 0) {
            // Zero-latency settings give one packet per picture; should an encoder ever give
            // more, they travel together so that nothing is lost.
            if (!out) out.emplace();
            out->insert(out->end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) throw encoderError(result, "Encoding failed");
        return out;
    }

    // Every unit behind a 4-byte start code; on a key frame the parameter sets first, taken from
    // the packet or, when it has none, from the last key frame that had them.
    EncodedPicture normalise(const std::vector<std::uint8_t>& packetData) {
        const VideoCodec codec = config.codec;
        auto units = annexb::split(packetData);
        std::vector<std::span<const std::uint8_t>> sets;
        std::vector<std::span<const std::uint8_t>> rest;
        EncodedPicture picture;
        for (auto unit : units) {
            const int type = annexb::unitType(codec, unit);
            if (annexb::isDelimiter(codec, type)) continue;
            if (annexb::isParameterSet(codec, type)) {
                sets.push_back(unit);
            } else {
                if (annexb::isKeyUnit(codec, type)) picture.isKeyFrame = true;
                rest.push_back(unit);
            }
        }
        if (!sets.empty()) {
            std::stable_sort(sets.begin(), sets.end(), [codec](auto a, auto b) {
                return annexb::unitType(codec, a) < annexb::unitType(codec, b);
            });
            parameterSets.clear();
            for (auto set : sets) parameterSets.emplace_back(set.begin(), set.end());
        }
        picture.data.reserve(packetData.size() + 64);
        if (picture.isKeyFrame)
            for (const auto& set : parameterSets) annexb::appendUnit(picture.data, set);
        for (auto unit : rest) annexb::appendUnit(picture.data, unit);
        return picture;
    }
};

VideoEncoder::VideoEncoder(const VideoEncoderConfig& config) {
    if (config.width < 2 || config.height < 2 || config.width % 2 || config.height % 2 || config.fps < 1)
        throw Error("VideoEncoder", AVERROR(EINVAL), "Invalid encoder size or frame rate");
    if (config.renderNode && !config.renderNode->empty()) {
        auto hardware = std::make_unique<Session>();
        hardware->config = config;
        try {
            hardware->openHardware(*config.renderNode);
            session_ = std::move(hardware);
            Log::info("[VideoEncoder] Using %s on %s", session_->name.c_str(), config.renderNode->c_str());
            return;
        } catch (const Error& error) {
            Log::info("[VideoEncoder] %s unavailable (%s); using the software encoder", hardware->name.c_str(),
                      error.message.c_str());
        }
    }
    auto software = std::make_unique<Session>();
    software->config = config;
    software->openSoftware();
    session_ = std::move(software);
}

VideoEncoder::~VideoEncoder() = default;

bool VideoEncoder::hardwareEncodes(VideoCodec codec, const std::string& renderNode) {
    if (renderNode.empty()) return false;
    Session probe;
    probe.config.codec = codec;
    probe.config.width = 256;
    probe.config.height = 144;
    probe.config.fps = 30;
    probe.config.rate = VideoRateControl{1'000'000, 1'500'000, 1'500'000};
    try {
        probe.openHardware(renderNode);
        return true;
    } catch (const Error& error) {
        Log::info("[VideoEncoder] %s unavailable on %s (%s)", probe.name.c_str(), renderNode.c_str(),
                  error.message.c_str());
        return false;
    }
}

std::optional<EncodedPicture> VideoEncoder::encode(const VideoFrame& picture, bool forceKeyFrame) {
    Session& s = *session_;
    if (!picture) return std::nullopt;
    // A picture whose output size differs from its pixels is scaled to the session in the same
    // pass that converts it; any other is cropped to the session (odd edges).
    const bool scales = picture.needsScaling();
    const int srcWidth = scales ? picture.width() : std::min(picture.width(), s.config.width);
    const int srcHeight = scales ? picture.height() : std::min(picture.height(), s.config.height);
    if (!s.converter ||
        !s.converter->matches(srcWidth, srcHeight, AV_PIX_FMT_BGRA, s.config.width, s.config.height,
                              s.convertedFormat)) {
        // The work grows with the larger of the two sizes.
        const int threads = s.config.conversionThreads > 0
                                ? s.config.conversionThreads
                                : defaultConversionThreads(std::max(srcWidth, s.config.width),
                                                           std::max(srcHeight, s.config.height));
        s.converter = std::make_unique<ColorConverter>(srcWidth, srcHeight, AV_PIX_FMT_BGRA, s.config.width,
                                                       s.config.height, s.convertedFormat, threads);
    }
    int result = av_frame_make_writable(s.converted);
    if (result < 0) throw encoderError(result, "Cannot allocate a picture");
    s.converter->convert(picture.avFrame(), s.converted);
    const bool force = forceKeyFrame || s.forceNext;
    s.forceNext = false;
    auto packetData = s.submit(s.converted, force);
    if (!packetData) return std::nullopt;
    return s.normalise(*packetData);
}

bool VideoEncoder::updateRateControl(const VideoRateControl& rate) {
    Session& s = *session_;
    if (rate == s.config.rate) return true;
    if (s.hardware || s.config.codec != VideoCodec::h264) return false;
    // libx264 picks the new rate up before its next picture.
    s.config.rate = rate;
    s.context->bit_rate = rate.bitRate;
    s.context->rc_max_rate = rate.maxRate;
    s.context->rc_buffer_size = bufferSize(s.config);
    return true;
}

const VideoEncoderConfig& VideoEncoder::config() const { return session_->config; }
const VideoRateControl& VideoEncoder::rateControl() const { return session_->config.rate; }
const std::string& VideoEncoder::encoderName() const { return session_->name; }
bool VideoEncoder::isHardware() const { return session_->hardware; }

int VideoEncoder::defaultEncoderThreads(VideoCodec codec, int width, int height) {
    const long pixels = static_cast<long>(width) * height;
    if (pixels <= 640L * 480) return 2;
    // libx264 with sliced threads stops gaining beyond 4 slices; libx265's wavefronts gain up to
    // about 6 pool threads and lose beyond (measured at 1080p and 2160p on 8 cores).
    return codec == VideoCodec::h264 ? 4 : 6;
}

int VideoEncoder::defaultConversionThreads(int width, int height) {
    const long pixels = static_cast<long>(width) * height;
    if (pixels <= 640L * 480) return 1;
    // Memory-bound beyond 4 slices at 1080p; 2160p still gains a little up to 8.
    return pixels > 1920L * 1080 ? 8 : 4;
}

}  // namespace ulvano
