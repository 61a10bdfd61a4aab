/*
 * Makes still images at run time, decodes them and checks the resulting frames' size and pixels,
 * or the Error that a refused file raises. Refusals go through codeOf, which turns the thrown
 * Error into a number; the orientation tests go through pixelAt, which compares whole 32-bit
 * pixels at the places where known corners must land.
 */
#include "Platform/Media/ImageDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "Platform/Base/Error.h"
#include "Platform/Media/MediaFixtures.h"

namespace ulvano {
namespace {

using testing::MediaFixtures;

// Gives 0 when the decode succeeds, so a test that expects 1 also fails on an accepted file.
// Exceptions other than Error pass through to the calling test.
int codeOf(const std::filesystem::path& path) {
    try {
        ImageDecoder::decodeFile(path);
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "ImageDecoder");
        return error.code;
    }
    return 0;
}

// Rows are stride() bytes apart, which may be more than 4 * width; memcpy reads the pixel without
// any demand on alignment.
std::uint32_t pixelAt(const VideoFrame& frame, int x, int y) {
    std::uint32_t value;
    std::memcpy(&value, frame.data() + static_cast<std::ptrdiff_t>(y) * frame.stride() + 4 * x, 4);
    return value;
}

TEST(ImageDecoderTests, DecodesEveryStillFormatToBgraAtItsOwnSize) {
    MediaFixtures fixtures;
    for (const char* name : {"a.png", "a.jpg", "a.webp", "a.bmp", "a.tiff", "a.gif"}) {
        SCOPED_TRACE(name);
        VideoFrame frame = ImageDecoder::decodeFile(fixtures.image(name, 32, 48));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame.width(), 32);
        EXPECT_EQ(frame.height(), 48);
        EXPECT_GE(frame.stride(), 32 * 4);
    }
}

TEST(ImageDecoderTests, DecodesHeicThroughLibheifAndRefusesABrokenOne) {
    MediaFixtures fixtures;
    const auto heic = fixtures.heic("a.heic", 32, 48);
    if (heic.empty()) GTEST_SKIP() << "heif-enc (libheif-examples) is not installed";
    VideoFrame frame = ImageDecoder::decodeFile(heic);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame.width(), 32);
    EXPECT_EQ(frame.height(), 48);

    const auto size = std::filesystem::file_size(heic);
    std::filesystem::resize_file(heic, size / 2);
    EXPECT_EQ(codeOf(heic), 1);
}

TEST(ImageDecoderTests, RefusesWhatIsNoReadableImage) {
    MediaFixtures fixtures;
    EXPECT_EQ(codeOf(fixtures.text("notes.txt")), 1);
    EXPECT_EQ(codeOf(fixtures.text("fake.png")), 1);
    EXPECT_EQ(codeOf(fixtures.dir() / "missing.png"), 1);
    EXPECT_EQ(codeOf(fixtures.dir()), 1);
}

TEST(ImageDecoderTests, RefusesDeclaredSizesBeyondTheLimitsBeforeDecoding) {
    MediaFixtures fixtures;
    struct Case { std::uint32_t width, height; };
    // 20000x100 and 100x16385 have one long side but few pixels; 12000x9000 has shorter sides than
    // those but declares 108 million pixels.
    for (Case c : {Case{30000, 30000}, Case{20000, 100}, Case{100, 16385}, Case{12000, 9000}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(codeOf(fixtures.pngDeclaring("big.png", c.width, c.height)), 1);
    }
}

TEST(ImageDecoderTests, AppliesTheExifOrientationOfAJpeg) {
    MediaFixtures fixtures;
    const auto plain = fixtures.image("plain.jpg", 32, 48);
    std::ifstream in(plain, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4u);
    // An APP1 segment with a little-endian TIFF header and one IFD entry: Orientation (0x0112) = 6.
    const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0x00, 8, 0, 0, 0,
                                  1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    // Offset 2 is just behind the two-byte start-of-image marker. The segment's length field, 0x22
    // = 34, counts itself but not the marker 0xFF 0xE1, hence 36 bytes in the array; the two must
    // change together.
    bytes.insert(2, reinterpret_cast<const char*>(exif), sizeof exif);
    const auto turned = fixtures.dir() / "turned.jpg";
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before it is decoded.
    std::ofstream(turned, std::ios::binary) << bytes;

    VideoFrame upright = ImageDecoder::decodeFile(plain);
    VideoFrame frame = ImageDecoder::decodeFile(turned);
    ASSERT_EQ(frame.width(), 48);
    ASSERT_EQ(frame.height(), 32);
    // Turned a quarter clockwise: the stored bottom-left corner is now the top-left one.
    EXPECT_EQ(pixelAt(frame, 0, 0), pixelAt(upright, 0, 47));
    EXPECT_EQ(pixelAt(frame, 47, 0), pixelAt(upright, 0, 0));
}

TEST(ImageDecoderTests, OrientationTable) {
    // A 3x2 picture whose every pixel is distinct; where its top-left pixel lands.
    VideoFrame source = VideoFrame::allocate(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const std::uint32_t value = static_cast<std::uint32_t>(y * 3 + x + 1);
            std::memcpy(source.mutableData() + y * source.stride() + 4 * x, &value, 4);
        }
    struct Case { int orientation, width, height, x, y; };
    // Orientations 5 to 8 swap width and height. For 6, a quarter turn clockwise, the pixel at (0,
    // 0) lands at x = 2 - 1 = 1, y = 0. Each pair of size and corner occurs once, so no two
    // orientations can pass for each other.
    for (Case c : {Case{1, 3, 2, 0, 0}, Case{2, 3, 2, 2, 0}, Case{3, 3, 2, 2, 1}, Case{4, 3, 2, 0, 1},
                   Case{5, 2, 3, 0, 0}, Case{6, 2, 3, 1, 0}, Case{7, 2, 3, 1, 2}, Case{8, 2, 3, 0, 2}}) {
        SCOPED_TRACE(c.orientation);
        VideoFrame out = ImageDecoder::applyOrientation(source, c.orientation);
        ASSERT_EQ(out.width(), c.width);
        ASSERT_EQ(out.height(), c.height);
        EXPECT_EQ(pixelAt(out, c.x, c.y), 1u);
    }
}

}  // namespace
}  // namespace ulvano
