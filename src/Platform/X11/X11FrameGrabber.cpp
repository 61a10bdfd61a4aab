#include "Platform/X11/X11FrameGrabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include "Platform/X11/XcbReply.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Base/Error.h"

namespace ulvano {
namespace {

using xcb::FreeDeleter;
using xcb::Reply;
using xcb::ErrorSlot;

bool extensionPresent(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c, extension);
    return reply && reply->present;
}

// One System V shared-memory segment attached to the X server. It is marked for removal at
// once, so it disappears with the last of its users even if the process dies.
struct ShmSegment {
    std::shared_ptr<X11Connection> connection;
    std::uint8_t* address = nullptr;
    size_t size = 0;
    std::uint32_t seg = 0;
    // Lent out as a frame's pixels; returns when the last copy of that frame goes.
    std::atomic<bool> lent{false};

    static std::shared_ptr<ShmSegment> create(std::shared_ptr<X11Connection> connection, size_t size) {
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return nullptr;
        void* address = shmat(id, nullptr, 0);
        shmctl(id, IPC_RMID, nullptr);
        if (address == reinterpret_cast<void*>(-1)) return nullptr;
        auto segment = std::make_shared<ShmSegment>();
        segment->connection = std::move(connection);
        segment->address = static_cast<std::uint8_t*>(address);
        segment->size = size;
        xcb_connection_t* c = segment->connection->raw();
        segment->seg = xcb_generate_id(c);
        xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, segment->seg, id, 0));
        if (error) {
            std::free(error);
            segment->seg = 0;
            return nullptr;
        }
        return segment;
    }

    ~ShmSegment() {
        if (seg) {
            xcb_shm_detach(connection->raw(), seg);
            xcb_flush(connection->raw());
        }
        if (address) shmdt(address);
    }
};

void releaseLentSegment(void* opaque, std::uint8_t*) {
    auto* holder = static_cast<std::shared_ptr<ShmSegment>*>(opaque);
    (*holder)->lent.store(false);
    delete holder;
}

// A BGRA AVFrame over a pool segment; the segment is lent until the frame's last reference goes.
AVFrame* wrapSegment(const std::shared_ptr<ShmSegment>& segment, int width, int height, int stride) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return nullptr;
    auto* holder = new std::shared_ptr<ShmSegment>(segment);
    segment->lent.store(true);
    frame->buf[0] = av_buffer_create(segment->address, static_cast<size_t>(stride) * static_cast<size_t>(height),
                                     releaseLentSegment, holder, 0);
    if (!frame->buf[0]) {
        segment->lent.store(false);
        delete holder;
        av_frame_free(&frame);
        return nullptr;
    }
    frame->data[0] = segment->address;
    frame->linesize[0] = stride;
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_BGRA;
    return frame;
}

// Depth-24 pixels leave the fourth byte undefined; the frames are BGRA, so it becomes opaque.
void makeOpaque(std::uint8_t* pixels, int width, int height, int stride) {
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<size_t>(y) * static_cast<size_t>(stride));
        for (int x = 0; x < width; ++x) row[x] |= 0xFF000000u;
    }
}

}  // namespace

namespace {

// Whether the source of a grab could be found.
enum class Located { ok, notNow, gone };

// Where one grab reads: a drawable, the area inside it, and where that area's top-left corner
// lies on the root window (the cursor is placed from it). Frees the window pixmap it named.
struct Target {
    explicit Target(xcb_connection_t* connection) : c(connection) {}
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() {
        if (pixmap) xcb_free_pixmap(c, pixmap);
    }

    xcb_connection_t* c;
    xcb_drawable_t drawable = 0;
    xcb_pixmap_t pixmap = 0;
    int x = 0, y = 0, width = 0, height = 0;
    int originX = 0, originY = 0;
};

// The grabbed pixels: in a pool segment (MIT-SHM) or in the reply of a plain GetImage.
struct Pixels {
    std::shared_ptr<ShmSegment> segment;
    Reply<xcb_get_image_reply_t> plainReply;
    std::uint8_t* data = nullptr;
    std::uint8_t depth = 0;
    int stride = 0;
};

}  // namespace

struct X11FrameGrabber::State {
    std::shared_ptr<X11Connection> connection;
    CaptureSpec spec;
    bool hasShm = false;
    bool hasComposite = false;
    bool hasXfixes = false;
    std::vector<std::shared_ptr<ShmSegment>> pool;
    SwsContext* scaler = nullptr;
    std::array<int, 4> scalerSize{};
    std::optional<std::uint32_t> redirected;

    ~State() {
        unredirect();
        sws_freeContext(scaler);
    }

    void redirect() {
        if (!spec.window || !hasComposite || redirected == spec.window) return;
        unredirect();
        // Automatic redirection keeps the window on screen as before and gives it a pixmap of
        // its own, which still holds its content when other windows cover it. A BadAccess (some
        // other client redirects it by hand) leaves the window readable from the screen.
        xcb_connection_t* c = connection->raw();
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_composite_redirect_window_checked(c, *spec.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
        if (error) {
            std::free(error);
            return;
        }
        redirected = spec.window;
    }

    void unredirect() {
        if (!redirected) return;
        xcb_connection_t* c = connection->raw();
        std::free(xcb_request_check(
            c, xcb_composite_unredirect_window_checked(c, *redirected, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
        redirected.reset();
    }

    std::shared_ptr<ShmSegment> freeSegment(size_t needed) {
        const size_t depth = static_cast<size_t>(std::max(1, spec.poolDepth));
        for (auto& segment : pool) {
            if (segment->lent.load()) continue;
            if (segment->size < needed) segment = ShmSegment::create(connection, needed);
            if (!segment) break;
            return segment;
        }
        pool.erase(std::remove(pool.begin(), pool.end(), nullptr), pool.end());
        if (pool.size() >= depth) return nullptr;  // every buffer is in flight
        auto segment = ShmSegment::create(connection, needed);
        if (segment) pool.push_back(segment);
        return segment;
    }

    // The pool built before the first grab, on the thread that makes the grabber: attaching a
    // segment costs a round trip, and its pages fault in on first touch; done on the first
    // grabs, both would delay the first pictures of a stream.
    void preparePool() {
        if (!hasShm || spec.area.width < 1 || spec.area.height < 1) return;
        const size_t needed = static_cast<size_t>(spec.area.width) * 4 * static_cast<size_t>(spec.area.height);
        const size_t depth = static_cast<size_t>(std::max(1, spec.poolDepth));
        while (pool.size() < depth) {
            auto segment = ShmSegment::create(connection, needed);
            if (!segment) return;
            std::memset(segment->address, 0, segment->size);
            pool.push_back(std::move(segment));
        }
    }

    void blendCursor(std::uint8_t* pixels, int stride, int width, int height, int originX, int originY) {
        if (!spec.showsCursor || !hasXfixes) return;
        xcb_connection_t* c = connection->raw();
        ErrorSlot error;
        Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
            xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), &error));
        if (!cursor) return;
        const std::uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
        const int length = xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get());
        if (static_cast<long>(length) < static_cast<long>(cursor->width) * cursor->height) return;
        const int left = cursor->x - cursor->xhot - originX;
        const int top = cursor->y - cursor->yhot - originY;
        for (int cy = 0; cy < cursor->height; ++cy) {
            const int y = top + cy;
            if (y < 0 || y >= height) continue;
            std::uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
            for (int cx = 0; cx < cursor->width; ++cx) {
                const int x = left + cx;
                if (x < 0 || x >= width) continue;
                // Premultiplied ARGB over the picture.
                const std::uint32_t argb = image[cy * cursor->width + cx];
                const std::uint32_t alpha = argb >> 24;
                if (alpha == 0) continue;
                std::uint8_t* px = row + x * 4;
                const std::uint32_t keep = 255 - alpha;
                px[0] = static_cast<std::uint8_t>((argb & 0xFF) + px[0] * keep / 255);
                px[1] = static_cast<std::uint8_t>(((argb >> 8) & 0xFF) + px[1] * keep / 255);
                px[2] = static_cast<std::uint8_t>(((argb >> 16) & 0xFF) + px[2] * keep / 255);
            }
        }
    }

    // A window: its size and place now, read from its own pixmap while it is redirected.
    Located locateWindow(Target& target) {
        xcb_connection_t* c = connection->raw();
        const xcb_window_t window = *spec.window;
        const auto geometryCookie = xcb_get_geometry(c, window);
        const auto translateCookie = xcb_translate_coordinates(c, window, connection->rootWindow(), 0, 0);
        const auto attributesCookie = xcb_get_window_attributes(c, window);
        ErrorSlot geometryError, translateError, attributesError;
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, &geometryError));
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, translateCookie, &translateError));
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, attributesCookie, &attributesError));
        if (geometryError.code() == XCB_WINDOW || geometryError.code() == XCB_DRAWABLE ||
            attributesError.code() == XCB_WINDOW)
            return Located::gone;
        if (!geometry || !origin || !attributes) return Located::notNow;
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) return Located::notNow;
        target.width = geometry->width;
        target.height = geometry->height;
        target.originX = origin->dst_x;
        target.originY = origin->dst_y;
        if (redirected != spec.window) {
            target.drawable = window;
            target.x = target.y = 0;
            return Located::ok;
        }
        // The pixmap holds the border too; the content starts inside it.
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_generic_error_t* error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap));
        if (error) {
            std::free(error);
            return Located::notNow;
        }
        target.pixmap = pixmap;
        target.drawable = pixmap;
        target.x = target.y = geometry->border_width;
        return Located::ok;
    }

    // An area of the root window, kept on the screen: a monitor may have shrunk since it was
    // chosen.
    Located locateArea(Target& target) {
        xcb_connection_t* c = connection->raw();
        target.drawable = connection->rootWindow();
        target.x = target.originX = spec.area.x;
        target.y = target.originY = spec.area.y;
        target.width = spec.area.width;
        target.height = spec.area.height;
        const xcb_screen_t* screen = nullptr;
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it))
            if (it.data->root == connection->rootWindow()) screen = it.data;
        if (screen) {
            target.x = std::clamp(target.x, 0, static_cast<int>(screen->width_in_pixels) - 1);
            target.y = std::clamp(target.y, 0, static_cast<int>(screen->height_in_pixels) - 1);
            target.width = std::min(target.width, screen->width_in_pixels - target.x);
            target.height = std::min(target.height, screen->height_in_pixels - target.y);
        }
        return Located::ok;
    }

    // Reads the target's pixels into a free pool segment, or with a plain GetImage without
    // MIT-SHM. False when nothing could be read (every segment in flight, a failed request).
    bool read(const Target& target, Pixels& pixels) {
        xcb_connection_t* c = connection->raw();
        pixels.stride = target.width * 4;
        const size_t needed = static_cast<size_t>(pixels.stride) * static_cast<size_t>(target.height);
        const auto x = static_cast<std::int16_t>(target.x);
        const auto y = static_cast<std::int16_t>(target.y);
        const auto width = static_cast<std::uint16_t>(target.width);
        const auto height = static_cast<std::uint16_t>(target.height);
        if (hasShm) {
            pixels.segment = freeSegment(needed);
            if (!pixels.segment) return false;
            ErrorSlot error;
            Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, target.drawable, x, y, width, height, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                  pixels.segment->seg, 0),
                &error));
            if (!reply) return false;
            pixels.depth = reply->depth;
            pixels.data = pixels.segment->address;
            return true;
        }
        ErrorSlot error;
        pixels.plainReply.reset(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, target.drawable, x, y, width, height, ~0u), &error));
        if (!pixels.plainReply) return false;
        if (static_cast<size_t>(xcb_get_image_data_length(pixels.plainReply.get())) < needed) return false;
        pixels.depth = pixels.plainReply->depth;
        pixels.data = xcb_get_image_data(pixels.plainReply.get());
        return true;
    }

    // The frame of the grabbed pixels: the segment itself when no scaling is done here, a copy
    // of a plain reply at the grabbed size, or a scaled picture of the output size.
    GrabOutcome handOut(const Target& target, const Pixels& pixels, std::uint64_t timestampNs) {
        const int width = target.width, height = target.height, stride = pixels.stride;
        const bool sameSize = width == spec.outputWidth && height == spec.outputHeight;
        if (!sameSize && !(spec.defersScaling && pixels.segment)) {
            VideoFrame out = scale(pixels.segment, pixels.data, stride, width, height, timestampNs);
            if (!out) return {};
            return {GrabOutcome::Status::frame, out};
        }
        if (!pixels.segment) {
            VideoFrame out = VideoFrame::allocate(width, height, timestampNs);
            for (int row = 0; row < height; ++row)
                std::memcpy(out.mutableData() + static_cast<size_t>(row) * static_cast<size_t>(out.stride()),
                            pixels.data + static_cast<size_t>(row) * static_cast<size_t>(stride),
                            static_cast<size_t>(stride));
            out.setOutputSize(spec.outputWidth, spec.outputHeight);
            return {GrabOutcome::Status::frame, out};
        }
        // The segment itself becomes the frame's pixels until its last copy goes.
        AVFrame* frame = wrapSegment(pixels.segment, width, height, stride);
        if (!frame) return {};
        VideoFrame out;
        try {
            out = VideoFrame::wrap(frame, timestampNs);
        } catch (const Error&) {
        }
        av_frame_free(&frame);
        if (!out) return {};
        out.setOutputSize(spec.outputWidth, spec.outputHeight);
        return {GrabOutcome::Status::frame, out};
    }

    // Scales the grabbed picture into a new frame of the output size.
    VideoFrame scale(const std::shared_ptr<ShmSegment>& segment, const std::uint8_t* pixels, int stride, int width,
                     int height, std::uint64_t timestampNs) {
        if (!scaler || scalerSize != std::array<int, 4>{width, height, spec.outputWidth, spec.outputHeight}) {
            sws_freeContext(scaler);
            scalerSize = {width, height, spec.outputWidth, spec.outputHeight};
            // Sliced over libswscale's own threads: a 4K screen scaled to 1080p keeps up with 60 Hz.
            scaler = sws_alloc_context();
            if (!scaler) return {};
            av_opt_set_int(scaler, "srcw", width, 0);
            av_opt_set_int(scaler, "srch", height, 0);
            av_opt_set_int(scaler, "src_format", AV_PIX_FMT_BGRA, 0);
            av_opt_set_int(scaler, "dstw", spec.outputWidth, 0);
            av_opt_set_int(scaler, "dsth", spec.outputHeight, 0);
            av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_BGRA, 0);
            av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
            av_opt_set_int(scaler, "threads", 0, 0);
            if (sws_init_context(scaler, nullptr, nullptr) < 0) {
                sws_freeContext(scaler);
                scaler = nullptr;
                return {};
            }
        }
        VideoFrame out = VideoFrame::allocate(spec.outputWidth, spec.outputHeight, timestampNs);
        if (segment) {
            // The frame API slices the work over libswscale's threads; the picture is new and
            // still ours to write.
            AVFrame* source = wrapSegment(segment, width, height, stride);
            if (!source) return {};
            const int result = sws_scale_frame(scaler, const_cast<AVFrame*>(out.avFrame()), source);
            av_frame_free(&source);
            if (result < 0) return {};
            return out;
        }
        const std::uint8_t* srcPlanes[4] = {pixels, nullptr, nullptr, nullptr};
        const int srcStrides[4] = {stride, 0, 0, 0};
        std::uint8_t* dstPlanes[4] = {out.mutableData(), nullptr, nullptr, nullptr};
        const int dstStrides[4] = {out.stride(), 0, 0, 0};
        if (sws_scale(scaler, srcPlanes, srcStrides, 0, height, dstPlanes, dstStrides) <= 0) return {};
        return out;
    }
};

X11FrameGrabber::X11FrameGrabber(std::shared_ptr<X11Connection> connection, const CaptureSpec& spec)
    : state_(std::make_unique<State>()) {
    state_->connection = std::move(connection);
    state_->spec = spec;
    xcb_connection_t* c = state_->connection->raw();
    if (extensionPresent(c, &xcb_shm_id)) {
        ErrorSlot error;
        Reply<xcb_shm_query_version_reply_t> version(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), &error));
        state_->hasShm = version != nullptr;
    }
    if (extensionPresent(c, &xcb_composite_id)) {
        ErrorSlot error;
        Reply<xcb_composite_query_version_reply_t> version(
            xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), &error));
        state_->hasComposite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    if (extensionPresent(c, &xcb_xfixes_id)) {
        ErrorSlot error;
        Reply<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), &error));
        state_->hasXfixes = version && version->major_version >= 1;
    }
    state_->redirect();
    state_->preparePool();
}

X11FrameGrabber::~X11FrameGrabber() = default;

void X11FrameGrabber::reconfigure(const CaptureSpec& spec) {
    state_->spec = spec;
    if (!spec.window) state_->unredirect();
    state_->redirect();
    // Segments in flight stay with their frames; the pool shrinks as they come back.
    const size_t depth = static_cast<size_t>(std::max(1, spec.poolDepth));
    auto& pool = state_->pool;
    for (auto it = pool.begin(); it != pool.end() && pool.size() > depth;)
        it = (*it)->lent.load() ? it + 1 : pool.erase(it);
}

GrabOutcome X11FrameGrabber::grab(std::uint64_t timestampNs) {
    State& s = *state_;
    if (xcb_connection_has_error(s.connection->raw())) return {GrabOutcome::Status::sourceGone, {}};
    if (s.spec.outputWidth < 1 || s.spec.outputHeight < 1) return {};

    Target target(s.connection->raw());
    const Located located = s.spec.window ? s.locateWindow(target) : s.locateArea(target);
    if (located == Located::gone) return {GrabOutcome::Status::sourceGone, {}};
    if (located == Located::notNow || target.width < 1 || target.height < 1) return {};

    Pixels pixels;
    if (!s.read(target, pixels)) return {};
    // Only 32-bit pixels (depths 24 and 32) are BGRA in memory.
    if (pixels.depth != 24 && pixels.depth != 32) return {};
    if (pixels.depth == 24 && !s.spec.defersScaling) makeOpaque(pixels.data, target.width, target.height, pixels.stride);
    s.blendCursor(pixels.data, pixels.stride, target.width, target.height, target.originX, target.originY);
    return s.handOut(target, pixels, timestampNs);
}

}  // namespace ulvano
