#include "Platform/Video/BgraToI420.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/Dispatch/SliceWorkers.h"

namespace ulvano {
namespace {

// BT.709 for limited range from full-range RGB, in units of 2^-15.
constexpr int kYR = 5983, kYG = 20127, kYB = 2032;
constexpr int kUR = -3299, kUG = -11094, kUB = 14393;
constexpr int kVR = 14393, kVG = -13073, kVB = -1320;
constexpr int kShift = 15;
constexpr int kHalf = 1 << (kShift - 1);
// Offset and rounding for a sum over `count` pixels.
constexpr int bias(int offset, int count) { return ((offset << kShift) + kHalf) * count; }
// log2 of the pixel counts used: 1, 4, 16.
constexpr int log2Count(int count) { return count == 1 ? 0 : count == 4 ? 2 : 4; }

struct Sum {
    int b = 0, g = 0, r = 0;
    void add(const std::uint8_t* pixel) {
        b += pixel[0];
        g += pixel[1];
        r += pixel[2];
    }
    void add(const Sum& other) {
        b += other.b;
        g += other.g;
        r += other.r;
    }
};

std::uint8_t lumaOf(const Sum& s, int count) {
    const int value = (kYR * s.r + kYG * s.g + kYB * s.b + bias(16, count)) >> (kShift + log2Count(count));
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}
std::uint8_t chromaOf(const Sum& s, int count, int kr, int kg, int kb) {
    const int value = (kr * s.r + kg * s.g + kb * s.b + bias(128, count)) >> (kShift + log2Count(count));
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Output columns [x, end) of one row pair, end - x even: the portable form, and the tail of a
// row the vector steps leave.
void scalarColumns(const std::uint8_t* const* rows, int factor, int x, int end, std::uint8_t* y0, std::uint8_t* y1,
                   std::uint8_t* u, std::uint8_t* v) {
    const int area = factor * factor;
    for (; x < end; x += 2) {
        Sum block;
        for (int row = 0; row < 2; ++row) {
            std::uint8_t* luma = row == 0 ? y0 : y1;
            for (int column = 0; column < 2; ++column) {
                Sum pixel;
                const int sx = (x + column) * factor;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx) pixel.add(rows[row * factor + dy] + 4 * (sx + dx));
                luma[x + column] = lumaOf(pixel, area);
                block.add(pixel);
            }
        }
        u[x / 2] = chromaOf(block, 4 * area, kUR, kUG, kUB);
        v[x / 2] = chromaOf(block, 4 * area, kVR, kVG, kVB);
    }
}

#if defined(__SSE2__)

inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i widenLow(__m128i p) { return _mm_unpacklo_epi8(p, _mm_setzero_si128()); }
inline __m128i widenHigh(__m128i p) { return _mm_unpackhi_epi8(p, _mm_setzero_si128()); }
// Two registers of two pixels each (16-bit B, G, R, A lanes): [a0 + a1, b0 + b1].
inline __m128i pairPixels(__m128i a, __m128i b) {
    return _mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}
// The weighted sums of the four pixels in two registers of two: four 32-bit values in order.
inline __m128i weigh(__m128i first, __m128i second, __m128i weights) {
    const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(first, weights));
    const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(second, weights));
    return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
}
inline __m128i finish(__m128i sum, int offset, int count) {
    return _mm_sra_epi32(_mm_add_epi32(sum, _mm_set1_epi32(bias(offset, count))),
                         _mm_cvtsi32_si128(kShift + log2Count(count)));
}
// Eight 32-bit values in two registers to eight bytes in the low half.
inline __m128i toBytes(__m128i a, __m128i b) {
    return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
}
inline void store4(std::uint8_t* to, __m128i bytes) {
    const int value = _mm_cvtsi128_si32(bytes);
    std::memcpy(to, &value, 4);
}

struct Weights {
    __m128i y = _mm_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    __m128i u = _mm_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    __m128i v = _mm_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
};

// Luma of four pixel sums of `count` pixels each, held two per register.
inline __m128i lumaBytes(__m128i p01, __m128i p23, __m128i p45, __m128i p67, int count, const Weights& w) {
    return toBytes(finish(weigh(p01, p23, w.y), 16, count), finish(weigh(p45, p67, w.y), 16, count));
}
// Chroma of four block sums of `count` pixels each, two per register: U in bytes 0-3, V in 4-7.
inline void storeChroma(__m128i c01, __m128i c23, int count, const Weights& w, std::uint8_t* u, std::uint8_t* v) {
    const __m128i bytes = toBytes(finish(weigh(c01, c23, w.u), 128, count), finish(weigh(c01, c23, w.v), 128, count));
    store4(u, bytes);
    store4(v, _mm_srli_si128(bytes, 4));
}

// Same size: eight output columns per step. Returns the first column left to do.
int sameSizeColumns(const std::uint8_t* const* rows, int width, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u,
                    std::uint8_t* v) {
    const Weights w;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i a0 = load(rows[0] + 4 * x), b0 = load(rows[0] + 4 * x + 16);
        const __m128i a1 = load(rows[1] + 4 * x), b1 = load(rows[1] + 4 * x + 16);
        const __m128i r0[4] = {widenLow(a0), widenHigh(a0), widenLow(b0), widenHigh(b0)};
        const __m128i r1[4] = {widenLow(a1), widenHigh(a1), widenLow(b1), widenHigh(b1)};
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x), lumaBytes(r0[0], r0[1], r0[2], r0[3], 1, w));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x), lumaBytes(r1[0], r1[1], r1[2], r1[3], 1, w));
        const __m128i c01 = pairPixels(_mm_add_epi16(r0[0], r1[0]), _mm_add_epi16(r0[1], r1[1]));
        const __m128i c23 = pairPixels(_mm_add_epi16(r0[2], r1[2]), _mm_add_epi16(r0[3], r1[3]));
        storeChroma(c01, c23, 4, w, u + x / 2, v + x / 2);
    }
    return x;
}

// Half size: eight output columns (sixteen source columns of four source rows) per step.
int halfSizeColumns(const std::uint8_t* const* rows, int width, std::uint8_t* y0, std::uint8_t* y1, std::uint8_t* u,
                    std::uint8_t* v) {
    const Weights w;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        // sums[row][k]: output columns 2k and 2k+1 of output row `row`, each a sum of 2x2 pixels.
        __m128i sums[2][4];
        for (int row = 0; row < 2; ++row) {
            const std::uint8_t* top = rows[2 * row] + 8 * x;
            const std::uint8_t* bottom = rows[2 * row + 1] + 8 * x;
            for (int k = 0; k < 4; ++k) {
                const __m128i p = load(top + 16 * k), q = load(bottom + 16 * k);
                sums[row][k] = pairPixels(_mm_add_epi16(widenLow(p), widenLow(q)),
                                          _mm_add_epi16(widenHigh(p), widenHigh(q)));
            }
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y0 + x),
                         lumaBytes(sums[0][0], sums[0][1], sums[0][2], sums[0][3], 4, w));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(y1 + x),
                         lumaBytes(sums[1][0], sums[1][1], sums[1][2], sums[1][3], 4, w));
        __m128i both[4];
        for (int k = 0; k < 4; ++k) both[k] = _mm_add_epi16(sums[0][k], sums[1][k]);
        storeChroma(pairPixels(both[0], both[1]), pairPixels(both[2], both[3]), 16, w, u + x / 2, v + x / 2);
    }
    return x;
}

#endif

}  // namespace

bool BgraToI420::handles(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    if (dstWidth <= 0 || dstHeight <= 0 || dstWidth % 2 != 0 || dstHeight % 2 != 0) return false;
    return (srcWidth == dstWidth && srcHeight == dstHeight) || (srcWidth == 2 * dstWidth && srcHeight == 2 * dstHeight);
}

BgraToI420::BgraToI420(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int threads)
    : dstWidth_(dstWidth), dstHeight_(dstHeight), factor_(srcWidth == dstWidth ? 1 : 2) {
    if (!handles(srcWidth, srcHeight, dstWidth, dstHeight))
        throw std::invalid_argument("BgraToI420: the output must be even and the source's size or half of it");
    workers_ = std::make_unique<SliceWorkers>("com.ulvano.convert", std::max(1, threads));
}

BgraToI420::~BgraToI420() = default;

void BgraToI420::convert(const std::uint8_t* bgra, int stride, const Planes& out) {
    const int pairs = dstHeight_ / 2;
    // A few more slices than threads, so a thread that started late does not hold the rest up.
    const int slices = std::min(pairs, workers_->threadCount() == 1 ? 1 : workers_->threadCount() * 3);
    workers_->run(slices, [&](int slice) {
        convertRowPairs(bgra, stride, out, pairs * slice / slices, pairs * (slice + 1) / slices);
    });
}

void BgraToI420::convertRowPairs(const std::uint8_t* bgra, int stride, const Planes& out, int firstPair,
                                 int endPair) const {
    for (int pair = firstPair; pair < endPair; ++pair) {
        const std::uint8_t* rows[4];
        const int firstRow = 2 * pair * factor_;
        for (int i = 0; i < 2 * factor_; ++i)
            rows[i] = bgra + static_cast<std::ptrdiff_t>(firstRow + i) * stride;
        std::uint8_t* y0 = out.y + static_cast<std::ptrdiff_t>(2 * pair) * out.yStride;
        std::uint8_t* y1 = y0 + out.yStride;
        std::uint8_t* u = out.u + static_cast<std::ptrdiff_t>(pair) * out.uStride;
        std::uint8_t* v = out.v + static_cast<std::ptrdiff_t>(pair) * out.vStride;
        int x = 0;
#if defined(__SSE2__)
        x = factor_ == 1 ? sameSizeColumns(rows, dstWidth_, y0, y1, u, v) : halfSizeColumns(rows, dstWidth_, y0, y1, u, v);
#endif
        scalarColumns(rows, factor_, x, dstWidth_, y0, y1, u, v);
    }
}

}  // namespace ulvano
