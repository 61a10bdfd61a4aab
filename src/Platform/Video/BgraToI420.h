#pragma once

#include <cstdint>
#include <memory>

namespace ulvano {

class SliceWorkers;

// BGRA pictures (full-range RGB, the fourth byte ignored) to 8-bit 4:2:0 YUV with BT.709
// limited-range coefficients, at the same size or at exactly half the size each way (a 2x2
// box filter), in one pass over the source and sliced over threads.
//
// The road from a grabbed screen to the encoder spends most of its conversion time here, and
// these two cases cover it: a screen sent at its own size, and a high-density screen sent at
// half its size. Other sizes take the general scaler (ColorConverter). Each chroma sample is
// the mean of the pixels it covers, as the general scaler computes it; results agree with it
// within rounding.
class BgraToI420 final {
public:
    struct Planes {
        std::uint8_t* y;
        int yStride;
        std::uint8_t* u;
        int uStride;
        std::uint8_t* v;
        int vStride;
    };

    // True for an even, non-empty output size equal to the source size or half of it.
    static bool handles(int srcWidth, int srcHeight, int dstWidth, int dstHeight);

    // `threads` counts the calling thread; the others are the converter's own. Throws
    // std::invalid_argument for sizes handles() refuses.
    BgraToI420(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int threads);
    ~BgraToI420();
    BgraToI420(const BgraToI420&) = delete;
    BgraToI420& operator=(const BgraToI420&) = delete;

    // Reads srcWidth x srcHeight pixels of `bgra` (rows `stride` bytes apart) and writes the
    // output size into `out`.
    void convert(const std::uint8_t* bgra, int stride, const Planes& out);

private:
    // Output rows [2 * firstPair, 2 * endPair).
    void convertRowPairs(const std::uint8_t* bgra, int stride, const Planes& out, int firstPair, int endPair) const;

    const int dstWidth_;
    const int dstHeight_;
    const int factor_;  // source pixels per output pixel, each way: 1 or 2
    std::unique_ptr<SliceWorkers> workers_;
};

}  // namespace ulvano
