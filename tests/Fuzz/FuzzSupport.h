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

// A folder for the target's files, on a memory file system where there is one.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = (base / "ulvano-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

inline std::filesystem::path writeScratchFile(const std::string& name, std::span<const std::uint8_t> bytes) {
    const auto path = scratchFolder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace ulvano::fuzz
