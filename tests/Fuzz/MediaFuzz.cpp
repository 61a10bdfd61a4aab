// Picture files: JPEG through libjpeg-turbo (header, then the whole picture), and any image
// or video file through the media layer's FFmpeg readers (headers and the first pictures).
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzSupport.h"
#include "Platform/Base/Error.h"
#include "Platform/Jpeg/JpegDecompressor.h"
#include "Platform/Media/ImageDecoder.h"
#include "Platform/Media/MediaInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ulvano::fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ulvano;
    const std::span<const std::uint8_t> bytes(data, size);

    static JpegDecompressor jpeg;
    if (const auto header = jpeg.header(bytes)) {
        const VideoFrame picture = jpeg.decompress(bytes);
        if (picture && (picture.width() != header->width || picture.height() != header->height))
            __builtin_trap();
    }

    const auto file = fuzz::writeScratchFile("picture", bytes);
    try {
        ImageDecoder::decodeFile(file);
    } catch (const Error&) {
    }
    try {
        MediaInput input(file);
        input.duration();
        for (int i = 0; i < 3; ++i)
            if (!input.next()) break;
    } catch (const Error&) {
    }
    return 0;
}
