/*
 * Reports changes in one folder, in batches, through an inotify descriptor whose waits run on the
 * queue's io_context. Each wake drains the waiting events into one `Events`, renews a lost watch,
 * calls `onEvents_` once and only then arms the next wait. When the folder cannot be watched, a
 * timer tries again while the descriptor and its wait stay in place.
 */
#include "Platform/Defaults/FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <asio/posix/stream_descriptor.hpp>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "Platform/Dispatch/SerialQueue.h"
#include "Platform/Log/Log.h"

namespace ulvano {

struct FolderWatch::Descriptor {
    Descriptor(asio::io_context& io, int fd) : stream(io, fd) {}
    asio::posix::stream_descriptor stream;
};

FolderWatch::FolderWatch(SerialQueue& queue, std::filesystem::path folder, std::string documentName, Handler onEvents,
                         std::function<void()> onWatching)
    : queue_(queue),
      folder_(std::move(folder)),
      documentName_(std::move(documentName)),
      onEvents_(std::move(onEvents)),
      onWatching_(std::move(onWatching)) {}

FolderWatch::~FolderWatch() {
    lookAgain_.reset();
    // Closing the descriptor cancels the wait; its handler then finds nothing to do.
    descriptor_.reset();
}

// False only when inotify gives no descriptor. A missing folder still gives true, with the timer
// looking for it.
bool FolderWatch::start() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        Log::debug("[Defaults] Not watching %s: %s", folder_.c_str(), std::strerror(errno));
        return false;
    }
    descriptor_ = std::make_unique<Descriptor>(queue_.context(), fd);
    watchFolder();
    awaitEvents();
    return true;
}

void FolderWatch::lookAgain() {
    // A held watch is left alone; otherwise this try replaces the timed one, and a failure sets a
    // new timer.
    if (!descriptor_ || watch_ >= 0) return;
    lookAgain_.reset();
    watchFolder();
}

void FolderWatch::watchFolder() {
    // IN_ATTRIB: a file made readable again (chmod) is read at once.
    constexpr std::uint32_t mask =
        IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB | IN_MOVE_SELF | IN_ONLYDIR;
    const int watch = ::inotify_add_watch(descriptor_->stream.native_handle(), folder_.c_str(), mask);
    if (watch < 0) {
        // No folder yet: the first write makes it, here or in another copy.
        lookAgain_ = queue_.postAfter(lookInterval, [this] { watchFolder(); });
        return;
    }
    watch_ = watch;
    // Called for each watch gained, the first one inside `start()`. Changes made before that
    // moment raise no event.
    onWatching_();
}

void FolderWatch::awaitEvents() {
    descriptor_->stream.async_wait(asio::posix::stream_descriptor::wait_read, [this, alive = std::weak_ptr(alive_)](
                                                                                  const asio::error_code& error) {
        // `alive` is tested before `descriptor_`, which is a member and gone with the object.
        if (error || alive.expired() || !descriptor_) return;
        Events events;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(descriptor_->stream.native_handle(), buffer, sizeof buffer);
            // The descriptor is non-blocking, so an emptied queue ends the loop with an error
            // instead of waiting.
            if (n <= 0) break;
            for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                inotify_event event;
                std::memcpy(&event, buffer + offset, sizeof event);
                const char* name = buffer + offset + sizeof event;
                // `len` counts the name's zero padding: "defaults.json" takes 16 bytes after a
                // 16-byte header, so the offset moves by 32. Moving it here lets every `continue`
                // below reach the next event.
                offset += static_cast<ssize_t>(sizeof event + event.len);
                // Events were dropped, so the document counts as changed. This precedes the watch
                // test because an overflow event carries descriptor -1.
                if (event.mask & IN_Q_OVERFLOW) events.document = true;
                // Events of a watch already given up can still be queued, such as the IN_IGNORED
                // that removing it causes.
                if (event.wd != watch_) continue;
                events.anything = true;
                if (event.mask & (IN_IGNORED | IN_MOVE_SELF)) {
                    events.folderLost = true;
                    continue;
                }
                if (event.len == 0) continue;
                const std::string_view named(name, ::strnlen(name, event.len));
                if (named == documentName_)
                    events.document = true;
                else
                    events.others.emplace(named);
            }
        }
        if (events.folderLost) {
            // Removed or moved: watch the path again once it is there.
            ::inotify_rm_watch(descriptor_->stream.native_handle(), watch_);
            // Cleared first, since a failed `watchFolder()` leaves it as it is and `lookAgain()`
            // does nothing while it is not negative.
            watch_ = -1;
            watchFolder();
        }
        // The handler must not destroy this object, which arms the next wait afterwards.
        onEvents_(events);
        awaitEvents();
    });
}

}  // namespace ulvano
