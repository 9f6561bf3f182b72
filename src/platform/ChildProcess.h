#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace quillbrook::platform {

// A program started by this process failed to start; the text is strerror's.
class ChildProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a child process starts. It never goes through a shell; it starts with every signal at
// its default action and none blocked, whatever this process has set (it ignores SIGPIPE), and
// with only the descriptors named here: every other one is closed.
struct ChildStart {
    // arguments[0] is the program: a path, or a name looked up on PATH when searchPath is set.
    std::vector<std::string> arguments;
    bool searchPath = false;
    // The child's descriptor number → this process's descriptor that becomes it. Standard
    // streams that are not named read from or write to /dev/null.
    std::vector<std::pair<int, int>> descriptors;
    // The child's environment ("NAME=value"); nothing: this process's own.
    std::optional<std::vector<std::string>> environment;
};

// Starts the child and returns its process id; the caller reaps it. Throws ChildProcessError.
pid_t startChild(const ChildStart &start);

// What a program run to its end (or to its time limit) did.
struct ChildOutcome {
    bool started = false;
    bool timedOut = false;
    // The exit status, or 128 + the signal that ended it; -1 when it did not end.
    int exitStatus = -1;
    // What it wrote on standard output and standard error (the first 64 KiB of each).
    std::string output;
    std::string errors;
    // Why it could not start, when it could not.
    std::string startError;
};

// Runs `start` with standard input from /dev/null, collects its two output streams and kills it
// once `timeout` has passed. Never throws for the child's sake.
ChildOutcome runChild(ChildStart start, std::chrono::nanoseconds timeout);

// Starts a program that runs on its own (an app the user asked for), in a session of its own; it
// is reaped in the background when it ends. False when it could not start.
bool startDetachedChild(const std::vector<std::string> &arguments);

} // namespace quillbrook::platform
