#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace ulvano {

// A one-shot result that a callback delivers and one coroutine awaits: the bridge from
// completion handlers (socket connects, child exits, timers) to Task code. The first
// `succeed`/`fail` wins, later ones are ignored, so a time-out and a late answer can race
// safely. The awaiting coroutine resumes on the thread that completes it (or at once when
// already complete).
template <class T = void>
class Completion {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::mutex mutex;
        std::optional<Stored> value;
        std::exception_ptr failure;
        bool done = false;
        std::coroutine_handle<> waiter;
    };

public:
    Completion() : state_(std::make_shared<State>()) {}

    template <class... Args>
    bool succeed(Args&&... args) const {
        return finish([&](State& s) { s.value.emplace(std::forward<Args>(args)...); });
    }
    bool fail(std::exception_ptr failure) const {
        return finish([&](State& s) { s.failure = std::move(failure); });
    }
    template <class E>
    bool fail(E error) const {
        return fail(std::make_exception_ptr(std::move(error)));
    }
    bool isDone() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const {
            std::lock_guard lock(state->mutex);
            return state->done;
        }
        bool await_suspend(std::coroutine_handle<> handle) const {
            std::lock_guard lock(state->mutex);
            if (state->done) return false;
            state->waiter = handle;
            return true;
        }
        T await_resume() const {
            std::lock_guard lock(state->mutex);
            if (state->failure) std::rethrow_exception(state->failure);
            if constexpr (!std::is_void_v<T>) return std::move(*state->value);
        }
    };
    Awaiter operator co_await() const { return Awaiter{state_}; }

private:
    template <class Set>
    bool finish(Set&& set) const {
        std::coroutine_handle<> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->done) return false;
            set(*state_);
            state_->done = true;
            waiter = std::exchange(state_->waiter, {});
        }
        if (waiter) waiter.resume();
        return true;
    }

    std::shared_ptr<State> state_;
};

}  // namespace ulvano
