#pragma once

#include <memory>

#include "Platform/Video/VideoFrame.h"

namespace ulvano {

class ColorConverter;

// Gives pictures whose output size differs from their pixels (an unscaled capture) as new BGRA
// pictures of the output size, for the consumers that need the pixels themselves (previews,
// JPEG). Keeps one libswscale context for the sizes of the last picture; one thread at a time.
class PictureScaler {
public:
    // `threads` slice threads per picture; 0 picks by size.
    explicit PictureScaler(int threads = 0);
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    // `picture` itself when it needs no scaling; otherwise a new picture of its output size
    // (same timestamp), or an empty frame when the scaling fails.
    VideoFrame toOutputSize(const VideoFrame& picture);

private:
    int threads_;
    std::unique_ptr<ColorConverter> converter_;
};

}  // namespace ulvano
