#include "Platform/Video/BgraToI420.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "Platform/Video/ColorConverter.h"

namespace ulvano {
namespace {

// A BGRA picture with a border of junk around the part that is converted, so that a read
// outside the converted area or a wrong stride shows.
struct Source {
    int width, height, stride;
    std::vector<std::uint8_t> bytes;

    Source(int w, int h, std::uint32_t seed) : width(w), height(h), stride(4 * w + 36) {
        bytes.resize(static_cast<size_t>(stride) * static_cast<size_t>(h + 1));
        std::mt19937 random(seed);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        // Flat areas, full black and white, and gradients beside the noise.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                std::uint8_t* p = pixel(x, y);
                if (y < h / 4) p[0] = p[1] = p[2] = 255;
                else if (y < h / 2 && x < w / 2) p[0] = p[1] = p[2] = 0;
                else if (y < h / 2) {
                    p[0] = static_cast<std::uint8_t>(x * 255 / w);
                    p[1] = static_cast<std::uint8_t>(y * 255 / h);
                    p[2] = static_cast<std::uint8_t>(255 - x * 255 / w);
                }
            }
    }
    std::uint8_t* pixel(int x, int y) { return bytes.data() + static_cast<size_t>(y) * stride + 4 * x; }
};

struct Planes {
    int width, height;
    std::vector<std::uint8_t> y, u, v;
    Planes(int w, int h)
        : width(w), height(h), y(static_cast<size_t>(w * h)), u(static_cast<size_t>(w * h / 4)), v(u.size()) {}
    BgraToI420::Planes view() { return {y.data(), width, u.data(), width / 2, v.data(), width / 2}; }
};

// BT.709 limited range in floating point; chroma from the mean of the covered pixels.
struct Reference {
    double y, u, v;
};
Reference reference(Source& s, int x0, int y0, int w, int h) {
    double r = 0, g = 0, b = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const std::uint8_t* p = s.pixel(x, y);
            b += p[0];
            g += p[1];
            r += p[2];
        }
    const double n = w * h;
    r /= n * 255;
    g /= n * 255;
    b /= n * 255;
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219 * luma, 128 + 224 * (b - luma) / 1.8556, 128 + 224 * (r - luma) / 1.5748};
}

struct Case {
    int srcWidth, srcHeight, dstWidth, dstHeight, threads;
};

TEST(BgraToI420, MatchesTheBt709FormulaAtTheSameAndAtHalfTheSize) {
    const Case cases[] = {
        {64, 32, 64, 32, 1},  {70, 38, 70, 38, 3},   // a row length the vector steps do not divide
        {128, 64, 64, 32, 2}, {140, 76, 70, 38, 4},  // half size, with a tail
        {2, 2, 2, 2, 1},      {4, 4, 2, 2, 2},  // the smallest of each
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.srcWidth << "x" << c.srcHeight << " -> " << c.dstWidth << "x"
                                          << c.dstHeight << " on " << c.threads);
        ASSERT_TRUE(BgraToI420::handles(c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight));
        Source source(c.srcWidth, c.srcHeight, 11);
        Planes out(c.dstWidth, c.dstHeight);
        BgraToI420 converter(c.srcWidth, c.srcHeight, c.dstWidth, c.dstHeight, c.threads);
        converter.convert(source.bytes.data(), source.stride, out.view());
        const int f = c.srcWidth / c.dstWidth;
        double worst = 0;
        for (int y = 0; y < c.dstHeight; ++y)
            for (int x = 0; x < c.dstWidth; ++x) {
                const Reference want = reference(source, x * f, y * f, f, f);
                worst = std::max(worst, std::abs(out.y[static_cast<size_t>(y * c.dstWidth + x)] - want.y));
                if (x % 2 == 0 && y % 2 == 0) {
                    const Reference block = reference(source, x * f, y * f, 2 * f, 2 * f);
                    const size_t i = static_cast<size_t>((y / 2) * (c.dstWidth / 2) + x / 2);
                    worst = std::max(worst, std::abs(out.u[i] - block.u));
                    worst = std::max(worst, std::abs(out.v[i] - block.v));
                }
            }
        EXPECT_LE(worst, 1.0);
        if (c.srcHeight >= 8) {
            EXPECT_EQ(out.y[0], 235);  // white
            EXPECT_EQ(out.u[0], 128);
            EXPECT_EQ(out.v[0], 128);
        }
    }
}

TEST(BgraToI420, TakesOnlyEvenOutputsAtTheSameOrHalfTheSize) {
    EXPECT_TRUE(BgraToI420::handles(1920, 1080, 1920, 1080));
    EXPECT_TRUE(BgraToI420::handles(3840, 2160, 1920, 1080));
    EXPECT_FALSE(BgraToI420::handles(2560, 1440, 1920, 1080));
    EXPECT_FALSE(BgraToI420::handles(1921, 1080, 1921, 1080));
    EXPECT_FALSE(BgraToI420::handles(3842, 2160, 1921, 1080));
    EXPECT_FALSE(BgraToI420::handles(0, 0, 0, 0));
    EXPECT_THROW(BgraToI420(2560, 1440, 1920, 1080, 1), std::invalid_argument);
}

// The encoder's pictures keep their look when a size change moves them between this path
// and the general scaler.
TEST(BgraToI420, AgreesWithTheGeneralScaler) {
    constexpr int w = 96, h = 64;
    Source source(w, h, 5);
    AVFrame* src = av_frame_alloc();
    src->format = AV_PIX_FMT_BGRA;
    src->width = w + 2;  // the converter reads only the top-left w x h
    src->height = h;
    ASSERT_GE(av_frame_get_buffer(src, 64), 0);
    for (int y = 0; y < h; ++y) std::memcpy(src->data[0] + y * src->linesize[0], source.pixel(0, y), 4 * w);
    auto makeYuv = [] {
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = w;
        f->height = h;
        av_frame_get_buffer(f, 64);
        return f;
    };
    AVFrame* direct = makeYuv();
    AVFrame* general = makeYuv();
    ColorConverter(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, 2).convert(src, direct);
    ColorConverter(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, 2, ColorConverter::Route::general)
        .convert(src, general);
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
        double sum = 0;
        int worst = 0;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                const int d = std::abs(direct->data[plane][y * direct->linesize[plane] + x] -
                                       general->data[plane][y * general->linesize[plane] + x]);
                sum += d;
                worst = std::max(worst, d);
            }
        SCOPED_TRACE(plane);
        EXPECT_LE(sum / (pw * ph), 0.5);
        // The general scaler's luma is off the formula by a few steps at most (this path is
        // within one, above); both take chroma as the mean of the 2x2 block.
        EXPECT_LE(worst, plane == 0 ? 6 : 2);
    }
    av_frame_free(&src);
    av_frame_free(&direct);
    av_frame_free(&general);
}

}  // namespace
}  // namespace ulvano
