#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ulvano {

class SliceWorkers;

// Writes baseline JPEG files (4:2:0 chroma) straight from packed 32-bit BGRX rows with
// libjpeg-turbo. One instance is used by one thread at a time; it keeps its handles and its
// output buffers from one picture to the next.
//
// With more than one thread, a picture is cut into horizontal strips of whole 16-row blocks,
// each compressed on its own thread, and the strips are joined into one file as restart
// intervals (a DRI marker and an RSTn marker between strips): any baseline decoder reads it,
// and it decodes to exactly the pixels of the one-thread file. libjpeg-turbo compresses on
// one thread, which alone takes longer than a frame time for a large picture.
class JpegCompressor {
public:
    explicit JpegCompressor(int threads = 1);
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;

    // Compresses the top-left width x height pixels of `bgrx` (rows `stride` bytes apart; the
    // fourth byte of each pixel is ignored) at `quality`, clamped to 1...100. No value for a size
    // outside 1...16384 per side, a stride too small for the width, or a compression failure.
    std::optional<std::vector<std::uint8_t>> compress(const std::uint8_t* bgrx, int width, int height, int stride,
                                                      int quality);

private:
    struct Strip;

    std::optional<std::vector<std::uint8_t>> compressInStrips(const std::uint8_t* bgrx, int width, int height,
                                                              int stride, int quality, int stripRows);

    std::vector<std::unique_ptr<Strip>> strips_;  // the first one also does whole pictures
    std::unique_ptr<SliceWorkers> workers_;
};

}  // namespace ulvano
