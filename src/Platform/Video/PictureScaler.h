#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Video/VideoFrame.h"

struct AVBufferPool;

namespace ulvano {

class ColorConverter;

// Gives pictures whose output size differs from their pixels (an unscaled capture) as new BGRA
// pictures of the output size, for the consumers that need the pixels themselves (previews,
// JPEG). Keeps one libswscale context for the sizes of the last picture; one thread at a time.
class PictureScaler {
public:
    // How a picture is made smaller.
    enum class Shrinking {
        // libswscale's fast bilinear, the same path that enlarges.
        bilinear,
        // Each output pixel the mean of the source pixels it covers, on this thread: about five
        // times faster than libswscale on packed BGRA and free of aliasing at large factors
        // (a 1920 × 1080 picture shown at 680 × 383). Pictures that grow still go through
        // libswscale.
        box,
    };

    // `threads` slice threads per picture; 0 picks by size.
    explicit PictureScaler(int threads = 0, Shrinking shrinking = Shrinking::bilinear);
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // `picture` itself when it needs no scaling; otherwise a picture of its output size (same
    // timestamp) in a buffer reused once no picture holds it any more, or an empty frame when
    // the scaling fails.
    VideoFrame toOutputSize(const VideoFrame& picture);

private:
    struct PoolRelease {
        void operator()(AVBufferPool* pool) const;
    };
    // A picture of the output size over a buffer of the pool.
    VideoFrame outputPicture(int width, int height, std::uint64_t timestampNs);

    void shrinkByBoxes(const VideoFrame& picture, VideoFrame& out);

    int threads_;
    Shrinking shrinking_;
    // One row of column sums of the box-shrinking pass, kept between pictures.
    std::vector<std::uint16_t> rowSums_;
    // The first source column of each output column, and the source width after the last.
    std::vector<int> columnStarts_;
    std::unique_ptr<ColorConverter> converter_;
    // Buffers for the output pictures; the pool itself goes once the last one is back.
    std::unique_ptr<AVBufferPool, PoolRelease> pool_;
    std::size_t poolBufferSize_ = 0;
};

}  // namespace ulvano
