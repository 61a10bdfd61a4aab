/*
 * Decodes JPEG bytes into a newly allocated BGRA frame through one libjpeg-turbo handle, created
 * with the object, used by both methods and destroyed with it. decompress() calls header() first,
 * so the size limits are checked before picture memory is allocated, and its failure paths return
 * an empty frame.
 */
#include "Platform/Jpeg/JpegDecompressor.h"

#include <turbojpeg.h>

#include <climits>

#include "Platform/Base/Error.h"

namespace ulvano {

JpegDecompressor::JpegDecompressor() : handle_(tjInitDecompress()) {}

JpegDecompressor::~JpegDecompressor() {
    if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

std::optional<JpegHeader> JpegDecompressor::header(std::span<const std::uint8_t> jpeg) {
    if (!handle_ || jpeg.empty() || jpeg.size() > ULONG_MAX) return std::nullopt;
    int width = 0, height = 0, subsampling = -1, colorspace = -1;
    if (tjDecompressHeader3(static_cast<tjhandle>(handle_), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                            &width, &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    return JpegHeader{width, height, subsampling};
}

VideoFrame JpegDecompressor::decompress(std::span<const std::uint8_t> jpeg, std::uint64_t timestampNs) {
    const auto facts = header(jpeg);
    // header() also rejects a handle that could not be created, so handle_ is non-null from here
    // on.
    if (!facts) return {};
    if (facts->width < 1 || facts->height < 1 || facts->width > maxSide || facts->height > maxSide) return {};
    // Widened before multiplying, so the product is computed in 64 bits and not in int.
    if (std::int64_t{facts->width} * facts->height > maxPixels) return {};

    VideoFrame frame;
    try {
        frame = VideoFrame::allocate(facts->width, facts->height, timestampNs);
    } catch (const Error&) {
        return {};
    }
    // Stop at the first warning too: a truncated or damaged file would otherwise come back as a
    // partly grey picture.
    if (tjDecompress2(static_cast<tjhandle>(handle_), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                      frame.mutableData(), facts->width, frame.stride(), facts->height, TJPF_BGRA,
                      TJFLAG_STOPONWARNING) != 0)
        return {};
    return frame;
}

}  // namespace ulvano
