#include "Features/StreamControl/ViewModels/MediaThumbnailer.h"

#include <malloc.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>
#include <optional>

#include "Features/StreamControl/ViewModels/MediaImport.h"
#include "Platform/Base/Error.h"
#include "Platform/Media/ImageDecoder.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/Video/ColorConverter.h"

namespace ulvano {
namespace {

// How many pictures a video may decode before the thumbnail moment; a file whose timestamps
// never reach it still yields its last decoded picture.
constexpr int maximumPicturesToDecode = 120;

VideoFrame videoThumbnail(const std::filesystem::path& path) {
    MediaInput input(path);
    std::optional<DecodedPicture> chosen;
    for (int i = 0; i < maximumPicturesToDecode; ++i) {
        auto picture = input.next();
        if (!picture) break;
        const bool reached = picture->time >= MediaThumbnailer::videoPictureTime;
        // Keep only a scaled copy: the decoder's own picture goes back to it at once.
        picture->frame = MediaThumbnailer::scaledDown(picture->frame);
        chosen = std::move(picture);
        if (reached) break;
    }
    if (!chosen) return {};
    return ImageDecoder::applyOrientation(chosen->frame, chosen->orientation);
}

}  // namespace

MediaThumbnailer::MediaThumbnailer() = default;

MediaThumbnailer::~MediaThumbnailer() {
    alive_->store(false);
    queue_.stop();
}

void MediaThumbnailer::request(std::filesystem::path path, bool isVideo, Done done) {
    jobs_->fetch_add(1);
    queue_.post([alive = alive_, jobs = jobs_, path = std::move(path), isVideo, done = std::move(done)] {
        if (alive->load()) {
            VideoFrame thumbnail = make(path, isVideo);
            if (alive->load()) done(std::move(thumbnail));
        }
        // Each photo is decoded whole (8 MB for 1920 x 1080) and let go, while the small
        // pictures kept stay between those blocks in this thread's heap: the allocator keeps
        // the freed pages, some 0.75 MB per picture of a 600-item library. Once a burst is
        // done they go back to the system.
        if (jobs->fetch_sub(1) == 1) malloc_trim(0);
    });
}

std::pair<int, int> MediaThumbnailer::thumbnailSize(int width, int height) {
    if (width < 1 || height < 1) return {width, height};
    const double w = width, h = height;
    double scale = std::min(1.0, std::max(coverSide / w, coverSide / h));
    scale = std::min(scale, maximumSide / std::max(w, h));
    return {std::max(1, static_cast<int>(std::lround(w * scale))), std::max(1, static_cast<int>(std::lround(h * scale)))};
}

VideoFrame MediaThumbnailer::scaledDown(const VideoFrame& picture) {
    if (!picture) return picture;
    const auto [width, height] = thumbnailSize(picture.width(), picture.height());
    if (width == picture.width() && height == picture.height()) return picture;
    ColorConverter scaler(picture.width(), picture.height(), AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA, 1);
    VideoFrame out = VideoFrame::allocate(width, height, picture.timestampNs());
    scaler.convert(picture.avFrame(), const_cast<AVFrame*>(out.avFrame()));
    return out;
}

VideoFrame MediaThumbnailer::make(const std::filesystem::path& path, bool isVideo) {
    // Checked again here: the file may have been swapped for a pipe since it was imported.
    if (!MediaImport::isRegularFile(path)) return {};
    try {
        if (isVideo) return videoThumbnail(path);
        return scaledDown(ImageDecoder::decodeFile(path));
    } catch (const std::exception&) {
        // Unreadable, too large or out of memory: the card shows its symbol instead.
        return {};
    }
}

}  // namespace ulvano
