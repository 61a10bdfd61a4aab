#pragma once

#include <condition_variable>
#include <coroutine>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

namespace ulvano {

template <class T = void>
class Task;

namespace detail {

// Resumes whoever awaited the task when it finishes (symmetric transfer, no stack growth).
struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> handle) const noexcept {
        auto continuation = handle.promise().continuation;
        return continuation ? continuation : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;

    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <class U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T take() {
        if (exception) std::rethrow_exception(exception);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() const noexcept {}
    void take() const {
        if (exception) std::rethrow_exception(exception);
    }
};

}  // namespace detail

// A lazy coroutine: it starts when awaited (or handed to detach/syncWait), has one awaiter,
// and ends with a value or an exception. Parameters of a Task coroutine are taken by value.
template <class T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle handle) noexcept : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return !handle_ || handle_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

private:
    Handle handle_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// An eager coroutine that frees itself when it ends: the carrier of detach() and syncWait().
struct Fire {
    struct promise_type {
        Fire get_return_object() const noexcept { return {}; }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); }
    };
};

void logDetachedFailure(std::exception_ptr error) noexcept;

template <class T>
Fire runDetached(Task<T> task) {
    try {
        co_await task;
    } catch (...) {
        logDetachedFailure(std::current_exception());
    }
}
}  // namespace detail

// Starts `task` now on the calling thread and lets it run to its end on its own; a failure is
// logged, never rethrown.
template <class T>
void detach(Task<T> task) {
    detail::runDetached(std::move(task));
}

// Blocks the calling thread until `task` ends; returns its value or rethrows its failure.
// The task must not need the calling thread to make progress.
template <class T>
T syncWait(Task<T> task) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> result;
    [](Task<T> inner, std::mutex& m, std::condition_variable& cv, bool& d, std::exception_ptr& f,
       decltype(result)& r) -> detail::Fire {
        {
            // The task (and its copy of any failure) ends before the waiter is woken, so the
            // failure is released on the waiting thread only.
            Task<T> task = std::move(inner);
            try {
                if constexpr (std::is_void_v<T>) co_await task;
                else r.emplace(co_await task);
            } catch (...) {
                f = std::current_exception();
            }
        }
        std::lock_guard lock(m);
        d = true;
        cv.notify_all();
    }(std::move(task), mutex, finished, done, failure, result);
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace ulvano
