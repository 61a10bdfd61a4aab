#pragma once

// What every fuzz target shares: quiet logging and a scratch folder of its own.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "Platform/Log/Log.h"

namespace ulvano::fuzz {

// Malformed input is the point here: its log lines would only flood the journal.
inline void silenceLog() { Log::setThreshold(Log::Level::off); }

// A folder for the target's files, on a memory file system where there is one; removed when
// the fuzzer exits.
inline const std::filesystem::path& scratchFolder() {
    struct Folder {
        Folder() {
            const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
            std::string pattern = (base / "ulvano-fuzz-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) std::abort();
            path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    };
    static const Folder folder;
    return folder.path;
}

inline std::filesystem::path writeScratchFile(const std::string& name, std::span<const std::uint8_t> bytes) {
    const auto path = scratchFolder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace ulvano::fuzz
