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
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/Base/Error.h"
#include "Platform/Video/ColorConverter.h"

namespace ulvano {
namespace {

// As VideoFrame::allocate takes them.
constexpr int maxSide = 16384;

// Exactly half the size each way (a 4K screen shown or sent at 1080p): each output pixel the
// rounded mean of a 2 × 2 block, four output pixels per step, the fourth byte made opaque.
void halveRows(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom, std::uint8_t* __restrict target,
               int width) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i two = _mm_set1_epi16(2);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    for (; x + 4 <= width; x += 4) {
        const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        // Source pixels 8x .. 8x+7 of both rows; each register holds four pixels.
        const __m128i a0 = load(top + 8 * x), a1 = load(top + 8 * x + 16);
        const __m128i b0 = load(bottom + 8 * x), b1 = load(bottom + 8 * x + 16);
        // Column pairs summed over both rows, 16 bits a channel: pixels (0+1, 2+3) and (4+5, 6+7).
        const __m128i low0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
        const __m128i high0 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
        const __m128i low1 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
        const __m128i high1 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
        const __m128i first = _mm_add_epi16(_mm_unpacklo_epi64(low0, high0), _mm_unpackhi_epi64(low0, high0));
        const __m128i second = _mm_add_epi16(_mm_unpacklo_epi64(low1, high1), _mm_unpackhi_epi64(low1, high1));
        const __m128i means = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(first, two), 2),
                                               _mm_srli_epi16(_mm_add_epi16(second, two), 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * x), _mm_or_si128(means, opaque));
    }
#endif
    for (; x < width; ++x) {
        for (int channel = 0; channel < 3; ++channel) {
            const int sum = top[8 * x + channel] + top[8 * x + 4 + channel] + bottom[8 * x + channel] +
                            bottom[8 * x + 4 + channel];
            target[4 * x + channel] = static_cast<std::uint8_t>((sum + 2) >> 2);
        }
        target[4 * x + 3] = 0xff;
    }
}

}  // namespace

PictureScaler::PictureScaler(int threads, Shrinking shrinking) : threads_(threads), shrinking_(shrinking) {}
PictureScaler::~PictureScaler() = default;

VideoFrame PictureScaler::toOutputSize(const VideoFrame& picture) {
    if (!picture.needsScaling()) return picture;
    const int width = picture.outputWidth();
    const int height = picture.outputHeight();
    try {
        if (shrinking_ == Shrinking::box && width <= picture.width() && height <= picture.height()) {
            VideoFrame out = outputPicture(width, height, picture.timestampNs());
            shrinkByBoxes(picture, out);
            return out;
        }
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

void PictureScaler::shrinkByBoxes(const VideoFrame& picture, VideoFrame& out) {
    // Output pixel x covers source columns [x·W/w, (x+1)·W/w), and likewise for rows: when
    // shrinking, every box holds at least one pixel, and boxes are `narrow` or `narrow` + 1 wide.
    const int sourceWidth = picture.width();
    const int sourceHeight = picture.height();
    const int width = out.width();
    const int height = out.height();
    if (sourceWidth == 2 * width && sourceHeight == 2 * height) {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* top = picture.data() + static_cast<std::size_t>(2 * y) * picture.stride();
            halveRows(top, top + picture.stride(), out.mutableData() + static_cast<std::size_t>(y) * out.stride(), width);
        }
        return;
    }
    const std::size_t rowValues = static_cast<std::size_t>(sourceWidth) * 4;
    if (rowSums_.size() != rowValues) rowSums_.resize(rowValues);
    const auto start = [](int index, int source, int target) {
        return static_cast<int>(static_cast<long>(index) * source / target);
    };
    // The columns' boundaries only change with the sizes: a division per pixel costs more than
    // the sums themselves.
    if (columnStarts_.size() != static_cast<std::size_t>(width) + 1 || columnStarts_.back() != sourceWidth) {
        columnStarts_.resize(static_cast<std::size_t>(width) + 1);
        for (int x = 0; x <= width; ++x) columnStarts_[static_cast<std::size_t>(x)] = start(x, sourceWidth, width);
    }
    const int narrow = sourceWidth / width;
    const int* __restrict columns = columnStarts_.data();
    std::uint16_t* __restrict sums = rowSums_.data();
    for (int y = 0; y < height; ++y) {
        const int top = start(y, sourceHeight, height);
        // Sums of 16 bits hold 257 rows of 255: a box taller than that (a picture shrunk 257
        // times) takes its first 257 rows.
        const int bottom = std::min(start(y + 1, sourceHeight, height), top + 257);
        for (int sy = top; sy < bottom; ++sy) {
            const std::uint8_t* __restrict row = picture.data() + static_cast<std::size_t>(sy) * picture.stride();
            if (sy == top) {
                for (std::size_t i = 0; i < rowValues; ++i) sums[i] = row[i];
            } else {
                for (std::size_t i = 0; i < rowValues; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + row[i]);
            }
        }
        const int rows = bottom - top;
        std::uint8_t* __restrict target = out.mutableData() + static_cast<std::size_t>(y) * out.stride();
#if defined(__SSE2__)
        // Four channels at once: a box's sums in 32-bit lanes, divided by its pixel count as a
        // multiplication in single precision, which rounds as the exact quotient does but for
        // the rare half exactly between two values.
        const __m128 narrowScale = _mm_set1_ps(1.0f / static_cast<float>(rows * narrow));
        const __m128 wideScale = _mm_set1_ps(1.0f / static_cast<float>(rows * (narrow + 1)));
        const __m128 half = _mm_set1_ps(0.5f);
        // The source's fourth byte may be undefined (an unscaled capture): opaque.
        const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
        const __m128i zero = _mm_setzero_si128();
        for (int x = 0; x < width; ++x) {
            const int left = columns[x];
            const int right = columns[x + 1];
            __m128i sum = zero;
            for (int sx = left; sx < right; ++sx)
                sum = _mm_add_epi32(
                    sum, _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums + 4 * sx)), zero));
            const __m128 mean =
                _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sum), right - left == narrow ? narrowScale : wideScale), half);
            const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(mean), zero);
            const int pixel = _mm_cvtsi128_si32(_mm_or_si128(_mm_packus_epi16(words, zero), opaque));
            std::memcpy(target + 4 * x, &pixel, 4);
        }
#else
        // Dividing by a box's pixel count, as a multiplication: only two counts occur per row.
        const auto count = static_cast<std::uint64_t>(rows);
        const std::uint64_t narrowScale = (std::uint64_t{1} << 32) / (count * narrow);
        const std::uint64_t wideScale = (std::uint64_t{1} << 32) / (count * (narrow + 1));
        for (int x = 0; x < width; ++x) {
            const int left = columns[x];
            const int right = columns[x + 1];
            std::uint32_t blue = 0, green = 0, red = 0;
            for (int sx = left; sx < right; ++sx) {
                blue += sums[sx * 4 + 0];
                green += sums[sx * 4 + 1];
                red += sums[sx * 4 + 2];
            }
            const std::uint64_t scale = right - left == narrow ? narrowScale : wideScale;
            const std::uint64_t half = std::uint64_t{1} << 31;
            target[x * 4 + 0] = static_cast<std::uint8_t>((blue * scale + half) >> 32);
            target[x * 4 + 1] = static_cast<std::uint8_t>((green * scale + half) >> 32);
            target[x * 4 + 2] = static_cast<std::uint8_t>((red * scale + half) >> 32);
            // The source's fourth byte may be undefined (an unscaled capture): opaque.
            target[x * 4 + 3] = 0xff;
        }
#endif
    }
}

void PictureScaler::PoolRelease::operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }

}  // namespace ulvano
