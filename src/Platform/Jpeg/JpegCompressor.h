#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ulvano {

// Writes baseline JPEG files (4:2:0 chroma) straight from packed 32-bit BGRX rows with
// libjpeg-turbo. One instance is used by one thread at a time; it keeps its handle and its
// output buffer from one picture to the next.
class JpegCompressor {
public:
    JpegCompressor();
    ~JpegCompressor();
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;

    // Compresses the top-left width x height pixels of `bgrx` (rows `stride` bytes apart; the
    // fourth byte of each pixel is ignored) at `quality`, clamped to 1...100. No value for a size
    // outside 1...16384 per side, a stride too small for the width, or a compression failure.
    std::optional<std::vector<std::uint8_t>> compress(const std::uint8_t* bgrx, int width, int height, int stride,
                                                      int quality);

private:
    void* handle_ = nullptr;
    unsigned char* buffer_ = nullptr;
    unsigned long bufferSize_ = 0;
};

}  // namespace ulvano
