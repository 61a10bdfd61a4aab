#pragma once

#include <filesystem>

#include "Platform/Media/MediaInput.h"
#include "Platform/Video/VideoFrame.h"

namespace ulvano {

// Decodes a still image file (PNG, JPEG, WebP, BMP, TIFF, GIF's first picture through FFmpeg;
// HEIC and HEIF through libheif) into one upright BGRA picture: the EXIF orientation is applied.
class ImageDecoder {
public:
    // Throws Error("ImageDecoder", 1, reason) when the file is not a regular file, not a readable
    // image or its picture is outside MediaLimits (or the read was given up: raising `stop`, or
    // MediaInput's time limit), Error("ImageDecoder", 2, ...) when it cannot be held in memory.
    static VideoFrame decodeFile(const std::filesystem::path& path, MediaInput::StopFlag stop = nullptr);

    // The picture turned upright for an EXIF orientation (1...8); 1 returns it unchanged.
    static VideoFrame applyOrientation(const VideoFrame& picture, int orientation);
};

}  // namespace ulvano
