/*
 * Builds the one-line message shown to the user from an AgentPathTaken record. The wording depends
 * on holder and, for an unreachable agent, on whether a file is still at the path.
 */
#include "platform/AgentPathTaken.h"

namespace quillbrook::platform {

std::string AgentPathTaken::description() const
{
    switch (holder) {
    case Holder::agent:
        return "Another agent is already listening at " + path;
    case Holder::unreachableAgent:
        if (fileThere)
            return "Another agent is running, but the socket at " + path +
                   " takes no connections, so no client reaches it";
        return "Another agent is running, but its socket file " + path + " is gone, so no client reaches it";
    case Holder::otherProgram:
        break;
    }
    // Only otherProgram reaches this point. Name "x" with pid 42 gives " (x, pid 42)", a pid alone
    // gives " (pid 42)", and neither adds nothing after the path.
    std::string listener;
    if (listenerName)
        listener = *listenerName;
    if (listenerPid)
        listener += (listener.empty() ? "pid " : ", pid ") + std::to_string(*listenerPid);
    return "Another program already listens at " + path + (listener.empty() ? "" : " (" + listener + ")");
}

} // namespace quillbrook::platform
