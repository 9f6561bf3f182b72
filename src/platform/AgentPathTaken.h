#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace quillbrook::platform {

// Why an agent started by hand does not listen at its socket's path: the place is taken, and
// description() says by what, as it is at that moment.
struct AgentPathTaken {
    enum class Holder {
        // Another agent holds the path's lock and listens there.
        agent,
        // Another agent holds the lock, but nothing takes connections at the path: its socket file
        // was removed (or it is ending and removed it itself), or a dead socket is in its place.
        unreachableAgent,
        // No agent holds the lock, yet a program listens at the path: systemd's socket of the
        // registered agent, say.
        otherProgram,
    };

    Holder holder = Holder::agent;
    std::string path;
    // unreachableAgent: whether some file is at the path.
    bool fileThere = false;
    // otherProgram: the process that made the listening socket, where the kernel tells it.
    std::optional<pid_t> listenerPid{};
    std::optional<std::string> listenerName{};

    std::string description() const;
};

} // namespace quillbrook::platform
