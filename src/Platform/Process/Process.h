#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ulvano {

// Runs a tool as a child process and collects what it prints.
//
// The child gets exactly the given argument vector (no shell ever parses it), our environment
// and working directory, standard input from /dev/null, and one pipe as both standard output
// and standard error. It inherits no other descriptor of ours, whatever flags they were opened
// with. A child that outlives its time limit is killed (SIGKILL, with the process group it
// runs in) and reaped, so a hung tool never holds its caller for good.
class Process {
public:
    struct Options {
        std::chrono::nanoseconds timeLimit = std::chrono::seconds(10);
        // Output beyond this is read and thrown away, so a child that floods the pipe neither
        // blocks nor makes us allocate without bound.
        std::size_t maxOutputBytes = 16 * 1024 * 1024;
    };

    enum class Ending {
        exited,      // `status` is the exit status
        signalled,   // `status` is the signal that ended it
        timedOut,    // killed after the time limit; `status` is SIGKILL
    };

    struct Result {
        std::vector<std::uint8_t> output;  // standard output and standard error, interleaved
        Ending ending = Ending::exited;
        int status = 0;
        bool outputTruncated = false;
    };

    // Blocks until the child has ended and been reaped. `arguments` excludes the program
    // itself, whose argv[0] is `executable`. Throws Error (domain "POSIX") when the child
    // cannot be started, e.g. ENOENT for a missing executable.
    static Result run(const std::string& executable, const std::vector<std::string>& arguments,
                      const Options& options);
    static Result run(const std::string& executable, const std::vector<std::string>& arguments) {
        return run(executable, arguments, Options{});
    }
};

}  // namespace ulvano
