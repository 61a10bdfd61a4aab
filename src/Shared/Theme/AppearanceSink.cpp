/*
 * Keeps the one installed sink behind a mutex, so installing and fetching may happen on different
 * threads.
 */
#include "Shared/Theme/AppearanceSink.h"

#include <mutex>

namespace ulvano {
namespace {

struct Hook {
    std::mutex mutex;
    std::shared_ptr<AppearanceSink> sink;
};

Hook& hook() {
    static Hook instance;
    return instance;
}

}  // namespace

void AppearanceSink::install(std::shared_ptr<AppearanceSink> sink) {
    std::lock_guard lock(hook().mutex);
    hook().sink = std::move(sink);
}

std::shared_ptr<AppearanceSink> AppearanceSink::current() {
    std::lock_guard lock(hook().mutex);
    // The copy made under the lock keeps the sink alive even if install() replaces it meanwhile.
    return hook().sink;
}

}  // namespace ulvano
