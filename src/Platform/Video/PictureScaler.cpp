#include "Platform/Video/PictureScaler.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>

#include "Platform/Base/Error.h"
#include "Platform/Video/ColorConverter.h"

namespace ulvano {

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
        VideoFrame out = VideoFrame::allocate(width, height, picture.timestampNs());
        converter_->convert(picture.avFrame(), const_cast<AVFrame*>(out.avFrame()));
        return out;
    } catch (const Error&) {
        converter_.reset();
        return {};
    }
}

}  // namespace ulvano
