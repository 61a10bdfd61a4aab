#pragma once

#include <csignal>
#include <memory>

class QSocketNotifier;

namespace ulvano {

// Turns SIGTERM and SIGINT into an ordinary end of the event loop, so a session logout or a
// Ctrl-C leaves through the same path as quitting from the user interface. The handler only
// writes a byte to a pipe; the GUI thread reads it and ends the loop. One instance at a time,
// created after the application object; the previous handlers come back when it is destroyed.
class TerminationSignals {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void drainAndQuit();

    int readFd_ = -1;
    int writeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
};

}  // namespace ulvano
