#pragma once

#include <memory>

struct AVFrame;
struct SwsContext;

namespace ulvano {

class BgraToI420;

// One pass from one picture layout to another (BGRA to the encoder's YUV, or a decoder's YUV
// to BGRA), spread over `threads` slice threads. BGRA to 4:2:0 at the same or at half the size
// takes BgraToI420, everything else libswscale. Rebuilt by its owner when sizes or formats
// change.
class ColorConverter {
public:
    // Which pass converts: `fastest` lets BgraToI420 take the cases it handles; `general` keeps
    // to libswscale, to compare the two.
    enum class Route { fastest, general };

    // Formats are AVPixelFormat values. `threads` 0 picks a default.
    ColorConverter(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat,
                   int threads, Route route = Route::fastest);
    ~ColorConverter();
    ColorConverter(const ColorConverter&) = delete;
    ColorConverter& operator=(const ColorConverter&) = delete;

    bool matches(int srcWidth, int srcHeight, int srcFormat, int dstWidth, int dstHeight, int dstFormat) const;

    // Converts the top-left srcWidth x srcHeight of `src` into `dst`, whose buffers must exist.
    // Throws Error("ColorConverter", code, ...) on failure.
    void convert(const AVFrame* src, AVFrame* dst);

private:
    int srcWidth_, srcHeight_, srcFormat_, dstWidth_, dstHeight_, dstFormat_;
    SwsContext* context_ = nullptr;
    std::unique_ptr<BgraToI420> direct_;
};

}  // namespace ulvano
