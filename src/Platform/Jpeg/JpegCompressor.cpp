#include "Platform/Jpeg/JpegCompressor.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "Platform/Dispatch/SliceWorkers.h"

namespace ulvano {

namespace {

constexpr int kBlockRows = 16;  // the height of a 4:2:0 block row (MCU row)
// Below this many block rows per strip, the joining costs more than the threads gain.
constexpr int kMinimumStripBlockRows = 4;

// Where a baseline file from libjpeg-turbo keeps what the join needs.
struct Layout {
    std::size_t frameHeightAt = 0;  // the SOF0 segment's height field
    std::size_t scanHeaderAt = 0;   // the SOS marker
    std::size_t scanDataAt = 0;     // the first byte of entropy-coded data
    std::size_t scanDataEnd = 0;    // the EOI marker
};

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The segments up to the scan, checked against the bytes' own lengths; nothing when the file
// is not laid out as expected (the join is then not attempted).
std::optional<Layout> layoutOf(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[size - 2] != 0xFF || data[size - 1] != 0xD9)
        return std::nullopt;
    Layout layout;
    std::size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = data[at + 1];
        const std::size_t length = be16(data + at + 2);
        if (length < 2 || at + 2 + length > size) return std::nullopt;
        if (marker == 0xC0) {
            if (length < 8) return std::nullopt;
            layout.frameHeightAt = at + 5;
        } else if (marker == 0xDD || (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                      marker != 0xCC)) {
            return std::nullopt;  // restart intervals already, or not baseline
        } else if (marker == 0xDA) {
            if (layout.frameHeightAt == 0) return std::nullopt;
            layout.scanHeaderAt = at;
            layout.scanDataAt = at + 2 + length;
            layout.scanDataEnd = size - 2;
            return layout.scanDataAt <= layout.scanDataEnd ? std::optional(layout) : std::nullopt;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

struct JpegCompressor::Strip {
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = nullptr;
    unsigned long capacity = 0;
    unsigned long size = 0;
    bool ok = false;
    Layout layout;  // of the last strip written, once checked

    ~Strip() {
        if (buffer) tjFree(buffer);
        if (handle) tjDestroy(handle);
    }

    // Compresses into the kept buffer; `size` holds the file's length when it returns true.
    bool compress(const std::uint8_t* bgrx, int width, int height, int stride, int quality) {
        if (!handle) return false;
        // The worst-case size is reserved up front so libjpeg-turbo never reallocates during the
        // compression; the buffer stays for the next picture of the same size or smaller.
        const unsigned long needed = tjBufSize(width, height, TJSAMP_420);
        if (needed == static_cast<unsigned long>(-1) || needed > static_cast<unsigned long>(INT_MAX)) return false;
        if (needed > capacity) {
            if (buffer) tjFree(buffer);
            buffer = tjAlloc(static_cast<int>(needed));
            capacity = buffer ? needed : 0;
            if (!buffer) return false;
        }
        unsigned char* out = buffer;
        size = capacity;
        return tjCompress2(handle, bgrx, width, stride, height, TJPF_BGRX, &out, &size, TJSAMP_420, quality,
                           TJFLAG_NOREALLOC) == 0;
    }
};

JpegCompressor::JpegCompressor(int threads) {
    const int count = std::max(1, threads);
    for (int i = 0; i < count; ++i) strips_.push_back(std::make_unique<Strip>());
    if (count > 1) workers_ = std::make_unique<SliceWorkers>("com.ulvano.jpeg", count);
}

JpegCompressor::~JpegCompressor() = default;

std::optional<std::vector<std::uint8_t>> JpegCompressor::compress(const std::uint8_t* bgrx, int width, int height,
                                                                  int stride, int quality) {
    if (!bgrx) return std::nullopt;
    if (width < 1 || height < 1 || width > 16384 || height > 16384) return std::nullopt;
    if (stride < width * 4) return std::nullopt;
    quality = std::clamp(quality, 1, 100);

    if (strips_.size() > 1) {
        const int blockRows = (height + kBlockRows - 1) / kBlockRows;
        const int blocksPerRow = (width + kBlockRows - 1) / kBlockRows;
        int stripBlockRows = (blockRows + static_cast<int>(strips_.size()) - 1) / static_cast<int>(strips_.size());
        // The restart interval counts blocks in a 16-bit field.
        stripBlockRows = std::min(stripBlockRows, 0xFFFF / blocksPerRow);
        if (stripBlockRows >= kMinimumStripBlockRows && stripBlockRows < blockRows)
            if (auto joined = compressInStrips(bgrx, width, height, stride, quality, stripBlockRows * kBlockRows))
                return joined;
    }
    Strip& whole = *strips_.front();
    if (!whole.compress(bgrx, width, height, stride, quality)) return std::nullopt;
    return std::vector<std::uint8_t>(whole.buffer, whole.buffer + whole.size);
}

std::optional<std::vector<std::uint8_t>> JpegCompressor::compressInStrips(const std::uint8_t* bgrx, int width,
                                                                          int height, int stride, int quality,
                                                                          int stripRows) {
    const int count = (height + stripRows - 1) / stripRows;
    if (count > static_cast<int>(strips_.size())) return std::nullopt;
    workers_->run(count, [&](int i) {
        const int top = i * stripRows;
        Strip& strip = *strips_[static_cast<std::size_t>(i)];
        strip.ok = strip.compress(bgrx + static_cast<std::ptrdiff_t>(top) * stride, width,
                                  std::min(stripRows, height - top), stride, quality);
    });

    const Strip& first = *strips_.front();
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) {
        Strip& strip = *strips_[static_cast<std::size_t>(i)];
        if (!strip.ok) return std::nullopt;
        auto layout = layoutOf(strip.buffer, strip.size);
        if (!layout) return std::nullopt;
        // Every strip must have been written with the same tables: the headers before the
        // frame height and between it and the scan data match the first strip's.
        if (i > 0) {
            const Layout& l0 = first.layout;
            if (layout->scanDataAt != l0.scanDataAt || layout->frameHeightAt != l0.frameHeightAt ||
                std::memcmp(strip.buffer, first.buffer, l0.frameHeightAt) != 0 ||
                std::memcmp(strip.buffer + l0.frameHeightAt + 2, first.buffer + l0.frameHeightAt + 2,
                            l0.scanDataAt - l0.frameHeightAt - 2) != 0)
                return std::nullopt;
        }
        total += layout->scanDataEnd - layout->scanDataAt + 2;
        strip.layout = *layout;
    }

    const Layout& head = first.layout;
    const unsigned interval = static_cast<unsigned>((width + kBlockRows - 1) / kBlockRows * (stripRows / kBlockRows));
    std::vector<std::uint8_t> out;
    out.reserve(head.scanDataAt + 6 + total + 2);
    out.insert(out.end(), first.buffer, first.buffer + head.scanHeaderAt);
    out[head.frameHeightAt] = static_cast<std::uint8_t>(height >> 8);
    out[head.frameHeightAt + 1] = static_cast<std::uint8_t>(height & 0xFF);
    const std::uint8_t restartInterval[] = {0xFF, 0xDD, 0x00, 0x04, static_cast<std::uint8_t>(interval >> 8),
                                            static_cast<std::uint8_t>(interval & 0xFF)};
    out.insert(out.end(), std::begin(restartInterval), std::end(restartInterval));
    out.insert(out.end(), first.buffer + head.scanHeaderAt, first.buffer + head.scanDataAt);
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out.push_back(0xFF);
            out.push_back(static_cast<std::uint8_t>(0xD0 + ((i - 1) & 7)));
        }
        const Strip& strip = *strips_[static_cast<std::size_t>(i)];
        out.insert(out.end(), strip.buffer + strip.layout.scanDataAt, strip.buffer + strip.layout.scanDataEnd);
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace ulvano
