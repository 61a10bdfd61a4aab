/*
 * Creates and shares BGRA pictures held in libavutil frames. allocate makes a new buffer and wrap
 * references an existing one; both hand the AVFrame to a shared pointer, so the pixels are
 * released with the last VideoFrame that uses them. Errors carry code 1 for a bad size or format
 * and 2 for a failed allocation.
 */
#include "Platform/Video/VideoFrame.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <string>

#include "Platform/Base/Error.h"

namespace ulvano {
namespace {

constexpr int kMaxSide = 16384;

// A null frame is accepted, so callers test the result afterwards.
std::shared_ptr<AVFrame> own(AVFrame* frame) {
    return std::shared_ptr<AVFrame>(frame, [](AVFrame* f) { av_frame_free(&f); });
}

}  // namespace

VideoFrame VideoFrame::allocate(int width, int height, std::uint64_t timestampNs) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        throw Error("VideoFrame", 1,
                    "Picture size " + std::to_string(width) + "x" + std::to_string(height) + " is out of range");
    auto frame = own(av_frame_alloc());
    if (!frame) throw Error("VideoFrame", 2, "Out of memory");
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 64) < 0) throw Error("VideoFrame", 2, "Out of memory");
    return VideoFrame(std::move(frame), timestampNs);
}

// The caller keeps its own reference to the source and must still free it.
VideoFrame VideoFrame::wrap(const AVFrame* source, std::uint64_t timestampNs) {
    if (!source || source->format != AV_PIX_FMT_BGRA)
        throw Error("VideoFrame", 1, "Only BGRA pictures can be wrapped");
    auto frame = own(av_frame_alloc());
    if (!frame || av_frame_ref(frame.get(), source) < 0) throw Error("VideoFrame", 2, "Out of memory");
    return VideoFrame(std::move(frame), timestampNs);
}

// On an empty frame the sizes read 0 and the pixel pointers null.
int VideoFrame::width() const { return frame_ ? frame_->width : 0; }
int VideoFrame::height() const { return frame_ ? frame_->height : 0; }
int VideoFrame::stride() const { return frame_ ? frame_->linesize[0] : 0; }
const std::uint8_t* VideoFrame::data() const { return frame_ ? frame_->data[0] : nullptr; }
std::uint8_t* VideoFrame::mutableData() { return frame_ ? frame_->data[0] : nullptr; }

}  // namespace ulvano
