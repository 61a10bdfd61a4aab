/*
 * Runs real system tools as child processes and checks what comes back: how the child ended, its
 * status, and its collected output. The meaning of the status follows the ending: an exit code
 * after a normal exit, a signal number after a signal or a timeout. Small shell scripts provoke
 * the edge cases, such as large output, lingering helpers and ignored signals.
 */
#include "Platform/Process/Process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/Error.h"

using namespace std::chrono_literals;

namespace ulvano {
namespace {

std::string text(const Process::Result& result) { return std::string(result.output.begin(), result.output.end()); }

TEST(Process, PassesEveryArgumentVerbatimWithoutAShell) {
    // printf reuses its format for each further argument, so every argument comes back closed by a
    // bar; the empty one appears as two bars in a row.
    const std::vector<std::string> arguments{"%s|", "two words", "$HOME", "a;b", "'q'", "", "*"};
    const auto result = Process::run("/usr/bin/printf", arguments);
    EXPECT_EQ(result.ending, Process::Ending::exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(text(result), "two words|$HOME|a;b|'q'||*|");
}

TEST(Process, CollectsStandardOutputAndErrorToTheEnd) {
    // More than a pipe holds, so the child only finishes because we read while it runs.
    const auto result = Process::run("/bin/sh", {"-c", "head -c 1000000 /dev/zero; echo tail >&2; exit 3"});
    EXPECT_EQ(result.ending, Process::Ending::exited);
    EXPECT_EQ(result.status, 3);
    // One million zero bytes plus the five of "tail\n", which arrives last because the shell runs
    // echo after head has finished.
    ASSERT_EQ(result.output.size(), 1000005u);
    EXPECT_EQ(text(result).substr(1000000), "tail\n");
    EXPECT_FALSE(result.outputTruncated);
}

TEST(Process, KeepsOnlyTheAllowedAmountOfOutput) {
    Process::Options options;
    options.maxOutputBytes = 1000;
    // 100000 bytes exceed the 65536 a Linux pipe holds by default, so a parent that kept the pipe
    // open but stopped reading at 1000 would leave the child blocked.
    const auto result = Process::run("/bin/sh", {"-c", "head -c 100000 /dev/zero"}, options);
    EXPECT_EQ(result.ending, Process::Ending::exited);
    EXPECT_EQ(result.output.size(), 1000u);
    EXPECT_TRUE(result.outputTruncated);
}

TEST(Process, ChildInheritsNoDescriptorBeyondTheStandardThree) {
    // Opened the careless way, without O_CLOEXEC, as a library might.
    const int low = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(low, 3);
    // F_DUPFD picks the lowest free number from 200 up and leaves close-on-exec off, which catches
    // a child that closes only a few low descriptors.
    const int high = ::fcntl(low, F_DUPFD, 200);
    ASSERT_GE(high, 200);
    auto exists = [](int fd) {
        // /proc/self is the child's own entry, so test looks at the descriptors it was itself
        // started with.
        return Process::run("/usr/bin/test", {"-e", "/proc/self/fd/" + std::to_string(fd)}).status == 0;
    };
    EXPECT_TRUE(exists(0));
    EXPECT_TRUE(exists(1));
    EXPECT_TRUE(exists(2));
    EXPECT_FALSE(exists(low));
    EXPECT_FALSE(exists(high));
    ::close(low);
    ::close(high);
}

TEST(Process, ReadsNothingFromOurStandardInput) {
    // Without arguments cat copies standard input until it ends, so it returns at once only if
    // that input is already at its end.
    const auto result = Process::run("/bin/cat", {});
    EXPECT_EQ(result.ending, Process::Ending::exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.output.empty());
}

TEST(Process, KillsAChildThatOutlivesItsTimeLimit) {
    Process::Options options;
    options.timeLimit = 200ms;
    // exec turns the shell itself into sleep, so the kill hits the process that holds the pipe
    // instead of leaving a sleeping grandchild behind.
    const auto result = Process::run("/bin/sh", {"-c", "echo started; exec sleep 60"}, options);
    EXPECT_EQ(result.ending, Process::Ending::timedOut);
    EXPECT_EQ(result.status, SIGKILL);
    EXPECT_EQ(text(result), "started\n");
}

TEST(Process, AHelperLeftHoldingThePipeDoesNotHoldTheCaller) {
    // The shell exits at once; its background child keeps the pipe open for seconds.
    const auto result = Process::run("/bin/sh", {"-c", "sleep 5 & echo done"});
    EXPECT_EQ(result.ending, Process::Ending::exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(text(result), "done\n");
}

TEST(Process, ReportsTheSignalThatEndedTheChild) {
    const auto result = Process::run("/bin/sh", {"-c", "kill -TERM $$"});
    EXPECT_EQ(result.ending, Process::Ending::signalled);
    EXPECT_EQ(result.status, SIGTERM);
}

TEST(Process, ChildStartsWithDefaultSignalHandling) {
    // Ignored here, as a program that writes to sockets often does; the child must not inherit it.
    struct sigaction ignore {}, previous{};
    // An ignored signal stays ignored across exec, unlike a handler, which exec resets. If it were
    // inherited, the shell would print "survived" and exit normally.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR1, &ignore, &previous);
    const auto result = Process::run("/bin/sh", {"-c", "kill -USR1 $$; echo survived"});
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(result.ending, Process::Ending::signalled);
    EXPECT_EQ(result.status, SIGUSR1);
}

TEST(Process, FailsToStartAMissingExecutable) {
    try {
        (void)Process::run("/nonexistent/tool", {"devices"});
        FAIL() << "started a missing executable";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain, "POSIX");
        EXPECT_EQ(error.code, ENOENT);
    }
}

TEST(Process, RunsSeveralChildrenAtOnce) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element and the vector never
    // reallocates under them.
    std::vector<std::string> outputs(6);
    for (std::size_t i = 0; i < outputs.size(); ++i)
        threads.emplace_back([&, i] { outputs[i] = text(Process::run("/bin/echo", {std::to_string(i)})); });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], std::to_string(i) + "\n");
}

}  // namespace
}  // namespace ulvano
