#pragma once

// A fresh folder under the system's temporary directory, removed with everything in it when
// the object goes. Every test that needs files of its own makes them here.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ulvano::testing {

class TempFolder {
public:
    // `prefix` names the folder ("<prefix>-XXXXXX"), which helps when one is left behind.
    explicit TempFolder(const std::string& prefix = "ulvano-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Writes `content` to `name` (folders on the way are made), optionally executable; returns
    // the file's path.
    std::string write(const std::filesystem::path& name, const std::string& content, bool executable = false) const {
        const auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        if (executable) ::chmod(file.c_str(), 0755);
        return file.string();
    }
    // The content of `name`; empty when it cannot be read.
    std::string read(const std::filesystem::path& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    std::filesystem::path path_;
};

}  // namespace ulvano::testing
