#pragma once

#include <memory>

namespace ulvano {

// A pending one-shot or repeating job on a serial queue. Cancelling (or destroying the
// handle) guarantees that no further run starts; a run already under way on the queue's
// thread finishes. Cancelling from the queue's own thread is therefore exact.
class Timer {
public:
    struct State;
    explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    ~Timer() { cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<State> state_;
};

}  // namespace ulvano
