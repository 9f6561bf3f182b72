#pragma once

#include "platform/AgentPathTaken.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/RuntimeFolder.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quillbrook::platform {

// When a wait gives up (on the continuous clock); nothing waits without end.
using Deadline = std::optional<ContinuousClock::time_point>;

// Where the folders that may hold the agent's socket live. Only tests point
// them elsewhere.
struct AgentSocketRoots {
    std::string runUser{runUserRoot};
    std::string temporary = "/tmp";
};

// The path of the agent's Unix socket named `serviceName`, the same in every
// program of this user:
//  1. <runtime folder>/<serviceName> when the user has a runtime folder
//     (runtimeFolder(): $XDG_RUNTIME_DIR, else /run/user/<uid>);
//  2. else /tmp/io.corvantis.quillbrook-<uid>/agent, in a private folder: it
//     must be a folder (not a link) owned by this user with no group or other
//     permissions. With `createFolder` a missing folder is made (mode 0700).
// Throws std::system_error when the private folder of case 2 is missing (and
// not to be made) or unfit, since a socket there could be anyone's.
std::string agentSocketPath(std::string_view serviceName, bool createFolder, const AgentSocketRoots &roots = {});

// A stream socket connected to `path`, with close-on-exec set, and
// passCredentials() set before connecting when `withCredentials`, so that the
// first frame already carries the agent's credentials. Throws
// std::system_error (ENOENT: no socket; ECONNREFUSED: nobody listens; ETIMEDOUT:
// the listener's queue stayed full until the deadline).
FileDescriptor connectToAgent(const std::string &path, bool withCredentials, Deadline deadline = std::nullopt);

// The socket file an agent bound itself, as it was right after binding.
struct BoundSocketFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// The agent's listening socket.
struct AgentListener {
    FileDescriptor socket;
    // True when the service manager handed the socket over (socket activation).
    bool activated = false;
    // Held while the agent listens at a path it bound itself, so that a second
    // agent started by hand finds the place taken.
    FileDescriptor lock;
    // The file this process bound; nothing for a handed-over socket, whose file
    // belongs to the service manager.
    std::optional<BoundSocketFile> file;
};

// The socket the service manager passed (LISTEN_PID is this process and
// LISTEN_FDS is 1: descriptor 3), made close-on-exec; the LISTEN_*
// variables are then removed from the environment so that child processes do
// not take it for theirs. Nothing when this process was not socket-activated
// or descriptor 3 is no listening stream socket.
std::optional<FileDescriptor> activatedSocket();

// The listening socket of an agent: the activated one when there is one,
// otherwise `path` bound by this process (socket file mode 0600). A socket
// file left by an agent that is gone (it refuses connections) is replaced;
// nothing is returned when another agent holds the place (its lock), or a
// program that holds no lock listens at `path`; `taken`, when given, then
// says which, as it is at that moment. Throws std::system_error when the
// socket cannot be made (also when something that is no socket is in the
// way).
std::optional<AgentListener> listenAsAgent(const std::string &path, std::optional<AgentPathTaken> *taken = nullptr);

// Removes `file` when the path still names the socket file that was bound:
// systemd, or an agent started after this one let go of the lock, may have
// bound a new socket at the same path since, which stays. Call it while the
// listening socket is still open: that keeps the bound file's inode from being
// reused by another. Whether it removed the file; never throws.
bool removeBoundSocketFile(const BoundSocketFile &file);

// The next connection on a listening socket, close-on-exec. Throws
// std::system_error.
FileDescriptor acceptConnection(int listener);

// Sets SIGPIPE to be ignored for the whole process, so that writing to a
// closed connection fails with EPIPE instead of ending the process.
void ignoreBrokenPipes();

} // namespace quillbrook::platform
