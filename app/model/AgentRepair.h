#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillbrook::app {

// What the background-service row reports beside the plain registration status.
struct AgentRepair {
    enum class Kind {
        // The running agent must be replaced but serves MCP clients (`clients`: their names,
        // unique and sorted; `otherCopy`: it belongs to another copy of the app).
        waitingForClients,
        // The agent runs from another copy of the app (`path`, when known).
        otherCopy,
        unreachable,
        // A repair is due, but the app runs from a temporary place (an AppImage mount).
        moveToApplications,
        // The automatic re-registration of this run has been used and the agent still does not answer.
        failed,
    };

    Kind kind = Kind::failed;
    QStringList clients;
    bool otherCopy = false;
    std::optional<QString> path;

    static AgentRepair waitingForClients(QStringList clients, bool otherCopy)
    {
        return AgentRepair{Kind::waitingForClients, std::move(clients), otherCopy, {}};
    }
    static AgentRepair anotherCopy(std::optional<QString> path) { return AgentRepair{Kind::otherCopy, {}, false, std::move(path)}; }
    static AgentRepair unreachableAgent() { return AgentRepair{Kind::unreachable, {}, false, {}}; }
    static AgentRepair moveToApplications() { return AgentRepair{Kind::moveToApplications, {}, false, {}}; }
    static AgentRepair failedRepair() { return AgentRepair{Kind::failed, {}, false, {}}; }

    bool operator==(const AgentRepair &) const = default;
};

} // namespace quillbrook::app
