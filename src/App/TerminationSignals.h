#pragma once

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace ulvano {

// Turns SIGTERM and SIGINT into an ordinary quit, so a session logout or a Ctrl-C leaves
// through the same path as quitting from the user interface. The handler writes a byte to a
// pipe; the GUI thread reads it and runs `quit` (by default the event loop ends with status 0).
// One instance at a time, created after the application object; the previous handlers come
// back when it is destroyed.
class TerminationSignals {
public:
    explicit TerminationSignals(std::function<void()> quit = {});
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // A step the handler itself takes the moment a signal comes: the event loop reads the pipe
    // only after the turns already due, which must not act on a quit that has begun. `run` may
    // do only what a signal handler may (store to a lock-free atomic); `context` must outlive
    // this object. Set at most once, on the GUI thread.
    using SignalStep = void (*)(void* context) noexcept;
    void setSignalStep(SignalStep run, void* context);

    // What setSignalStep() stores.
    struct Step {
        SignalStep run = nullptr;
        void* context = nullptr;
    };

private:
    void drainAndQuit();

    std::function<void()> quit_;
    Step step_;
    int readFd_ = -1;
    int writeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
};

}  // namespace ulvano
