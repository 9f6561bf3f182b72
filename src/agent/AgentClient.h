#pragma once

#include "agent/AgentStatus.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::agent {

// The calling side of the background agent's socket (io.corvantis.quillbrook.agent): every call
// opens its own connection and closes it when it is over. Nothing throws; every call but serve is
// bounded by its time-out and answers nothing rather than failing, so callers never hang on an
// agent that is missing, busy or refusing them.
//
// ping and serve demand that the agent is the app program `quillbrook` of this user (the
// credentials that come with its first frame); status and quitIfIdle talk to whatever agent
// answers, also one of another build or copy.
struct AgentClient {
    AgentClient() = delete;

    // The agent's version text.
    static std::optional<std::string> ping(std::chrono::nanoseconds timeout);
    // The agent's status record; nothing also when its answer does not read as one.
    static std::optional<AgentStatus> status(std::chrono::nanoseconds timeout);
    // The agent's status record, and whether an agent is there at all: false when there is no
    // socket or nobody listens on it, true also when the agent did not answer in time or its answer
    // did not read as a status (then it may well serve sessions).
    struct StatusAnswer {
        std::optional<AgentStatus> status;
        bool agentThere = false;
    };
    static StatusAnswer statusAnswer(std::chrono::nanoseconds timeout);
    // The agent's answer: true when it exits shortly, false while a session runs.
    static std::optional<bool> quitIfIdle(std::chrono::nanoseconds timeout);
    // The agent's answer: true when it exits shortly, or once the sessions it serves (those begun
    // meanwhile included) have ended. Nothing also from an agent of a build that does not know
    // the request.
    static std::optional<bool> quitWhenIdle(std::chrono::nanoseconds timeout);

    // Hands this process's standard input and output to the agent, which serves the MCP session
    // on them ("serve", or "serveWithoutSQL" when `sqlQuery` is false) under the name `client`,
    // and waits until the session is over. Nothing is handed over when the agent could not be
    // reached (see reachAttempts), or connecting, its identity or sending the request failed; the
    // caller then serves the client itself. An agent that goes away between the ping and the
    // request (its socket refuses, is gone or closes the connection, as while one agent replaces
    // another) is tried again from the pings, three hand-overs in all. Once the agent holds the streams, a failure text of
    // the agent, or of the connection breaking during the session, is written to standard error
    // after "quillbrook-mcp: "; only a broken connection counts as failed.
    enum class Served {
        notHandedOver, // the caller serves the client itself
        ended,         // the session ended, also with a failure the agent reported
        failed,        // the agent went away during the session (say, it was stopped)
    };
    static Served serve(const std::string &client, bool sqlQuery);

    // How many pings serve spends on reaching the agent, a second apart: three where the agent's
    // socket file exists (an agent may be starting, or replacing one that just exited), none where
    // it does not. Socket activation keeps the file for as long as the agent is registered, so
    // without it no agent can come and the client is served directly at once.
    static int reachAttempts();
};

// One line "quillbrook-mcp: TEXT" on standard error, written whole (also when interrupted) and
// never through stdio's buffers, which the session's streams may share.
void writeDiagnostic(std::string_view text);

} // namespace quillbrook::agent
