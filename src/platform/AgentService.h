#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillbrook::platform {

// A service-manager step that did not take; what() is the one line the user sees.
class AgentServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The background agent's registration with the user's service manager: two systemd user units,
// a socket unit that systemd listens on and a service unit that runs "quillbrook --agent" from
// the program folder when a client connects. systemctl is started by name from PATH, never
// through a shell, and killed when it takes longer than the time-out, so no step can hang.
//
// The members are virtual so the app's tests can put a stand-in in its place. Blocking: call
// them on a worker thread, never on a window's thread. Not safe for concurrent use: callers
// run every step on one serial worker.
class AgentService {
public:
    // The integer values are the ones the status line of "--register-agent" prints.
    enum class Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    static constexpr const char *socketUnitName = "io.corvantis.quillbrook.agent.socket";
    static constexpr const char *serviceUnitName = "io.corvantis.quillbrook.agent.service";
    static constexpr std::chrono::seconds standardTimeout{10};

    // The units run "quillbrook" in `programFolder`; they are written into `unitFolder`.
    AgentService(std::string programFolder, std::filesystem::path unitFolder,
                 std::chrono::nanoseconds timeout = standardTimeout);
    // The running program's folder and the user's unit folder.
    AgentService();
    virtual ~AgentService() = default;

    const std::string &programFolder() const { return m_programFolder; }
    const std::filesystem::path &unitFolder() const { return m_unitFolder; }

    // $XDG_CONFIG_HOME/systemd/user ($HOME/.config/systemd/user when unset or not absolute).
    static std::filesystem::path userUnitFolder();

    // Throws AgentServiceError when systemd cannot run a program from the program folder.
    void checkProgramFolder() const;

    // Why nothing can be registered (status() is notFound then).
    static constexpr const char *offlineText =
        "No systemd user session is running, so the background service cannot be registered. "
        "Quillbrook’s MCP server still works without it.";
    // Why a program folder is refused, for systemd's units and for the paths given to MCP clients.
    static constexpr const char *unsafeFolderText =
        "Quillbrook’s folder name contains a character that systemd does not accept (', \", \\, a control "
        "character, or bytes that are not UTF-8). Move Quillbrook to another folder.";
    // Whether `folder` can stand in a unit file and in a client's configuration: valid UTF-8 (unit
    // files and JSON are UTF-8; systemd ignores an ExecStart that is not), no quote, backslash or
    // control character (systemd has no way to pass them in an executable's name).
    static bool acceptsProgramFolder(const std::string &folder);

    // notFound without a running user manager; enabled when the socket unit is enabled;
    // else notRegistered. Never requiresApproval. Never throws.
    virtual Status status();
    // Refuses a program folder systemd cannot run from and a missing user manager (writing
    // nothing), then writes both units, reloads the manager and enables and starts the socket.
    // Throws AgentServiceError.
    virtual void registerService();
    // Disables and stops the socket, then stops the service. Throws AgentServiceError.
    virtual void unregisterService();

    // What a registration came to: the failure's text, if any, and the status read afterwards.
    struct Registration {
        std::optional<std::string> error;
        Status status = Status::notRegistered;
    };
    // Registers, first unregistering when asked (a failure of that step is ignored), and reads
    // the status in any case. A program folder systemd cannot run from fails before anything is
    // undone. Never throws.
    Registration registerAnew(bool unregisterFirst);

    // The two units' texts for `programFolder`; throws AgentServiceError for a folder that
    // systemd cannot take in ExecStart.
    static std::string socketUnit();
    static std::string serviceUnit(const std::string &programFolder);

private:
    // Runs "systemctl --user ARGUMENTS"; returns its standard output. A non-zero exit, a
    // failed start or the time-out throws AgentServiceError with systemctl's standard error
    // as one line.
    std::string systemctl(const std::vector<std::string> &arguments) const;
    bool managerOffline() const;

    std::string m_programFolder;
    std::filesystem::path m_unitFolder;
    std::chrono::nanoseconds m_timeout;
};

} // namespace quillbrook::platform
