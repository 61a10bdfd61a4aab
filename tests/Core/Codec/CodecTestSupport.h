#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/Codec/Models/EncodedFrame.h"
#include "Platform/Video/AnnexB.h"
#include "Platform/Video/VideoFrame.h"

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

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/ulvano-codec-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeStream(const std::filesystem::path& file, const std::vector<EncodedFrame>& frames) {
    std::ofstream out(file, std::ios::binary);
    for (const auto& frame : frames)
        out.write(reinterpret_cast<const char*>(frame.data()->data()), static_cast<std::streamsize>(frame.data()->size()));
}

// Runs a program with an argument vector (no shell) and returns what it printed.
inline std::string runProgram(std::vector<std::string> args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(pipeFds[0]);
    return output;
}

}  // namespace ulvano::testing
