/*
 * Logs the exception that ended a detached task, rethrowing it to learn its type: an `Error` gives
 * message, domain and code, a standard exception its text, others a fixed line.
 */
#include "Platform/Dispatch/Task.h"

#include "Platform/Base/Error.h"
#include "Platform/Log/Log.h"

namespace ulvano::detail {

void logDetachedFailure(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const Error& failure) {
        Log::error("[Task] detached task failed: %s (%s %d)", failure.message.c_str(), failure.domain.c_str(),
                   failure.code);
    } catch (const std::exception& failure) {
        Log::error("[Task] detached task failed: %s", failure.what());
    } catch (...) {
        Log::error("[Task] detached task failed");
    }
}

}  // namespace ulvano::detail
