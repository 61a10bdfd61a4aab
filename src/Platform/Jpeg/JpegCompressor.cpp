#include "Platform/Jpeg/JpegCompressor.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>

namespace ulvano {

JpegCompressor::JpegCompressor() : handle_(tjInitCompress()) {}

JpegCompressor::~JpegCompressor() {
    if (buffer_) tjFree(buffer_);
    if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

std::optional<std::vector<std::uint8_t>> JpegCompressor::compress(const std::uint8_t* bgrx, int width, int height,
                                                                  int stride, int quality) {
    if (!handle_ || !bgrx) return std::nullopt;
    if (width < 1 || height < 1 || width > 16384 || height > 16384) return std::nullopt;
    if (stride < width * 4) return std::nullopt;
    quality = std::clamp(quality, 1, 100);

    // The worst-case size is reserved up front so libjpeg-turbo never reallocates during the
    // compression; the buffer stays for the next picture of the same size or smaller.
    const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
    if (needed == static_cast<unsigned long>(-1) || needed > static_cast<unsigned long>(INT_MAX)) return std::nullopt;
    if (needed > bufferSize_) {
        if (buffer_) tjFree(buffer_);
        buffer_ = tjAlloc(static_cast<int>(needed));
        bufferSize_ = buffer_ ? needed : 0;
        if (!buffer_) return std::nullopt;
    }
    unsigned char* out = buffer_;
    unsigned long size = bufferSize_;
    if (tjCompress2(static_cast<tjhandle>(handle_), bgrx, width, stride, height, TJPF_BGRX, &out, &size, TJSAMP_420,
                    quality, TJFLAG_NOREALLOC) != 0)
        return std::nullopt;
    return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace ulvano
