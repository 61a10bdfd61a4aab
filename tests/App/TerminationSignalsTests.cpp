#include "App/TerminationSignals.h"

#include <atomic>
#include <csignal>
#include <stdexcept>

#include <gtest/gtest.h>

#include "App/CoreApplicationTest.h"

namespace ulvano {
namespace {

using TerminationSignalsTest = CoreApplicationTest;

volatile std::sig_atomic_t previousHandlerCalls = 0;
extern "C" void countingHandler(int) { previousHandlerCalls = previousHandlerCalls + 1; }

TEST_F(TerminationSignalsTest, EachSignalEndsTheEventLoopNormally) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        TerminationSignals watcher;
        // Delivered before the loop runs: the quit waits in the pipe until the loop reads it.
        ASSERT_EQ(std::raise(signalNumber), 0);
        EXPECT_TRUE(runEventLoop());
    }
}

// The signal step runs inside the handler, before the event loop has read anything; the quit
// runs once the loop reads the signal, in place of the plain end of the loop.
TEST_F(TerminationSignalsTest, TheStepRunsWhenTheSignalComesAndTheQuitWhenTheLoopReadsIt) {
    std::atomic<bool> stepped{false};
    int quits = 0;
    TerminationSignals watcher([&] {
        ++quits;
        QCoreApplication::exit(0);
    });
    watcher.setSignalStep([](void* flag) noexcept { static_cast<std::atomic<bool>*>(flag)->store(true); }, &stepped);
    EXPECT_THROW(watcher.setSignalStep([](void*) noexcept {}, nullptr), std::logic_error);

    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(stepped.load());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(runEventLoop());
    EXPECT_EQ(quits, 1);
}

TEST_F(TerminationSignalsTest, OnlyOneIsActiveAtATime) {
    {
        TerminationSignals first;
        EXPECT_THROW(TerminationSignals(), std::logic_error);
    }
    EXPECT_NO_THROW(TerminationSignals());
}

TEST_F(TerminationSignalsTest, RestoresThePreviousHandlersWhenDestroyed) {
    struct sigaction counting {};
    counting.sa_handler = countingHandler;
    sigemptyset(&counting.sa_mask);
    struct sigaction originalTerm {}, originalInt {};
    ASSERT_EQ(::sigaction(SIGTERM, &counting, &originalTerm), 0);
    ASSERT_EQ(::sigaction(SIGINT, &counting, &originalInt), 0);
    previousHandlerCalls = 0;

    { TerminationSignals watcher; }
    std::raise(SIGTERM);
    std::raise(SIGINT);
    EXPECT_EQ(previousHandlerCalls, 2);

    ::sigaction(SIGTERM, &originalTerm, nullptr);
    ::sigaction(SIGINT, &originalInt, nullptr);
}

}  // namespace
}  // namespace ulvano
