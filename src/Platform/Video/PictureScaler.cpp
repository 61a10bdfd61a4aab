#include "Platform/Video/PictureScaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/macros.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cerrno>

#include "Platform/Base/Error.h"
#include "Platform/Video/ColorConverter.h"

namespace ulvano {
namespace {

// As VideoFrame::allocate takes them.
constexpr int maxSide = 16384;

}  // namespace

PictureScaler::PictureScaler(int threads) : threads_(threads) {}
PictureScaler::~PictureScaler() = default;

VideoFrame PictureScaler::toOutputSize(const VideoFrame& picture) {
    if (!picture.needsScaling()) return picture;
    const int width = picture.outputWidth();
    const int height = picture.outputHeight();
    try {
        // The source's fourth byte may be undefined (an unscaled capture); read as BGR0 the
        // output comes out opaque.
        if (!converter_ || !converter_->matches(picture.width(), picture.height(), AV_PIX_FMT_BGR0, width, height,
                                                AV_PIX_FMT_BGRA)) {
            const long pixels = static_cast<long>(std::max(picture.width(), width)) * std::max(picture.height(), height);
            const int threads = threads_ > 0 ? threads_ : pixels > 1920L * 1080 ? 4 : pixels > 640L * 480 ? 2 : 1;
            converter_ = std::make_unique<ColorConverter>(picture.width(), picture.height(), AV_PIX_FMT_BGR0, width,
                                                          height, AV_PIX_FMT_BGRA, threads);
        }
        VideoFrame out = outputPicture(width, height, picture.timestampNs());
        converter_->convert(picture.avFrame(), const_cast<AVFrame*>(out.avFrame()));
        return out;
    } catch (const Error&) {
        converter_.reset();
        return {};
    }
}

VideoFrame PictureScaler::outputPicture(int width, int height, std::uint64_t timestampNs) {
    // A 1080p picture is 8 MB: a fresh one each time would cost its page faults each time. The
    // pool's buffers come back once the last picture that holds one is gone.
    if (width < 1 || height < 1 || width > maxSide || height > maxSide)
        throw Error("PictureScaler", AVERROR(EINVAL), "Output size out of range");
    const int stride = FFALIGN(width * 4, 64);
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    if (!pool_ || poolBufferSize_ != size) {
        pool_.reset(av_buffer_pool_init(size, nullptr));
        poolBufferSize_ = size;
        if (!pool_) throw Error("PictureScaler", AVERROR(ENOMEM), "Out of memory");
    }
    AVFrame* frame = av_frame_alloc();
    if (!frame) throw Error("PictureScaler", AVERROR(ENOMEM), "Out of memory");
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = width;
    frame->height = height;
    frame->buf[0] = av_buffer_pool_get(pool_.get());
    if (!frame->buf[0]) {
        av_frame_free(&frame);
        throw Error("PictureScaler", AVERROR(ENOMEM), "Out of memory");
    }
    frame->data[0] = frame->buf[0]->data;
    frame->linesize[0] = stride;
    try {
        VideoFrame out = VideoFrame::wrap(frame, timestampNs);
        av_frame_free(&frame);
        return out;
    } catch (...) {
        av_frame_free(&frame);
        throw;
    }
}

void PictureScaler::PoolRelease::operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }

}  // namespace ulvano
