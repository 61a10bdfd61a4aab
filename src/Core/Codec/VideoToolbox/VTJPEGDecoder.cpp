/*
 * Decoding runs down one chain, from the stamped variant through the pixel-buffer one to a fresh
 * decompressor, and only the stamped variant attaches a time to a picture that is not empty.
 */
#include "Core/Codec/VideoToolbox/VTJPEGDecoder.h"

#include "Platform/Jpeg/JpegDecompressor.h"

namespace ulvano {

VideoFrame VTJPEGDecoder::decodeToCGImage(const EncodedFrame& frame) const {
    // A handle per call keeps the decoder free of shared state.
    JpegDecompressor decompressor;
    return decompressor.decompress(view(frame.data()));
}

VideoFrame VTJPEGDecoder::decodeToPixelBuffer(const EncodedFrame& frame) { return decodeToCGImage(frame); }

VideoFrame VTJPEGDecoder::decode(const EncodedFrame& frame) {
    VideoFrame picture = decodeToPixelBuffer(frame);
    if (!picture) return {};
    const MediaTime pts = frame.pts();
    if (pts.isValid() && pts.value >= 0) {
        // The product is held in 128 bits because it can outgrow 64 before the division.
        const auto ns = static_cast<unsigned __int128>(pts.value) * MediaTime::nanosecondTimescale /
                        static_cast<unsigned>(pts.timescale);
        picture.setTimestampNs(static_cast<std::uint64_t>(ns));
    }
    return picture;
}

}  // namespace ulvano
