// Time per picture of the H.264/HEVC road: BGRA in, Annex-B out, colour conversion included.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <tuple>
#include <vector>

#include "Core/Codec/VideoToolbox/VTH264H265Encoder.h"
#include "Platform/Video/ColorConverter.h"
#include "Platform/Video/PictureScaler.h"
#include "Platform/Video/VideoEncoder.h"

namespace ulvano {
namespace {

// Fixed synthetic content: a gradient with a square moving across it, eight pictures in turn.
std::vector<VideoFrame> pictures(int width, int height) {
    std::vector<VideoFrame> frames;
    for (int index = 0; index < 8; ++index) {
        VideoFrame frame = VideoFrame::allocate(width, height);
        const int square = height / 4;
        const int sx = index * width / 10;
        const int sy = index * height / 12;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = frame.mutableData() + static_cast<std::ptrdiff_t>(y) * frame.stride();
            for (int x = 0; x < width; ++x) {
                const bool inSquare = x >= sx && x < sx + square && y >= sy && y < sy + square;
                row[4 * x + 0] = static_cast<std::uint8_t>(inSquare ? 230 : x * 255 / width);
                row[4 * x + 1] = static_cast<std::uint8_t>(inSquare ? 230 : y * 255 / height);
                row[4 * x + 2] = static_cast<std::uint8_t>(inSquare ? 30 : (x + y) / 8);
                row[4 * x + 3] = 255;
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

void report(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ms_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args: codec (0 H.264, 1 HEVC), width, height, encoder threads, conversion threads.
void BM_VideoEncoder(benchmark::State& state) {
    VideoEncoderConfig config;
    config.codec = state.range(0) == 0 ? VideoCodec::h264 : VideoCodec::hevc;
    config.width = static_cast<int>(state.range(1));
    config.height = static_cast<int>(state.range(2));
    config.fps = 60;
    config.rate = VTH264H265Encoder::rateControlFor(config.codec == VideoCodec::h264 ? 18 : 12);
    config.encoderThreads = static_cast<int>(state.range(3));
    config.conversionThreads = static_cast<int>(state.range(4));
    VideoEncoder encoder(config);
    const auto frames = pictures(config.width, config.height);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(encoder.encode(frames[i++ % frames.size()], false));
    report(state);
}

// BGRA to the encoder's YUV. Args: source width, source height, threads, divisor (the output
// is the source size divided by it), and 1 to take libswscale (the general path) instead of the
// converter the pipeline picks.
void BM_ColorConversion(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int threads = static_cast<int>(state.range(2));
    const int outWidth = width / static_cast<int>(state.range(3));
    const int outHeight = height / static_cast<int>(state.range(3));
    const auto route = state.range(4) != 0 ? ColorConverter::Route::general : ColorConverter::Route::fastest;
    ColorConverter converter(width, height, AV_PIX_FMT_BGRA, outWidth, outHeight, AV_PIX_FMT_YUV420P, threads, route);
    AVFrame* yuv = av_frame_alloc();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = outWidth;
    yuv->height = outHeight;
    av_frame_get_buffer(yuv, 64);
    const auto frames = pictures(width, height);
    std::size_t i = 0;
    for (auto _ : state) converter.convert(frames[i++ % frames.size()].avFrame(), yuv);
    av_frame_free(&yuv);
    report(state);
}

// The encoder as the pipeline uses it, with the thread counts it picks. Args: codec, width, height.
void BM_VTH264H265Encoder(benchmark::State& state) {
    const auto format = state.range(0) == 0 ? VideoCodecFormat::h264 : VideoCodecFormat::h265;
    VTH264H265Encoder encoder(format, defaultBitrateMbps(format), std::nullopt, 60);
    const auto frames = pictures(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    std::uint64_t ts = 1;
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(encoder.encode(frames[i++ % frames.size()], ts += 16'666'667));
    report(state);
}

// A captured picture shrunk for the preview or the devices. Args: source width, source height,
// output width, output height, 1 for the box shrink (the preview's), 0 for libswscale's bilinear.
void BM_PictureScaler(benchmark::State& state) {
    const auto shrinking = state.range(4) != 0 ? PictureScaler::Shrinking::box : PictureScaler::Shrinking::bilinear;
    PictureScaler scaler(1, shrinking);
    auto frames = pictures(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (VideoFrame& frame : frames) frame.setOutputSize(static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(scaler.toOutputSize(frames[i++ % frames.size()]).data());
    report(state);
}

void threadSweep(benchmark::internal::Benchmark* b) {
    for (int codec : {0, 1})
        for (auto [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}})
            for (int encoderThreads : {1, 2, 4, 6, 8})
                for (int conversionThreads : {1, 4}) b->Args({codec, w, h, encoderThreads, conversionThreads});
}

void conversionSweep(benchmark::internal::Benchmark* b) {
    for (auto [w, h, divisor] : {std::tuple{1920, 1080, 1}, std::tuple{3840, 2160, 2}, std::tuple{3840, 2160, 1}})
        for (int threads : {1, 2, 4, 8})
            for (int general : {0, 1}) b->Args({w, h, threads, divisor, general});
}

BENCHMARK(BM_PictureScaler)
    ->Args({1920, 1080, 680, 383, 1})
    ->Args({1920, 1080, 1280, 720, 1})
    ->Args({3840, 2160, 1920, 1080, 1})
    ->Args({3840, 2160, 1280, 720, 1})
    ->Args({1920, 1080, 1280, 720, 0})
    ->Args({3840, 2160, 1920, 1080, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ColorConversion)->Apply(conversionSweep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideoEncoder)->Apply(threadSweep)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VTH264H265Encoder)
    ->Args({0, 1920, 1080})
    ->Args({1, 1920, 1080})
    ->Args({0, 3840, 2160})
    ->Args({1, 3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace ulvano
