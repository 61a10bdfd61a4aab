#pragma once

#include <mutex>

#include "Platform/Observable/Subject.h"

namespace ulvano {

// An observable value. Every assignment, also of an equal value, first stores the value and
// then calls the subscribers with it, on the assigning thread. Reading is thread-safe.
template <class T>
class Published {
public:
    using Callback = typename Subject<T>::Callback;

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        {
            std::lock_guard lock(mutex_);
            value_ = value;
        }
        subject_.send(value);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // `receiveCurrent` first calls `callback` with the value held now.
    [[nodiscard]] Subscription subscribe(Callback callback, bool receiveCurrent = false) const {
        if (receiveCurrent) callback(get());
        return subject_.subscribe(std::move(callback));
    }

private:
    mutable std::mutex mutex_;
    T value_;
    Subject<T> subject_;
};

}  // namespace ulvano
