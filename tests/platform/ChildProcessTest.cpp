/*
 * Tests runChild and startChild on Linux by starting real programs (sh, sleep, cat, env) and
 * inspecting the ChildOutcome: whether the child started, its exit status, its captured output and
 * errors, and whether it timed out. runCommand fills a ChildStart with PATH lookup enabled, and
 * statusLine reads one field from /proc/self/status text. The tests require that the child starts
 * with no ignored or blocked standard signals, holds only the descriptors it is handed, and gets
 * exactly the environment given.
 */
#include "platform/ChildProcess.h"

#include "platform/FileDescriptor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillbrook::platform;

namespace {

// Long enough that a slow machine does not hit the timeout in tests that expect the child to
// finish.
constexpr std::chrono::seconds generous{20};

ChildOutcome runCommand(std::vector<std::string> arguments, std::optional<std::vector<std::string>> environment = {},
                        std::chrono::nanoseconds timeout = generous)
{
    ChildStart start;
    start.arguments = std::move(arguments);
    start.searchPath = true;
    start.environment = std::move(environment);
    return runChild(std::move(start), timeout);
}

// Returns the text after "key:" up to the end of that line with leading blanks and tabs removed,
// or an empty string when the key is absent. With no newline after the key, the rest of the text
// is taken.
std::string statusLine(const std::string &status, const std::string &key)
{
    const auto at = status.find(key + ":");
    if (at == std::string::npos)
        return {};
    const auto end = status.find('\n', at);
    std::string value = status.substr(at + key.size() + 1, end - at - key.size() - 1);
    value.erase(0, value.find_first_not_of(" \t"));
    return value;
}

} // namespace

TEST(ChildProcessTest, CollectsBothStreamsAndTheExitStatus)
{
    const auto outcome = runCommand({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitStatus, 3);
    EXPECT_EQ(outcome.output, "out\n");
    EXPECT_EQ(outcome.errors, "err\n");
}

TEST(ChildProcessTest, AProgramThatOutlivesItsTimeIsKilled)
{
    const auto outcome = runCommand({"sleep", "30"}, {}, std::chrono::milliseconds(200));
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.timedOut);
    // A child killed at its timeout reports -1 as its exit status.
    EXPECT_EQ(outcome.exitStatus, -1);
}

TEST(ChildProcessTest, AProgramThatCannotStartSaysWhy)
{
    const auto outcome = runCommand({"quillbrook-no-such-program"});
    EXPECT_FALSE(outcome.started);
    // runChild reports a failed start through started and the system's error text in startError.
    // startChild throws ChildProcessError for the same kind of failure.
    EXPECT_EQ(outcome.startError, "No such file or directory");
    EXPECT_THROW(startChild(ChildStart{{"/nonexistent/program"}, false, {}, {}}), ChildProcessError);
}

TEST(ChildProcessTest, StartsWithDefaultSignalsAndOnlyTheDescriptorsItIsGiven)
{
    // This process ignores SIGPIPE and blocks SIGUSR1, and holds a descriptor that is inherited
    // by default; the child sees none of it.
    const auto oldPipe = std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    // pthread_sigmask changes the calling thread's mask, and that is the mask a child forked from
    // this thread inherits.
    pthread_sigmask(SIG_BLOCK, &blocked, &old);
    const FileDescriptor inherited(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(inherited);

    const auto status = runCommand({"cat", "/proc/self/status"});
    const auto descriptors = runCommand({"sh", "-c", "test -e /proc/self/fd/" + std::to_string(inherited.get()) +
                                                         " && echo open || echo closed"});

    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::signal(SIGPIPE, oldPipe);
    // Only the standard signals: the C library keeps its own real-time ones (32 and 33) ignored.
    const auto standard = [](const std::string &mask) { return std::stoull(mask, nullptr, 16) & 0x7fffffffULL; };
    EXPECT_EQ(standard(statusLine(status.output, "SigIgn")), 0u);
    EXPECT_EQ(standard(statusLine(status.output, "SigBlk")), 0u);
    EXPECT_EQ(descriptors.output, "closed\n");
}

TEST(ChildProcessTest, NamedDescriptorsAndEnvironmentArriveAsGiven)
{
    int pipe[2];
    // O_CLOEXEC keeps the pipe out of the child except through the explicit mapping of the write
    // end to descriptor 5.
    ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
    FileDescriptor readEnd(pipe[0]), writeEnd(pipe[1]);
    ChildStart start;
    start.arguments = {"/bin/sh", "-c", "echo \"$GREETING\" >&5; env | wc -l"};
    start.descriptors = {{5, writeEnd.get()}};
    start.environment = std::vector<std::string>{"GREETING=hello"};
    const auto outcome = runChild(start, generous);
    // Closing the parent's write end makes read return end of file instead of blocking if the
    // child wrote nothing.
    writeEnd.reset();
    char buffer[64] = {};
    const auto got = read(readEnd.get(), buffer, sizeof buffer - 1);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "hello\n");
    // sh adds PWD (and dash nothing else) to what it was given.
    EXPECT_LE(std::stoi(outcome.output), 2);

    // An empty environment vector gives the child no variables at all, so env prints nothing.
    EXPECT_EQ(runCommand({"env"}, std::vector<std::string>{}).output, "");
}
