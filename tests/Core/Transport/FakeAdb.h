#pragma once

// Stand-ins for the adb tool: shell scripts in a temporary folder that record their arguments
// and answer as a test tells them to.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "Support/TempFolder.h"

namespace ulvano::testing {

// An executable "adb" script running `body` after recording its arguments, one call per
// block, in the file "calls" beside it.
class FakeAdb {
public:
    explicit FakeAdb(const std::string& body) {
        path_ = folder_.write("adb",
                              "#!/bin/sh\n"
                              "dir='" + folder_.path().string() + "'\n"
                              // One write per call, so calls made at once do not mix their lines.
                              "record=$(for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '--end--')\n"
                              "printf '%s\\n' \"$record\" >> \"$dir/calls\"\n" +
                                  body + "\n",
                              true);
    }
    const std::string& path() const { return path_; }
    const TempFolder& folder() const { return folder_; }

    // The arguments of every finished call so far, in order.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> result;
        std::istringstream in(folder_.read("calls"));
        std::vector<std::string> current;
        for (std::string line; std::getline(in, line);) {
            if (line == "--end--") {
                result.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(line);
            }
        }
        return result;
    }
    // Waits for a call made without waiting for it (a hang guard, not a measure of speed).
    std::vector<std::vector<std::string>> waitForCalls(std::size_t count) const {
        for (int i = 0; i < 20000; ++i) {
            auto result = calls();
            if (result.size() >= count) return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "adb was called fewer than " << count << " times";
        return calls();
    }

private:
    TempFolder folder_;
    std::string path_;
};

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        ::setenv(name, value.c_str(), 1);
    }
    void unset(const char* name) {
        remember(name);
        ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    void remember(const char* name) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace ulvano::testing
