/*
 * Decodes frames one at a time through a session kept between calls. The session is matched to the
 * frame or rebuilt under sessionLock_, and the decode itself runs with only decoderLock_ held. A
 * picture counts only if its session is still current afterwards.
 */
#include "Core/Codec/VideoToolbox/VTH264H265Decoder.h"

#include "Platform/Base/Error.h"
#include "Platform/Video/VideoDecoder.h"
#include "Shared/CommonTypes/VideoCodecFormat.h"

namespace ulvano {

VTH264H265Decoder::~VTH264H265Decoder() { destroySession(); }

void VTH264H265Decoder::destroySession() {
    std::lock_guard lock(sessionLock_);
    session_ = Session{};
}

VideoFrame VTH264H265Decoder::decodeToCGImage(const EncodedFrame& encodedFrame) {
    std::lock_guard decoding(decoderLock_);
    const auto bytes = view(encodedFrame.data());
    // Four bytes hold no more than a start code, so there is nothing to decode.
    if (bytes.size() <= 4) return {};
    VideoCodec codec;
    const auto format = videoCodecFormatFromWireType(encodedFrame.codecType());
    if (format == VideoCodecFormat::h264) codec = VideoCodec::h264;
    else if (format == VideoCodecFormat::h265) codec = VideoCodec::hevc;
    else return {};

    std::shared_ptr<VideoDecoder> decoder;
    {
        std::lock_guard lock(sessionLock_);
        // A session built for another codec or size would keep failing: start afresh.
        if (!session_.decoder || session_.codec != codec || session_.width != encodedFrame.width() ||
            session_.height != encodedFrame.height()) {
            try {
                session_ = Session{std::make_shared<VideoDecoder>(codec), codec, encodedFrame.width(),
                                   encodedFrame.height()};
            } catch (const Error&) {
                session_ = Session{};
                return {};
            }
        }
        // This shared reference keeps the decoder alive if destroySession() clears the session
        // during the decode.
        decoder = session_.decoder;
    }
    VideoFrame picture = decoder->decode(bytes, encodedFrame.captureTimestampNs());
    std::lock_guard lock(sessionLock_);
    // decoderLock_ keeps other decodes out, so a mismatch means destroySession() ran meanwhile.
    if (session_.decoder != decoder) return {};
    return picture;
}

}  // namespace ulvano
