#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// What a JPEG file's header says about its picture.
struct JpegHeader {
    int width = 0;
    int height = 0;
    // The chroma subsampling as libjpeg-turbo names it (TJSAMP_420 is 2).
    int subsampling = -1;
};

// Reads JPEG files (from the wire or our own encoder) into BGRA pictures with libjpeg-turbo.
// The input is untrusted: sizes are checked against the caps before any pixel memory is
// allocated, and corrupt or truncated data yields no picture. One instance is used by one
// thread at a time.
class JpegDecompressor {
public:
    // Largest side and largest pixel count accepted.
    static constexpr int maxSide = 16384;
    static constexpr std::int64_t maxPixels = std::int64_t{8192} * 8192;

    JpegDecompressor();
    ~JpegDecompressor();
    JpegDecompressor(const JpegDecompressor&) = delete;
    JpegDecompressor& operator=(const JpegDecompressor&) = delete;

    // The header's facts; no value when the data is not a JPEG file.
    std::optional<JpegHeader> header(std::span<const std::uint8_t> jpeg);
    // The whole picture as BGRA (alpha 255); an empty frame when the data is not a readable
    // JPEG file or its picture exceeds the caps.
    VideoFrame decompress(std::span<const std::uint8_t> jpeg, std::uint64_t timestampNs = 0);

private:
    void* handle_ = nullptr;
};

}  // namespace ulvano
