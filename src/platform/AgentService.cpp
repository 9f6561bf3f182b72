#include "platform/AgentService.h"

#include "platform/AtomicFile.h"
#include "platform/Environment.h"
#include "platform/FileDescriptor.h"
#include "platform/LocalizedCollator.h"
#include "platform/ProcessTable.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char **environ;

namespace quillbrook::platform {

namespace {

constexpr const char *offlineText =
    "No systemd user session is running, so the background service cannot be registered. "
    "Quillbrook’s MCP server still works without it.";

struct Outcome {
    bool started = false;
    bool timedOut = false;
    int exitStatus = -1;
    std::string output;
    std::string errors;
    std::string startError;
};

// One line of a program's message: surrounding white space dropped, inner line breaks as "; ".
std::string oneLine(const std::string &text)
{
    std::string line;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        const auto first = part.find_first_not_of(" \t\r");
        const auto last = part.find_last_not_of(" \t\r");
        if (first != std::string::npos) {
            if (!line.empty())
                line += "; ";
            line += part.substr(first, last - first + 1);
        }
        start = end + 1;
    }
    return line;
}

// Runs `arguments` (the program by name from PATH) without a shell, reads its two output
// streams and kills it once `timeout` has passed.
Outcome run(const std::vector<std::string> &arguments, std::chrono::nanoseconds timeout)
{
    Outcome outcome;
    int outputPipe[2];
    int errorPipe[2];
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outputWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorWrite.get(), STDERR_FILENO);
    // The child starts with default signal handling, whatever this process ignores (SIGPIPE).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char *> argv;
    for (const auto &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    outputWrite.reset();
    errorWrite.reset();
    if (spawned != 0) {
        outcome.startError = std::strerror(spawned);
        return outcome;
    }
    outcome.started = true;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd descriptors[2] = {{outputRead.get(), POLLIN, 0}, {errorRead.get(), POLLIN, 0}};
    std::string *targets[2] = {&outcome.output, &outcome.errors};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            break;
        }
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
            if (got > 0 && targets[index]->size() < 65536) {
                targets[index]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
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
        if (reaped == child || (reaped < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            outcome.timedOut = true;
        else
            usleep(10'000);
    }
    if (outcome.timedOut) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    } else if (reaped == child) {
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return outcome;
}

std::string commandText(const std::vector<std::string> &arguments)
{
    std::string text;
    for (const auto &argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

bool systemdRefuses(unsigned char character)
{
    return character == '\'' || character == '"' || character == '\\' || character < 0x20 || character == 0x7f;
}

} // namespace

AgentService::AgentService(std::string programFolder, std::filesystem::path unitFolder, std::chrono::nanoseconds timeout)
    : m_programFolder(std::move(programFolder)), m_unitFolder(std::move(unitFolder)), m_timeout(timeout)
{
}

AgentService::AgentService() : AgentService(programDirectory(), userUnitFolder()) {}

std::filesystem::path AgentService::userUnitFolder()
{
    std::filesystem::path config;
    if (const char *home = std::getenv("XDG_CONFIG_HOME"); home && home[0] == '/')
        config = home;
    else
        config = std::filesystem::path(homeDirectory()) / ".config";
    return config / "systemd" / "user";
}

std::string AgentService::socketUnit()
{
    return "[Socket]\n"
           "ListenStream=%t/io.corvantis.quillbrook.agent\n"
           "SocketMode=0600\n"
           "\n"
           "[Install]\n"
           "WantedBy=sockets.target\n";
}

std::string AgentService::serviceUnit(const std::string &programFolder)
{
    // systemd takes a quoted path with spaces, "$", ";" and non-ASCII as they are and expands
    // "%" specifiers.
    if (!acceptsProgramFolder(programFolder))
        throw AgentServiceError(unsafeFolderText);
    std::string path;
    for (const char character : programFolder + "/quillbrook") {
        path += character;
        if (character == '%')
            path += '%';
    }
    return "[Service]\n"
           "ExecStart=\"" + path + "\" --agent\n";
}

std::string AgentService::systemctl(const std::vector<std::string> &arguments) const
{
    std::vector<std::string> command{"systemctl", "--user"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const Outcome outcome = run(command, m_timeout);
    if (!outcome.started)
        throw AgentServiceError("systemctl could not be started: " + outcome.startError);
    if (outcome.timedOut)
        throw AgentServiceError(commandText(command) + " did not finish in time.");
    if (outcome.exitStatus != 0) {
        std::string line = oneLine(outcome.errors);
        if (line.empty())
            line = commandText(command) + " failed with exit status " + std::to_string(outcome.exitStatus) + ".";
        throw AgentServiceError(line);
    }
    return outcome.output;
}

bool AgentService::managerOffline() const
{
    // Without a user manager systemctl still links units and even says "enabled", so ask
    // whether one runs before anything else. A systemctl that cannot be run means none.
    const Outcome outcome = run({"systemctl", "--user", "is-system-running"}, m_timeout);
    return !outcome.started || outcome.timedOut || oneLine(outcome.output) == "offline";
}

bool AgentService::acceptsProgramFolder(const std::string &folder)
{
    if (repairedUTF8(folder) != folder)
        return false;
    return std::none_of(folder.begin(), folder.end(), [](char c) { return systemdRefuses(static_cast<unsigned char>(c)); });
}

void AgentService::checkProgramFolder() const
{
    serviceUnit(m_programFolder);
}

AgentService::Status AgentService::status()
{
    if (managerOffline())
        return Status::notFound;
    const Outcome outcome = run({"systemctl", "--user", "is-enabled", socketUnitName}, m_timeout);
    if (outcome.started && !outcome.timedOut && oneLine(outcome.output) == "enabled")
        return Status::enabled;
    return Status::notRegistered;
}

void AgentService::registerService()
{
    const std::string service = serviceUnit(m_programFolder);
    if (managerOffline())
        throw AgentServiceError(offlineText);
    try {
        replaceFileAtomically(m_unitFolder / socketUnitName, socketUnit());
        replaceFileAtomically(m_unitFolder / serviceUnitName, service);
    } catch (const std::system_error &error) {
        throw AgentServiceError(error.what());
    }
    systemctl({"daemon-reload"});
    systemctl({"enable", "--now", socketUnitName});
}

AgentService::Registration AgentService::registerAnew(bool unregisterFirst)
{
    Registration registration;
    try {
        checkProgramFolder();
        if (unregisterFirst) {
            try {
                unregisterService();
            } catch (const std::exception &) {
                // Nothing was registered, or the old registration is gone anyway.
            }
        }
        registerService();
    } catch (const std::exception &error) {
        registration.error = error.what();
    }
    registration.status = status();
    return registration;
}

void AgentService::unregisterService()
{
    if (managerOffline())
        throw AgentServiceError(offlineText);
    // Both steps are tried: a socket that is gone already must not keep an agent running.
    std::optional<AgentServiceError> failure;
    for (const std::vector<std::string> &step : {std::vector<std::string>{"disable", "--now", socketUnitName},
                                                 std::vector<std::string>{"stop", serviceUnitName}}) {
        try {
            systemctl(step);
        } catch (const AgentServiceError &error) {
            if (!failure)
                failure = error;
        }
    }
    if (failure)
        throw *failure;
}

} // namespace quillbrook::platform
