/*
 * Starts child processes through posix_spawn with a chosen set of descriptors, default signal
 * handling and an optional environment. The shared core, spawn, first moves every source
 * descriptor above all target numbers, then places each one with dup2, points unnamed standard
 * streams at /dev/null and closes everything above the highest target. startChild hands back the
 * pid for the caller to reap. runChild adds pipes for standard output and error, reads both with
 * poll until they close or the deadline passes, then reaps or kills the child. startDetachedChild
 * starts a new session and reaps the child on a detached thread.
 */
#include "platform/ChildProcess.h"

#include "platform/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process's own environment, passed on when ChildStart gives none.
extern char **environ;

namespace quillbrook::platform {

namespace {

// The cap applies per stream; bytes past it are still read, so the child never blocks on a full
// pipe, but they are dropped.
constexpr std::size_t outputLimit = 65536;

// Builds the null-terminated array that argv and envp need, pointing into `texts`, which must
// outlive the result.
std::vector<char *> pointers(const std::vector<std::string> &texts)
{
    std::vector<char *> list;
    list.reserve(texts.size() + 1);
    for (const auto &text : texts)
        list.push_back(const_cast<char *>(text.c_str()));
    list.push_back(nullptr);
    return list;
}

// `extraFlags` is OR'd into the spawn flags; startDetachedChild passes POSIX_SPAWN_SETSID here.
pid_t spawn(const ChildStart &start, short extraFlags)
{
    if (start.arguments.empty())
        throw ChildProcessError("no program to start");
    // Starting at standard error keeps descriptors 0 to 2 out of the closefrom range even when
    // every target is lower. Example: targets 1 and 5 give highest 5, copies at 6 or above, and
    // closing from 6.
    int highest = STDERR_FILENO;
    for (const auto &[target, source] : start.descriptors)
        highest = std::max(highest, target);
    // Each source is first copied above every target number, so that placing one descriptor can
    // never overwrite a source still to be placed; the copies close with closefrom below.
    std::vector<FileDescriptor> sources;
    for (const auto &[target, source] : start.descriptors) {
        // The copies held in this process close when `sources` is destroyed, also when a later
        // fcntl fails and the throw unwinds.
        FileDescriptor copy(fcntl(source, F_DUPFD_CLOEXEC, highest + 1));
        if (!copy)
            throw ChildProcessError(std::strerror(errno));
        sources.push_back(std::move(copy));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        const bool named = std::any_of(start.descriptors.begin(), start.descriptors.end(),
                                       [stream](const auto &pair) { return pair.first == stream; });
        if (!named)
            posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                             0);
    }
    // sources[index] belongs to descriptors[index] because both were filled in the same order;
    // actions run in the order added, so a later pair with the same target replaces an earlier
    // one.
    for (std::size_t index = 0; index < start.descriptors.size(); ++index)
        posix_spawn_file_actions_adddup2(&actions, sources[index].get(), start.descriptors[index].first);
    posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    // Together with POSIX_SPAWN_SETSIGDEF this resets every signal to its default action in the
    // child, and the empty mask unblocks all of them.
    posix_spawnattr_setsigdefault(&attributes, &all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes,
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags));

    const auto argv = pointers(start.arguments);
    std::vector<char *> envp;
    if (start.environment)
        envp = pointers(*start.environment);
    char *const *environment = start.environment ? envp.data() : environ;
    pid_t child = -1;
    // posix_spawnp looks argv[0] up on PATH; posix_spawn takes it as a path.
    const int error = start.searchPath
                          ? posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environment)
                          : posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn reports its failure as the returned number, not through errno.
    if (error != 0)
        throw ChildProcessError(std::strerror(error));
    return child;
}

} // namespace

pid_t startChild(const ChildStart &start)
{
    return spawn(start, 0);
}

// `start` is taken by value so that the pipe ends can be appended to its descriptors without
// touching the caller's.
ChildOutcome runChild(ChildStart start, std::chrono::nanoseconds timeout)
{
    ChildOutcome outcome;
    int outputPipe[2];
    int errorPipe[2];
    // On a pipe failure the outcome has started false and only startError set.
    if (pipe2(outputPipe, O_CLOEXEC) != 0) {
        outcome.startError = std::strerror(errno);
        return outcome;
    }
    FileDescriptor outputRead(outputPipe[0]), outputWrite(outputPipe[1]);
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        outcome.startError = std::strerror(errno);
        return outcome;
    }
    FileDescriptor errorRead(errorPipe[0]), errorWrite(errorPipe[1]);
    // Appended after the caller's pairs, so these pipes replace any standard output or error the
    // caller named.
    start.descriptors.emplace_back(STDOUT_FILENO, outputWrite.get());
    start.descriptors.emplace_back(STDERR_FILENO, errorWrite.get());

    pid_t child = -1;
    try {
        child = startChild(start);
    } catch (const ChildProcessError &error) {
        outcome.startError = error.what();
        return outcome;
    }
    // Closing this process's write ends lets the reads see end of file once the child closes its
    // ends; otherwise the loop would run to the deadline.
    outputWrite.reset();
    errorWrite.reset();
    outcome.started = true;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd descriptors[2] = {{outputRead.get(), POLLIN, 0}, {errorRead.get(), POLLIN, 0}};
    std::string *targets[2] = {&outcome.output, &outcome.errors};
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            break;
        }
        // Each poll waits no longer than the time left and never more than a second; a poll
        // failure other than EINTR is handled as a timeout, so the child gets killed.
        const int ready = poll(descriptors, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            outcome.timedOut = true;
            break;
        }
        for (int index = 0; index < 2; ++index) {
            if (descriptors[index].fd < 0 || !(descriptors[index].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = read(descriptors[index].fd, buffer, sizeof buffer);
            if (got > 0) {
                // Example: with 65,000 bytes held, a 4096-byte read adds only 536.
                if (targets[index]->size() < outputLimit)
                    targets[index]->append(buffer, std::min<std::size_t>(static_cast<std::size_t>(got),
                                                                         outputLimit - targets[index]->size()));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A read of zero is end of file, and a failure other than EINTR or EAGAIN also
                // ends the stream; a descriptor of -1 is ignored by poll.
                descriptors[index].fd = -1;
                --open;
            }
        }
    }
    // A program that closed its output may still run: it gets the rest of the time, no more.
    int status = 0;
    pid_t reaped = 0;
    while (!outcome.timedOut) {
        reaped = waitpid(child, &status, WNOHANG);
        // A waitpid failure other than EINTR ends the wait and leaves exitStatus at -1.
        if (reaped == child || (reaped < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            outcome.timedOut = true;
        else
            usleep(10'000);
    }
    if (outcome.timedOut) {
        // The blocking waitpid after SIGKILL reaps the child, so no zombie remains.
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    } else if (reaped == child) {
        // Example: exit(3) gives 3, and death by signal 15 gives 143.
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return outcome;
}

bool startDetachedChild(const std::vector<std::string> &arguments)
{
    // No descriptors are named, so all three standard streams are /dev/null, and the environment
    // is this process's.
    ChildStart start;
    start.arguments = arguments;
    start.searchPath = true;
    pid_t child = -1;
    try {
        child = spawn(start, POSIX_SPAWN_SETSID);
    } catch (const ChildProcessError &) {
        return false;
    }
    // The thread captures the pid by value and blocks in waitpid until the child ends.
    std::thread([child] {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

} // namespace quillbrook::platform
