/*
 * Cuts an Annex-B stream into NAL units, classifies them by type for H.264 or HEVC, and writes
 * units back behind start codes. The units are views into the input, so its bytes must stay in
 * place while they are in use.
 */
#include "Platform/Video/AnnexB.h"

namespace ulvano::annexb {

std::vector<std::span<const std::uint8_t>> split(std::span<const std::uint8_t> stream) {
    std::vector<std::span<const std::uint8_t>> units;
    const std::size_t size = stream.size();
    std::size_t unitStart = 0;
    bool inUnit = false;
    std::size_t i = 0;
    auto close = [&](std::size_t end) {
        // A unit never ends in a zero byte; zeros here belong to the next start code.
        while (end > unitStart && stream[end - 1] == 0) --end;
        if (end > unitStart) units.push_back(stream.subspan(unitStart, end - unitStart));
    };
    // 00 00 00 01 67 42 00 00 01 68 gives the units 67 42 and 68: the first match begins at the
    // second zero, and the end of the stream closes the last unit.
    while (i + 2 < size) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (inUnit) close(i);
            i += 3;
            unitStart = i;
            inUnit = true;
        } else {
            ++i;
        }
    }
    if (inUnit) close(size);
    return units;
}

int unitType(VideoCodec codec, std::span<const std::uint8_t> unit) {
    // No predicate below accepts -1.
    if (unit.empty()) return -1;
    // H.264 byte 0x67 gives 7; HEVC byte 0x40 gives 32.
    return codec == VideoCodec::h264 ? (unit[0] & 0x1f) : ((unit[0] >> 1) & 0x3f);
}

bool isParameterSet(VideoCodec codec, int type) {
    return codec == VideoCodec::h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

bool isKeyUnit(VideoCodec codec, int type) {
    return codec == VideoCodec::h264 ? type == 5 : (type >= 16 && type <= 21);
}

bool isDelimiter(VideoCodec codec, int type) { return codec == VideoCodec::h264 ? type == 9 : type == 35; }

void appendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
    static constexpr std::uint8_t startCode[4] = {0, 0, 0, 1};
    out.insert(out.end(), startCode, startCode + 4);
    out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace ulvano::annexb
