#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Base/Error.h"
#include "Platform/Process/Process.h"
#include "Support/TempFolder.h"

namespace ulvano::testing {

// Small media files made at run time by the ffmpeg program in a temporary folder.
class MediaFixtures {
public:
    MediaFixtures() = default;
    MediaFixtures(const MediaFixtures&) = delete;
    MediaFixtures& operator=(const MediaFixtures&) = delete;

    const std::filesystem::path& dir() const { return dir_; }

    // A 2 s 64x64 H.264 clip with one key frame, whose pictures all differ.
    std::filesystem::path clip(int fps) {
        const auto path = dir_ / ("clip" + std::to_string(fps) + ".mp4");
        if (!std::filesystem::exists(path))
            ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=" + std::to_string(fps) + ":duration=2", "-c:v",
                    "libx264", "-g", "1000", "-pix_fmt", "yuv420p", path.string()});
        return path;
    }
    // A still picture of width x height in the given file (the extension picks the format).
    std::filesystem::path image(const std::string& name, int width = 32, int height = 48) {
        const auto path = dir_ / name;
        ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height),
                "-frames:v", "1", path.string()});
        return path;
    }
    // A HEIC still, made from a PNG by libheif's own encoder (Debian's ffmpeg writes no HEIC);
    // empty when the tool is missing.
    std::filesystem::path heic(const std::string& name, int width = 32, int height = 48) {
        const auto png = image(name + ".png", width, height);
        const auto path = dir_ / name;
        try {
            const auto result = Process::run("/usr/bin/heif-enc", {"-q", "60", png.string(), "-o", path.string()},
                                             {std::chrono::seconds(120)});
            if (result.ending != Process::Ending::exited || result.status != 0) return {};
        } catch (const Error&) {
            return {};
        }
        return path;
    }
    std::filesystem::path text(const std::string& name) {
        const auto path = dir_ / name;
        std::ofstream(path) << "These are notes, not a picture.\n";
        return path;
    }
    // The first half of a clip, cut off in the middle.
    std::filesystem::path truncatedClip() {
        const auto whole = clip(30);
        const auto path = dir_ / "truncated.mp4";
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        return path;
    }
    // A real PNG whose header is changed to declare width x height.
    std::filesystem::path pngDeclaring(const std::string& name, std::uint32_t width, std::uint32_t height) {
        const auto path = image(name, 16, 16);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        const unsigned char size[8] = {static_cast<unsigned char>(width >> 24), static_cast<unsigned char>(width >> 16),
                                       static_cast<unsigned char>(width >> 8),  static_cast<unsigned char>(width),
                                       static_cast<unsigned char>(height >> 24), static_cast<unsigned char>(height >> 16),
                                       static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height)};
        file.seekp(16);  // the IHDR chunk's width and height
        file.write(reinterpret_cast<const char*>(size), 8);
        return path;
    }

    // Replaces the file at `path` by a FIFO nobody writes to: opening it for reading waits for
    // a writer, for good.
    static void swapForFifo(const std::filesystem::path& path) {
        std::filesystem::remove(path);
        if (::mkfifo(path.c_str(), 0600) != 0) throw Error::posix(errno);
    }

    // Runs Debian's ffmpeg with an argument vector (no shell), quietly; true when it succeeded.
    static bool ffmpeg(std::vector<std::string> args) {
        std::vector<std::string> full = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        full.insert(full.end(), args.begin(), args.end());
        try {
            const auto result = Process::run("/usr/bin/ffmpeg", full, {std::chrono::seconds(120)});
            return result.ending == Process::Ending::exited && result.status == 0;
        } catch (const Error&) {
            return false;
        }
    }

private:
    TempFolder folder_{"ulvano-media"};
    std::filesystem::path dir_ = folder_.path();
};

// When it goes, lets a reader that still waits in open(2) on the FIFO go on (it then reads the
// end of the file), so that code which blocks there fails its test instead of hanging it.
class FifoReaderRelease {
public:
    explicit FifoReaderRelease(std::filesystem::path fifo) : fifo_(std::move(fifo)) {}
    ~FifoReaderRelease() {
        // Opening for writing without waiting succeeds only while some reader waits.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            ::usleep(5000);
        }
    }
    FifoReaderRelease(const FifoReaderRelease&) = delete;
    FifoReaderRelease& operator=(const FifoReaderRelease&) = delete;

private:
    std::filesystem::path fifo_;
};

}  // namespace ulvano::testing
