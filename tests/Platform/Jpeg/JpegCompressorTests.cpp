/*
 * Checks JPEG compression by decoding its output again and looking at header fields, pixels and
 * marker bytes. Generated BGRX pictures go through JpegCompressor, and JpegDecompressor reads the
 * result back. The pictures have padded rows, so code that took the stride for width x 4 would
 * shear the image. The last test damages a good stream in several ways and expects the
 * decompressor to refuse it and stay usable.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/Jpeg/JpegCompressor.h"
#include "Platform/Jpeg/JpegDecompressor.h"

namespace ulvano {
namespace {

// Left half red, right half blue, in BGRX with a padded stride.
struct Picture {
    // The stride is in bytes and includes the padding, so row y starts at y * stride.
    int width, height, stride;
    std::vector<std::uint8_t> bytes;
};

// For width 64 the stride is 64 * 4 + 32 = 288 bytes, and columns 0 to 31 are red.
Picture twoColours(int width, int height) {
    Picture p{width, height, width * 4 + 32, {}};
    p.bytes.assign(static_cast<std::size_t>(p.stride) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = p.bytes.data() + y * p.stride + 4 * x;
            const bool left = x < width / 2;
            px[0] = left ? 0 : 255;
            px[1] = 0;
            px[2] = left ? 255 : 0;
            px[3] = 7;  // ignored
        }
    return p;
}

// Position of the first SOF0 marker's height field.
std::size_t sofSizeOffset(const std::vector<std::uint8_t>& jpeg) {
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 5;
    return 0;
}

TEST(JpegCompressor, RoundTripKeepsSizeColoursAndUses420) {
    const Picture p = twoColours(64, 48);
    JpegCompressor compressor;
    auto jpeg = compressor.compress(p.bytes.data(), p.width, p.height, p.stride, 90);
    ASSERT_TRUE(jpeg);
    JpegDecompressor decompressor;
    auto header = decompressor.header(*jpeg);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 64);
    EXPECT_EQ(header->height, 48);
    EXPECT_EQ(header->subsampling, 2);  // 4:2:0

    VideoFrame frame = decompressor.decompress(*jpeg, 42);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame.width(), 64);
    EXPECT_EQ(frame.height(), 48);
    EXPECT_EQ(frame.timestampNs(), 42u);
    // Samples row 24 at columns 8 and 56, well away from the colour edge at column 32, where
    // halved chroma and lossy coding could mix the two. The limits are loose for the same reason.
    const std::uint8_t* left = frame.data() + 24 * frame.stride() + 4 * 8;
    const std::uint8_t* right = frame.data() + 24 * frame.stride() + 4 * 56;
    EXPECT_GT(left[2], 200);
    EXPECT_LT(left[0], 50);
    EXPECT_GT(right[0], 200);
    EXPECT_LT(right[2], 50);
    // The source had 7 in this byte, so 255 shows that the decoder fills it in itself.
    EXPECT_EQ(left[3], 255);
}

TEST(JpegCompressor, CompressesTheTopLeftPartOnly) {
    // The picture is one pixel larger each way than the part compressed. The stride stays that of
    // the full picture, 65 * 4 + 32 = 292 bytes, so rows are still found correctly.
    const Picture p = twoColours(65, 33);
    JpegCompressor compressor;
    auto jpeg = compressor.compress(p.bytes.data(), 64, 32, p.stride, 80);
    ASSERT_TRUE(jpeg);
    auto header = JpegDecompressor().header(*jpeg);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 64);
    EXPECT_EQ(header->height, 32);
}

TEST(JpegCompressor, QualityChangesSizeAndIsClamped) {
    const Picture p = twoColours(128, 128);
    JpegCompressor compressor;
    auto low = compressor.compress(p.bytes.data(), p.width, p.height, p.stride, 1);
    auto high = compressor.compress(p.bytes.data(), p.width, p.height, p.stride, 100);
    // Out-of-range qualities must act as the nearest end: -5 gives the same bytes as 1, and 400
    // the same as 100. Comparing whole streams also relies on equal input giving equal output.
    auto below = compressor.compress(p.bytes.data(), p.width, p.height, p.stride, -5);
    auto above = compressor.compress(p.bytes.data(), p.width, p.height, p.stride, 400);
    ASSERT_TRUE(low && high && below && above);
    EXPECT_LT(low->size(), high->size());
    EXPECT_EQ(*below, *low);
    EXPECT_EQ(*above, *high);
}

TEST(JpegCompressor, RefusesImpossibleInput) {
    const Picture p = twoColours(16, 16);
    JpegCompressor compressor;
    // The stride of 64 is valid for 16 pixels, which leaves the null pointer as the only reason to
    // refuse.
    EXPECT_FALSE(compressor.compress(nullptr, 16, 16, 64, 80));
    EXPECT_FALSE(compressor.compress(p.bytes.data(), 0, 16, p.stride, 80));
    EXPECT_FALSE(compressor.compress(p.bytes.data(), 16, -1, p.stride, 80));
    EXPECT_FALSE(compressor.compress(p.bytes.data(), 16, 16, 60, 80));  // stride below 4 x width
}

// Busy content (noise over gradients), so every block carries data, with a padded stride.
Picture busy(int width, int height) {
    Picture p{width, height, width * 4 + 12, {}};
    p.bytes.assign(static_cast<std::size_t>(p.stride) * height, 0);
    std::uint32_t seed = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            std::uint8_t* px = p.bytes.data() + y * p.stride + 4 * x;
            px[0] = static_cast<std::uint8_t>(x + (seed >> 28));
            px[1] = static_cast<std::uint8_t>(y * 3 + (seed >> 26));
            px[2] = static_cast<std::uint8_t>((x ^ y) + (seed >> 24));
        }
    return p;
}

// FF DD is the marker that defines a restart interval. It cannot turn up by chance in the coded
// picture data, where an FF byte is followed by 00 or a restart marker.
bool hasRestartInterval(const std::vector<std::uint8_t>& jpeg) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDD) return true;
    return false;
}

// Restart markers reset the decoder's prediction, which is what lets separately coded strips be
// joined into one scan. The joined stream must decode to exactly the pixels of the single-threaded
// one, so a seam between strips would show as a differing row.
TEST(JpegCompressor, StripsOnThreadsDecodeToTheOneThreadPicture) {
    struct Case {
        int width, height, threads;
        bool striped;
    };
    // With 4:2:0 a block row is 16 pixels high: 480 lines make 30 whole rows, 487 make 31 with the
    // last one partial, and 48 make only 3 for four threads.
    const Case cases[] = {
        {640, 480, 4, true},    // strips of whole block rows
        {637, 487, 3, true},    // partial blocks at the right and in the last strip
        {1920, 1080, 8, true},  // as the stream sends it
        {64, 48, 4, false},     // too few block rows to be worth strips
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " on " << c.threads);
        const Picture p = busy(c.width, c.height);
        JpegCompressor single;
        JpegCompressor threaded(c.threads);
        for (int round = 0; round < 2; ++round) {  // the kept buffers serve the next picture
            auto plain = single.compress(p.bytes.data(), p.width, p.height, p.stride, 80);
            auto joined = threaded.compress(p.bytes.data(), p.width, p.height, p.stride, 80);
            ASSERT_TRUE(plain && joined);
            EXPECT_EQ(hasRestartInterval(*joined), c.striped);
            JpegDecompressor decompressor;
            auto header = decompressor.header(*joined);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->width, c.width);
            EXPECT_EQ(header->height, c.height);
            VideoFrame a = decompressor.decompress(*plain);
            VideoFrame b = decompressor.decompress(*joined);
            ASSERT_TRUE(a && b);
            // Rows are compared one by one over 4 * width bytes, because the two frames may have
            // different strides and their padding carries no picture.
            for (int y = 0; y < c.height; ++y)
                ASSERT_EQ(std::memcmp(a.data() + y * a.stride(), b.data() + y * b.stride(), 4 * c.width), 0)
                    << "row " << y;
        }
    }
}

TEST(JpegDecompressor, GarbageTruncatedAndOversizedGiveNoPicture) {
    JpegDecompressor decompressor;
    std::vector<std::uint8_t> garbage(4096);
    // A fixed seed makes the garbage repeatable from run to run.
    std::srand(7);
    for (auto& b : garbage) b = static_cast<std::uint8_t>(std::rand());
    EXPECT_FALSE(decompressor.header(garbage));
    EXPECT_FALSE(decompressor.decompress(garbage));
    EXPECT_FALSE(decompressor.decompress({}));

    const Picture p = twoColours(256, 256);
    auto jpeg = JpegCompressor().compress(p.bytes.data(), p.width, p.height, p.stride, 80);
    ASSERT_TRUE(jpeg);
    std::vector<std::uint8_t> truncated(jpeg->begin(), jpeg->begin() + static_cast<std::ptrdiff_t>(jpeg->size() / 2));
    EXPECT_FALSE(decompressor.decompress(truncated));

    // A header that claims 60000 x 60000 pixels is refused before any pixel memory is taken.
    std::vector<std::uint8_t> huge = *jpeg;
    const std::size_t at = sofSizeOffset(huge);
    ASSERT_NE(at, 0u);
    // 0xEA60 is 234 * 256 + 96 = 60000, stored high byte first. Height is written first, then
    // width.
    huge[at] = 0xEA;
    huge[at + 1] = 0x60;
    huge[at + 2] = 0xEA;
    huge[at + 3] = 0x60;
    auto header = decompressor.header(huge);
    // Reading the header succeeds, since it is well formed; only decoding has to refuse. At four
    // bytes a pixel the picture would need 14.4 GB.
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 60000);
    EXPECT_FALSE(decompressor.decompress(huge));

    // The decompressor still works after all that.
    EXPECT_TRUE(decompressor.decompress(*jpeg));
}

}  // namespace
}  // namespace ulvano
