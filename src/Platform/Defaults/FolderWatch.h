#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace ulvano {

class SerialQueue;
class Timer;

// Watches the settings document's folder (inotify) on a serial queue's thread, which it must be
// started, used and destroyed on, and says what changed there. A folder that does not exist
// yet, or that was removed or moved away, is looked for again until it is there.
class FolderWatch {
public:
    struct Events {
        // The document was written, renamed, removed or changed in its mode, or events were
        // lost (the kernel's queue overflowed): read it again.
        bool document = false;
        // The folder went (removed or moved); the watch looks for it again.
        bool folderLost = false;
        // Anything at all changed in the folder (space freed, a lock file gone).
        bool anything = false;
        // The other names that changed, for the caller to tell whose they are.
        std::set<std::string> others;
    };
    using Handler = std::function<void(const Events&)>;

    // `onEvents` runs on the queue's thread for each batch of changes; `onWatching` each time the
    // folder is watched anew (it exists now, and what it holds may have changed unseen).
    FolderWatch(SerialQueue& queue, std::filesystem::path folder, std::string documentName, Handler onEvents,
                std::function<void()> onWatching);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Starts watching. False when the system gives no watch at all (the caller then learns of
    // changes only when it reads).
    bool start();
    // Whether the folder is watched now (it exists).
    bool watching() const { return watch_ >= 0; }
    // Looks for a folder that is not watched yet at once, as after a write made it again.
    void lookAgain();

    // How often a folder that does not exist is looked for.
    static constexpr std::chrono::seconds lookInterval{2};

private:
    void watchFolder();
    void awaitEvents();

    SerialQueue& queue_;
    const std::filesystem::path folder_;
    const std::string documentName_;
    const Handler onEvents_;
    const std::function<void()> onWatching_;
    struct Descriptor;
    std::unique_ptr<Descriptor> descriptor_;
    int watch_ = -1;
    std::unique_ptr<Timer> lookAgain_;
    // Gone with the watch: a wait that completes after that finds nobody.
    const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ulvano
