// Time per picture of the JPEG road at 1920x1080, quality 80, 4:2:0, next to libjpeg-turbo's own
// tjbench on the same picture with the same settings (BGRX input, compression only). The
// tjbench figure is skipped when the program (Debian libjpeg-turbo-progs) is not installed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/Codec/VideoToolbox/VTJPEGEncoder.h"
#include "Platform/Base/Error.h"
#include "Platform/Jpeg/JpegCompressor.h"
#include "Platform/Process/Process.h"

extern char** environ;

namespace ulvano {
namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int quality = 80;

// A desktop-like picture: a flat background, a few windows with title bars and rows of
// "text" (short dark runs on light ground), and a photo-like gradient in one window.
VideoFrame desktop() {
    VideoFrame frame = VideoFrame::allocate(width, height);
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.mutableData() + static_cast<std::ptrdiff_t>(y) * frame.stride();
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = row + 4 * x;
            px[0] = 120, px[1] = 80, px[2] = 40, px[3] = 255;
            const bool editor = x >= 80 && x < 1100 && y >= 60 && y < 1000;
            const bool photo = x >= 1180 && x < 1840 && y >= 120 && y < 600;
            const bool titleBar = (editor && y < 90) || (photo && y < 150);
            if (titleBar) {
                px[0] = px[1] = px[2] = 60;
            } else if (editor) {
                px[0] = px[1] = px[2] = 245;
            } else if (photo) {
                px[0] = static_cast<std::uint8_t>((x * 3 + y) / 7);
                px[1] = static_cast<std::uint8_t>((y * 2 + x / 3) / 5);
                px[2] = static_cast<std::uint8_t>(255 - (x + y) / 10);
            }
        }
    }
    // Text lines in the editor: glyph-sized dark runs.
    for (int line = 100; line + 12 < 990; line += 18) {
        int x = 100;
        while (x < 1080) {
            const int word = 10 + static_cast<int>(next() % 60);
            for (int y = line; y < line + 11; ++y) {
                std::uint8_t* row = frame.mutableData() + static_cast<std::ptrdiff_t>(y) * frame.stride();
                for (int i = x; i < std::min(x + word, 1080); ++i)
                    if ((next() & 3) != 0) row[4 * i] = row[4 * i + 1] = row[4 * i + 2] = 30;
            }
            x += word + 8;
        }
    }
    return frame;
}

void reportMs(benchmark::State& state) {
    state.counters["ms_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_JpegEncode1080p(benchmark::State& state) {
    VTJPEGEncoder encoder(quality, std::nullopt, VTJPEGEncoder::Dimensions{width, height});
    const VideoFrame picture = desktop();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto frame = encoder.encode(picture, 0);
        if (!frame) {
            state.SkipWithError("no JPEG");
            return;
        }
        bytes = frame->data()->size();
    }
    reportMs(state);
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JpegEncode1080p)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The compressor alone, in strips on this many threads (1: one libjpeg-turbo pass).
void BM_JpegCompressorThreads1080p(benchmark::State& state) {
    ulvano::JpegCompressor compressor(static_cast<int>(state.range(0)));
    const VideoFrame picture = desktop();
    for (auto _ : state) {
        auto bytes = compressor.compress(picture.data(), picture.width(), picture.height(), picture.stride(), quality);
        if (!bytes) {
            state.SkipWithError("no JPEG");
            return;
        }
        benchmark::DoNotOptimize(bytes->data());
    }
    reportMs(state);
}
BENCHMARK(BM_JpegCompressorThreads1080p)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a Debian tool prints (standard output and error), or nothing when it is missing.
std::string run(const std::string& tool, const std::vector<std::string>& arguments) {
    try {
        const auto result = ulvano::Process::run("/usr/bin/" + tool, arguments, {std::chrono::seconds(60)});
        return std::string(result.output.begin(), result.output.end());
    } catch (const ulvano::Error&) {
        return {};
    }
}

// tjbench reads the same picture from a PPM file, converts it to BGRX in memory and compresses
// it at the same quality and subsampling; its Mpixels/s becomes ms per frame.
void BM_Tjbench1080p(benchmark::State& state) {
    char pattern[] = "/tmp/ulvano-jpeg-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(pattern);
    const std::filesystem::path ppm = dir / "desktop.ppm";
    {
        const VideoFrame picture = desktop();
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << ' ' << height << "\n255\n";
        std::vector<char> row(static_cast<std::size_t>(width) * 3);
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* src = picture.data() + static_cast<std::ptrdiff_t>(y) * picture.stride();
            for (int x = 0; x < width; ++x) {
                row[3 * x] = static_cast<char>(src[4 * x + 2]);
                row[3 * x + 1] = static_cast<char>(src[4 * x + 1]);
                row[3 * x + 2] = static_cast<char>(src[4 * x]);
            }
            out.write(row.data(), static_cast<std::streamsize>(row.size()));
        }
    }
    double mpixels = 0;
    for (auto _ : state) {
        const std::string output = run("tjbench", {ppm.string(), std::to_string(quality), "-bgrx", "-subsamp", "420",
                                        "-componly", "-nowrite", "-quiet", "-benchtime", "2", "-warmup", "0.5"});
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("BGRX", 0) != 0) continue;
            std::istringstream fields(line);
            std::vector<std::string> tokens;
            for (std::string token; fields >> token;) tokens.push_back(token);
            if (tokens.size() > 6) mpixels = std::atof(tokens[6].c_str());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    if (mpixels <= 0) {
        state.SkipWithError("tjbench not found or gave no figure (install libjpeg-turbo-progs)");
        return;
    }
    state.counters["ms_per_frame"] = static_cast<double>(width) * height / (mpixels * 1e6) * 1e3;
}
BENCHMARK(BM_Tjbench1080p)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ulvano
