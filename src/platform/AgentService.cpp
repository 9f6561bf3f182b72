/*
 * Registers and unregisters the background agent as a pair of systemd user units: it writes the
 * unit files and runs systemctl as a child process under a time-out. serviceUnit checks and
 * escapes the program folder before any file is written. registerService writes both units
 * atomically, then reloads the manager and enables the socket. status, registerService and
 * unregisterService each ask managerOffline first. systemctl turns a failed start, a time-out or a
 * non-zero exit into an AgentServiceError whose text is standard error on one line.
 */
#include "platform/AgentService.h"

#include "platform/AtomicFile.h"
#include "platform/ChildProcess.h"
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
#include <system_error>
#include <unistd.h>

namespace quillbrook::platform {

namespace {

// One line of a program's message: surrounding white space dropped, inner line breaks as "; ".
std::string oneLine(const std::string &text)
{
    std::string line;
    std::size_t start = 0;
    // The test is <= so the text after the last line break still gets a pass. "a\n b \n" gives the
    // parts "a", " b " and "", and so "a; b". Empty text returns "".
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        const auto first = part.find_first_not_of(" \t\r");
        const auto last = part.find_last_not_of(" \t\r");
        // Blank parts are skipped, so no "; " is doubled or left at either end.
        if (first != std::string::npos) {
            if (!line.empty())
                line += "; ";
            // last is valid here because first found a non-blank character.
            line += part.substr(first, last - first + 1);
        }
        // After the final part, end is text.size(), so start becomes size + 1 and the loop stops.
        start = end + 1;
    }
    return line;
}

// Runs `arguments` (the program by name from PATH) and kills it once `timeout` has passed.
ChildOutcome run(const std::vector<std::string> &arguments, std::chrono::nanoseconds timeout)
{
    ChildStart start;
    start.arguments = arguments;
    // The program is looked up on PATH and run directly, with no shell to read its arguments.
    start.searchPath = true;
    return runChild(std::move(start), timeout);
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
    // The refused characters are both quotes, backslash, C0 controls and DEL. Bytes of 0x80 and
    // above pass because the value is unsigned; UTF-8 validity is checked separately.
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
    // Only an absolute XDG_CONFIG_HOME is used. An empty or relative value falls back to the home
    // folder's .config.
    if (const char *home = std::getenv("XDG_CONFIG_HOME"); home && home[0] == '/')
        config = home;
    else
        config = std::filesystem::path(homeDirectory()) / ".config";
    return config / "systemd" / "user";
}

std::string AgentService::socketUnit()
{
    // The descriptions are what `systemctl --user status` and the journal show.
    return "[Unit]\n"
           "Description=Quillbrook background agent socket\n"
           "\n"
           "[Socket]\n"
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
    // The executable name is appended and each '%' is doubled, so "/opt/50%" becomes
    // "/opt/50%%/quillbrook", which systemd reads as a literal percent rather than a specifier.
    for (const char character : programFolder + "/quillbrook") {
        path += character;
        if (character == '%')
            path += '%';
    }
    return "[Unit]\n"
           "Description=Quillbrook background agent\n"
           "\n"
           "[Service]\n"
           "ExecStart=\"" + path + "\" --agent\n";
}

std::string AgentService::systemctl(const std::vector<std::string> &arguments) const
{
    std::vector<std::string> command{"systemctl", "--user"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const ChildOutcome outcome = run(command, m_timeout);
    if (!outcome.started)
        throw AgentServiceError("systemctl could not be started: " + outcome.startError);
    if (outcome.timedOut)
        throw AgentServiceError(commandText(command) + " did not finish in time.");
    if (outcome.exitStatus != 0) {
        // Standard error is collapsed to one line. When it is empty, the text falls back to
        // something like "systemctl --user daemon-reload failed with exit status 1."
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
    const ChildOutcome outcome = run({"systemctl", "--user", "is-system-running"}, m_timeout);
    // The exit status is ignored here, so an answer such as "degraded" still counts as a running
    // manager. Only "offline", a failed start or a time-out count as offline.
    return !outcome.started || outcome.timedOut || oneLine(outcome.output) == "offline";
}

bool AgentService::acceptsProgramFolder(const std::string &folder)
{
    // A folder that repairedUTF8 would change is refused.
    if (repairedUTF8(folder) != folder)
        return false;
    return std::none_of(folder.begin(), folder.end(), [](char c) { return systemdRefuses(static_cast<unsigned char>(c)); });
}

void AgentService::checkProgramFolder() const
{
    // The unit text is built and discarded only so that a refused folder throws.
    serviceUnit(m_programFolder);
}

AgentService::Status AgentService::status()
{
    if (managerOffline())
        return Status::notFound;
    // Any answer other than "enabled" gives notRegistered: "disabled", a failed run or a time-out.
    const ChildOutcome outcome = run({"systemctl", "--user", "is-enabled", socketUnitName}, m_timeout);
    if (outcome.started && !outcome.timedOut && oneLine(outcome.output) == "enabled")
        return Status::enabled;
    return Status::notRegistered;
}

void AgentService::registerService()
{
    // It is built before the offline check, so a bad folder is reported with unsafeFolderText
    // rather than offlineText.
    const std::string service = serviceUnit(m_programFolder);
    if (managerOffline())
        throw AgentServiceError(offlineText);
    try {
        replaceFileAtomically(m_unitFolder / socketUnitName, socketUnit());
        replaceFileAtomically(m_unitFolder / serviceUnitName, service);
    } catch (const std::system_error &error) {
        // File errors are rethrown as AgentServiceError, so callers catch a single type.
        throw AgentServiceError(error.what());
    }
    // The reload must come before enable, so that the manager knows the units just written.
    systemctl({"daemon-reload"});
    // Only the socket unit is enabled. The service is started by the socket when a client
    // connects.
    systemctl({"enable", "--now", socketUnitName});
}

AgentService::Registration AgentService::registerAnew(bool unregisterFirst)
{
    Registration registration;
    try {
        // The folder is checked before unregistering, so a folder that cannot be registered leaves
        // the current registration in place.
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
    // Status is read even after a failure, so the caller sees what is actually registered.
    registration.status = status();
    return registration;
}

void AgentService::unregisterService()
{
    if (managerOffline())
        throw AgentServiceError(offlineText);
    // Both steps are tried: a socket that is gone already must not keep an agent running.
    std::optional<AgentServiceError> failure;
    // The socket goes first, then the service is stopped.
    for (const std::vector<std::string> &step : {std::vector<std::string>{"disable", "--now", socketUnitName},
                                                 std::vector<std::string>{"stop", serviceUnitName}}) {
        try {
            systemctl(step);
        } catch (const AgentServiceError &error) {
            // Only the first failure is kept; it is rethrown after both steps have run.
            if (!failure)
                failure = error;
        }
    }
    if (failure)
        throw *failure;
}

} // namespace quillbrook::platform
