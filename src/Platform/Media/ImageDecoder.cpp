/*
 * Turns a picture file into one BGRA frame by one of two routes, chosen from the file's first
 * bytes. What libheif recognises is decoded by it through the file already open; the rest goes to
 * MediaInput, whose first picture is then turned by applyOrientation. The libheif route needs no
 * such turn, because the library delivers the picture upright. Errors caught from the helpers are
 * rewrapped in this class's domain, with code 2 for lack of memory and code 1 otherwise.
 */
#include "Platform/Media/ImageDecoder.h"

#include <libheif/heif.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "Platform/Base/Error.h"
#include "Platform/Media/MediaInput.h"
#include "Platform/Media/RegularFile.h"

namespace ulvano {
namespace {

Error notAnImage(const std::string& reason) { return Error("ImageDecoder", 1, reason); }

// Gathers up to 32 bytes, looping because a read may return fewer than asked, then rewinds so that
// the decoder starts at the first byte. Fewer than 12 bytes are too few to tell and count as not
// HEIF.
bool isHeif(RegularFile& file) {
    std::array<std::uint8_t, 32> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        const std::ptrdiff_t count = file.read(std::span(head).subspan(got));
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    if (file.seek(0, SEEK_SET) != 0 || got < 12) return false;
    const heif_filetype_result kind = heif_check_filetype(head.data(), static_cast<int>(got));
    // A recognised but unsupported brand also takes the libheif route, where it fails as
    // unreadable instead of being tried with FFmpeg.
    return kind == heif_filetype_yes_supported || kind == heif_filetype_yes_unsupported;
}

// libheif reads the checked file through its descriptor rather than opening the name again.
const heif_reader& heifReader() {
    static const heif_reader reader{
        1,
        [](void* file) -> std::int64_t { return static_cast<RegularFile*>(file)->seek(0, SEEK_CUR); },
        [](void* data, std::size_t size, void* file) -> int {
            auto* bytes = static_cast<std::uint8_t*>(data);
            // libheif wants the full `size` or a failure, so short reads are joined, and meeting
            // the end of the file early is a failure.
            while (size > 0) {
                const std::ptrdiff_t count = static_cast<RegularFile*>(file)->read({bytes, size});
                if (count <= 0) return -1;
                bytes += count;
                size -= static_cast<std::size_t>(count);
            }
            return 0;
        },
        [](std::int64_t position, void* file) -> int {
            return static_cast<RegularFile*>(file)->seek(position, SEEK_SET) == position ? 0 : -1;
        },
        [](std::int64_t target, void* file) -> heif_reader_grow_status {
            // Nothing is waited for: in a file of 1000 bytes a target of 1000 is reached, and 1001
            // lies beyond the end.
            return target <= static_cast<RegularFile*>(file)->size() ? heif_reader_grow_status_size_reached
                                                                       : heif_reader_grow_status_size_beyond_eof;
        },
    };
    return reader;
}

// Carries a VideoFrame failure over into this class's errors: code 2 stays lack of memory, and
// other codes become code 1 with their message kept.
VideoFrame allocateOrThrow(int width, int height) {
    try {
        return VideoFrame::allocate(width, height);
    } catch (const Error& error) {
        if (error.code == 2) throw Error("ImageDecoder", 2, "Out of memory");
        throw notAnImage(error.message);
    }
}

// The context reads through a plain pointer to `file`, so the file must outlive it. The owners
// below are released in reverse order: image, handle, context.
VideoFrame decodeHeif(RegularFile& file, const std::filesystem::path& path) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(), heif_context_free);
    if (!context) throw Error("ImageDecoder", 2, "Out of memory");
    heif_context_set_maximum_image_size_limit(context.get(), MediaLimits::maxSide);
    if (heif_context_read_from_reader(context.get(), &heifReader(), &file, nullptr).code != heif_error_Ok)
        throw notAnImage("Cannot read " + path.filename().string());
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        throw notAnImage("No picture in " + path.filename().string());
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(rawHandle, heif_image_handle_release);
    // The handle's size is the upright one (rotation and mirroring included), known before decoding.
    if (!MediaLimits::allows(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())))
        throw notAnImage("Picture size out of range");
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        throw notAnImage("Cannot decode " + path.filename().string());
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The decoded image is measured afresh, not assumed to match its handle. A stride under four
    // bytes per pixel would let the copy below run past a row; a longer one is mere padding.
    if (!pixels || !MediaLimits::allows(width, height) || stride < width * 4) throw notAnImage("Cannot decode picture");
    VideoFrame frame = allocateOrThrow(width, height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* dst = frame.mutableData() + static_cast<std::ptrdiff_t>(y) * frame.stride();
        for (int x = 0; x < width; ++x) {
            // Swaps red and blue and keeps green and alpha: RGBA (10, 20, 30, 255) is stored as
            // (30, 20, 10, 255).
            dst[4 * x + 0] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x + 0];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    }
    return frame;
}

}  // namespace

VideoFrame ImageDecoder::decodeFile(const std::filesystem::path& path, MediaInput::StopFlag stop) {
    std::optional<RegularFile> file;
    try {
        file.emplace(path);
    } catch (const Error& error) {
        throw notAnImage(error.message);
    }
    if (isHeif(*file)) return decodeHeif(*file, path);
    // Closed here because MediaInput opens the path for itself.
    file.reset();
    try {
        MediaInput input(path, std::move(stop));
        std::optional<DecodedPicture> picture = input.next();
        if (!picture) throw notAnImage("Cannot decode " + path.filename().string());
        return applyOrientation(picture->frame, picture->orientation);
    } catch (const Error& error) {
        // Errors raised in this block by notAnImage or allocateOrThrow already have the right
        // domain and code; those of MediaInput are converted below.
        if (error.domain == "ImageDecoder") throw;
        if (error.code == 2) throw Error("ImageDecoder", 2, error.message);
        throw notAnImage(error.message);
    }
}

// Walks the output and looks up the source pixel for each place, so no output pixel is left unset.
// An orientation outside 2 to 8, or an empty picture, comes back as it was.
VideoFrame ImageDecoder::applyOrientation(const VideoFrame& picture, int orientation) {
    if (orientation < 2 || orientation > 8 || !picture) return picture;
    const int w = picture.width(), h = picture.height();
    // From 5 on the sides change places: a 4x3 picture becomes 3x4, and the source column has to
    // follow `dy`.
    const bool swaps = orientation >= 5;
    VideoFrame out = allocateOrThrow(swaps ? h : w, swaps ? w : h);
    out.setTimestampNs(picture.timestampNs());
    for (int dy = 0; dy < out.height(); ++dy) {
        std::uint32_t* dst = reinterpret_cast<std::uint32_t*>(out.mutableData() + static_cast<std::ptrdiff_t>(dy) * out.stride());
        for (int dx = 0; dx < out.width(); ++dx) {
            // For orientation 6 and a 4x3 source, output (0, 0) takes source (0, 2), the bottom
            // left corner, and output (2, 0) takes source (0, 0).
            int sx = dx, sy = dy;
            switch (orientation) {
                case 2: sx = w - 1 - dx; break;                     // mirrored left to right
                case 3: sx = w - 1 - dx; sy = h - 1 - dy; break;    // upside down
                case 4: sy = h - 1 - dy; break;                     // mirrored top to bottom
                case 5: sx = dy; sy = dx; break;                    // transposed
                case 6: sx = dy; sy = h - 1 - dx; break;            // turned a quarter clockwise
                case 7: sx = w - 1 - dy; sy = h - 1 - dx; break;    // transversed
                case 8: sx = w - 1 - dy; sy = dx; break;            // turned a quarter anticlockwise
            }
            std::uint32_t pixel;
            std::memcpy(&pixel, picture.data() + static_cast<std::ptrdiff_t>(sy) * picture.stride() + 4 * sx, 4);
            dst[dx] = pixel;
        }
    }
    return out;
}

}  // namespace ulvano
