/*
 * Converts between picture sizes and pixel formats through one of two engines, picked once in the
 * constructor. A finished object holds either direct_ or context_, not both, and convert() tests
 * direct_ to know which to run. Sizes and formats stay fixed for the object's life, so a caller
 * asks matches() before reusing it and builds another when the answer is no.
 */
#include "Platform/Video/ColorConverter.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <string>
#include <thread>

#include "Platform/Base/Error.h"
#include "Platform/Video/BgraToI420.h"

namespace ulvano {
namespace {

bool isRgb(int format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    // An unknown format has no descriptor and counts as not RGB, so the constructor would give it
    // limited range.
    return desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
}

}  // namespace

ColorConverter::ColorConverter(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight,
                               int dstFormat, int threads, Route route)
    : srcWidth_(srcWidth),
      srcHeight_(srcHeight),
      srcFormat_(srcFormat),
      dstWidth_(dstWidth),
      dstHeight_(dstHeight),
      dstFormat_(dstFormat) {
    // For example, BGRA 1920x1080 to YUV420P 960x540 goes direct, while 1280x720 falls through to
    // libswscale.
    if (route == Route::fastest && (srcFormat == AV_PIX_FMT_BGRA || srcFormat == AV_PIX_FMT_BGR0) &&
        dstFormat == AV_PIX_FMT_YUV420P && BgraToI420::handles(srcWidth, srcHeight, dstWidth, dstHeight)) {
        // hardware_concurrency() may return 0, which the clamp lifts to 1; 6 gives 3 and 16 gives
        // 4.
        const int workers = threads > 0 ? threads : static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
        direct_ = std::make_unique<BgraToI420>(srcWidth, srcHeight, dstWidth, dstHeight, workers);
        return;
    }
    context_ = sws_alloc_context();
    if (!context_) throw Error("ColorConverter", AVERROR(ENOMEM), "Out of memory");
    av_opt_set_int(context_, "srcw", srcWidth, 0);
    av_opt_set_int(context_, "srch", srcHeight, 0);
    av_opt_set_int(context_, "src_format", srcFormat, 0);
    av_opt_set_int(context_, "dstw", dstWidth, 0);
    av_opt_set_int(context_, "dsth", dstHeight, 0);
    av_opt_set_int(context_, "dst_format", dstFormat, 0);
    av_opt_set_int(context_, "sws_flags", SWS_FAST_BILINEAR, 0);
    av_opt_set_int(context_, "threads", threads, 0);
    int result = sws_init_context(context_, nullptr, nullptr);
    if (result < 0) {
        // The destructor does not run when the constructor throws, so the context is freed here.
        sws_freeContext(context_);
        context_ = nullptr;
        throw Error("ColorConverter", result, "Cannot convert between these picture formats");
    }
    // BT.709 limited range on the YUV side, full range on the RGB side, both ways.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    const bool srcRgb = isRgb(srcFormat);
    const bool dstRgb = isRgb(dstFormat);
    // BGRA to YUV420P passes range 1 for the source and 0 for the output. The last three values
    // are neutral: brightness 0, contrast and saturation 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(context_, bt709, srcRgb ? 1 : 0, bt709, dstRgb ? 1 : 0, 0, 1 << 16, 1 << 16);
}

// On the direct route context_ is still null, which sws_freeContext accepts.
ColorConverter::~ColorConverter() { sws_freeContext(context_); }

// Thread count and route are not compared.
bool ColorConverter::matches(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight,
                             int dstFormat) const {
    return srcWidth == srcWidth_ && srcHeight == srcHeight_ && srcFormat == srcFormat_ && dstWidth == dstWidth_ &&
           dstHeight == dstHeight_ && dstFormat == dstFormat_;
}

void ColorConverter::convert(const AVFrame* src, AVFrame* dst) {
    if (direct_) {
        // The direct pass gets bare pointers and strides, so missing planes and frames smaller
        // than the configured sizes must be refused here.
        if (!src->data[0] || src->width < srcWidth_ || src->height < srcHeight_ || !dst->data[0] || !dst->data[1] ||
            !dst->data[2] || dst->width < dstWidth_ || dst->height < dstHeight_)
            throw Error("ColorConverter", AVERROR(EINVAL), "Picture conversion failed");
        direct_->convert(src->data[0], src->linesize[0],
                         {dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1], dst->data[2], dst->linesize[2]});
        return;
    }
    // A view of the source cropped to the converter's size: same buffers, smaller extent.
    AVFrame* view = av_frame_alloc();
    if (!view) throw Error("ColorConverter", AVERROR(ENOMEM), "Out of memory");
    // The view has its own fields, so the changes below leave the const source untouched.
    int result = av_frame_ref(view, src);
    if (result >= 0) {
        view->width = srcWidth_;
        view->height = srcHeight_;
        // The layout the converter was built for (BGR0 reads BGRA pixels with their fourth
        // byte ignored).
        view->format = srcFormat_;
        result = sws_scale_frame(context_, dst, view);
    }
    // Freed before the check so that the throw does not leak the view.
    av_frame_free(&view);
    if (result < 0) throw Error("ColorConverter", result, "Picture conversion failed");
}

}  // namespace ulvano
