#include "App/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "Platform/Base/Error.h"

namespace ulvano {
namespace {

// The write end of the pipe and the step the handler takes, for the signal handler: a handler
// can reach nothing else.
std::atomic<int> signalWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<const TerminationSignals::Step*> signalStep{nullptr};
static_assert(std::atomic<const TerminationSignals::Step*>::is_always_lock_free);

extern "C" void onTerminationSignal(int signalNumber) {
    const int savedErrno = errno;
    if (const auto* step = signalStep.load()) step->run(step->context);
    const int fd = signalWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // The pipe is non-blocking; when it is full a quit is already pending.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> quit) : quit_(std::move(quit)) {
    if (signalWriteFd.load() >= 0) throw std::logic_error("TerminationSignals is already active");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw Error::posix(errno);
    readFd_ = fds[0];
    writeFd_ = fds[1];
    signalWriteFd.store(writeFd_);

    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { drainAndQuit(); });

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm_);
    ::sigaction(SIGINT, &action, &previousInt_);
}

TerminationSignals::~TerminationSignals() {
    ::sigaction(SIGTERM, &previousTerm_, nullptr);
    ::sigaction(SIGINT, &previousInt_, nullptr);
    signalStep.store(nullptr);
    signalWriteFd.store(-1);
    notifier_.reset();
    ::close(readFd_);
    ::close(writeFd_);
}

void TerminationSignals::setSignalStep(SignalStep run, void* context) {
    if (step_.run) throw std::logic_error("The signal step is already set");
    if (!run) return;
    step_ = Step{run, context};
    // Published whole: a handler sees either no step or this one.
    signalStep.store(&step_);
}

void TerminationSignals::drainAndQuit() {
    unsigned char buffer[64];
    while (::read(readFd_, buffer, sizeof buffer) > 0) {
    }
    if (quit_) {
        quit_();
        return;
    }
    // exit() rather than quit(): a window that only hides on close must not hold the process.
    QCoreApplication::exit(0);
}

}  // namespace ulvano
