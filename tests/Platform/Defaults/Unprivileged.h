#pragma once

#include <unistd.h>

#include <filesystem>

namespace ulvano::testing {

// Runs the whole process (every thread, the store's writer too) as an ordinary user while it
// lives, as the application runs on a desktop: a file with mode 000 is then out of reach, as it
// never is for root. `folders` are handed to that user first, so it can write there. Nothing
// changes when the tests do not run as root.
class ScopedUnprivilegedProcess {
public:
    static constexpr uid_t user = 65534;

    explicit ScopedUnprivilegedProcess(std::initializer_list<std::filesystem::path> folders) {
        if (::geteuid() != 0) return;
        for (const auto& folder : folders)
            if (::chown(folder.c_str(), user, static_cast<gid_t>(-1)) != 0) return;
        // The saved user stays root, so the test can become root again.
        dropped_ = ::seteuid(user) == 0;
    }
    ~ScopedUnprivilegedProcess() {
        if (dropped_) static_cast<void>(::seteuid(0));
    }
    ScopedUnprivilegedProcess(const ScopedUnprivilegedProcess&) = delete;
    ScopedUnprivilegedProcess& operator=(const ScopedUnprivilegedProcess&) = delete;

    // Whether a file with mode 000 is out of this process's reach now.
    static bool filesCanBeOutOfReach() { return ::geteuid() != 0; }

private:
    bool dropped_ = false;
};

}  // namespace ulvano::testing
