#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/Codec/Models/EncodedFrame.h"
#include "Platform/Base/Error.h"
#include "Platform/Process/Process.h"
#include "Platform/Video/AnnexB.h"
#include "Platform/Video/VideoFrame.h"
#include "Support/TempFolder.h"

extern char** environ;

namespace ulvano::testing {

// A picture that moves from one index to the next: a diagonal gradient and a bright square
// crossing the picture.
inline VideoFrame movingPicture(int width, int height, int index, std::uint64_t timestampNs = 0) {
    VideoFrame frame = VideoFrame::allocate(width, height, timestampNs);
    const int square = std::max(4, std::min(width, height) / 4);
    const int sx = (index * 7) % std::max(1, width - square);
    const int sy = (index * 3) % std::max(1, height - square);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = frame.mutableData() + static_cast<std::ptrdiff_t>(y) * frame.stride();
        for (int x = 0; x < width; ++x) {
            const bool inSquare = x >= sx && x < sx + square && y >= sy && y < sy + square;
            row[4 * x + 0] = static_cast<std::uint8_t>(inSquare ? 240 : (x + index * 2) & 0xff);
            row[4 * x + 1] = static_cast<std::uint8_t>(inSquare ? 240 : (y + x / 2) & 0xff);
            row[4 * x + 2] = static_cast<std::uint8_t>(inSquare ? 40 : (x + y + index) & 0xff);
            row[4 * x + 3] = 255;
        }
    }
    return frame;
}

inline std::vector<int> unitTypes(VideoCodec codec, const EncodedFrame& frame) {
    std::vector<int> types;
    for (auto unit : annexb::split(view(frame.data()))) types.push_back(annexb::unitType(codec, unit));
    return types;
}

// True when every 00 00 01 in the data is the tail of a 00 00 00 01 and the data starts with one.
inline bool everyUnitHasFourByteStartCode(const EncodedFrame& frame) {
    auto bytes = view(frame.data());
    if (bytes.size() < 5 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 1) return false;
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (i == 0 || bytes[i - 1] != 0)) return false;
    return true;
}

// A temporary folder of the test's own.
class TempDir : public testing::TempFolder {
public:
    TempDir() : TempFolder("ulvano-codec") {}
};

inline void writeStream(const std::filesystem::path& file, const std::vector<EncodedFrame>& frames) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& frame : frames)
        out.write(reinterpret_cast<const char*>(frame.data()->data()), static_cast<std::streamsize>(frame.data()->size()));
}

// Runs a Debian tool from /usr/bin with an argument vector (no shell) and returns what it printed.
inline std::string runProgram(const std::string& tool, const std::vector<std::string>& arguments) {
    try {
        const auto result = Process::run("/usr/bin/" + tool, arguments, {std::chrono::seconds(120)});
        return std::string(result.output.begin(), result.output.end());
    } catch (const Error&) {
        return {};
    }
}

}  // namespace ulvano::testing
