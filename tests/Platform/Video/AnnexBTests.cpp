/*
 * Checks that an H.264 or HEVC byte stream is cut at its start codes and that the resulting units
 * are classified by their header byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Video/AnnexB.h"

namespace ulvano {
namespace {

// Copies each unit into its own vector so that whole results can be compared with ==.
std::vector<std::vector<std::uint8_t>> unitsOf(const std::vector<std::uint8_t>& stream) {
    std::vector<std::vector<std::uint8_t>> out;
    for (auto unit : annexb::split(stream)) out.emplace_back(unit.begin(), unit.end());
    return out;
}

TEST(AnnexB, SplitsThreeAndFourByteStartCodesAndDropsTrailingZeros) {
    // The 0xAA before the first start code is dropped, as are the zeros that end a unit. The 0, 0,
    // 3, 1 inside the last unit is no start code and stays.
    const std::vector<std::uint8_t> stream = {0xAA, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0,
                                              0, 0, 1, 0x65, 4, 0, 0, 3, 1, 0};
    const std::vector<std::vector<std::uint8_t>> expected = {
        {0x67, 1, 2}, {0x68, 3}, {0x65, 4, 0, 0, 3, 1}};
    EXPECT_EQ(unitsOf(stream), expected);
}

TEST(AnnexB, EmptyAndStartCodeOnlyStreamsHaveNoUnits) {
    EXPECT_TRUE(unitsOf({}).empty());
    EXPECT_TRUE(unitsOf({0, 0, 1}).empty());
    EXPECT_TRUE(unitsOf({0, 0, 0, 1, 0, 0, 0, 1}).empty());
    EXPECT_TRUE(unitsOf({1, 2, 3}).empty());
}

TEST(AnnexB, UnitTypesOfBothCodecs) {
    const std::uint8_t sps264[] = {0x67};
    const std::uint8_t idr264[] = {0x65};
    // HEVC keeps the type in the six bits above the lowest: 0x40 >> 1 is 32 and 0x26 >> 1 is 19.
    // H.264 uses the low five: 0x67 gives 7, 0x65 gives 5.
    const std::uint8_t vps265[] = {0x40, 0x01};
    const std::uint8_t idr265[] = {0x26, 0x01};
    EXPECT_TRUE(annexb::isParameterSet(VideoCodec::h264, annexb::unitType(VideoCodec::h264, sps264)));
    EXPECT_TRUE(annexb::isKeyUnit(VideoCodec::h264, annexb::unitType(VideoCodec::h264, idr264)));
    EXPECT_EQ(annexb::unitType(VideoCodec::hevc, vps265), 32);
    EXPECT_TRUE(annexb::isKeyUnit(VideoCodec::hevc, annexb::unitType(VideoCodec::hevc, idr265)));
    EXPECT_EQ(annexb::unitType(VideoCodec::hevc, {}), -1);
}

}  // namespace
}  // namespace ulvano
