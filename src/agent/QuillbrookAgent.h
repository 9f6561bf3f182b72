#pragma once

#include "platform/AgentSocket.h"
#include "platform/Clock.h"
#include "platform/ExecutableWatch.h"
#include "platform/FileDescriptor.h"
#include "platform/Frames.h"
#include "platform/PeerIdentity.h"
#include "platform/SystemLog.h"
#include "agent/AgentStatus.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook {
class MoneyMoneyDatabase;
}

namespace quillbrook::agent {

// The background agent: `quillbrook --agent`, started by the service manager on the first
// connection to its socket (or by hand). It holds the one database object of its process and runs
// one MCP server per serve request, directly on the two descriptors the client passed, so the MCP
// client app's lines flow between that app and the agent. It answers ping, status and quit
// requests, exits by itself after an idle time, and exits early when its executable has been
// replaced on disk so that the next connection starts the new build.
//
// Protocol (one request per connection): the agent sends the hello frame {"agent":"1.0"}, the
// client one request frame, the agent one {"reply":...} frame, then the connection closes.
// Only quillbrook-mcp and the app program of the agent's own user are served; any other peer is
// closed before the hello. A malformed request, an unknown method or the wrong number of
// descriptors closes every received descriptor and the connection without a reply.
//
// Exits, always with status 0 and always after the listening socket has been closed (so a client
// arriving meanwhile is never accepted and then dropped; under socket activation it waits for the
// next agent). A socket file the agent bound itself is removed first, so that clients see at once
// that no agent is there, and the connections already waiting on it are served:
//  - idle for idleTimeout (looked at every idleCheckInterval at most);
//  - executable replaced: replacedDelay after the last session ended;
//  - executable replaced and a new quillbrook-mcp connects while nothing else is going on: at
//    once, unanswered, so that its next ping starts the new build; while sessions run the
//    newcomer is served like any other client;
//  - an accepted quit request: quitDelay later; asked to quit when idle while it serves sessions,
//    quitDelay after the last of them (those begun meanwhile included) has ended.
// Sessions and connections already accepted when an exit is decided are served to their end
// first. SIGTERM (how systemd stops a service), and SIGINT and SIGHUP (Ctrl+C in the terminal
// that started it by hand, or that terminal closing) end the agent at once, sessions and all,
// with a line in the log naming the signal, status 0, and the socket file it bound removed.
class QuillbrookAgent {
public:
    struct Timing {
        std::chrono::nanoseconds idleTimeout = std::chrono::seconds(600);
        std::chrono::nanoseconds idleCheckInterval = std::chrono::seconds(30);
        std::chrono::nanoseconds replacedDelay = std::chrono::seconds(1);
        std::chrono::nanoseconds quitDelay = std::chrono::milliseconds(500);
        // How long an accepted connection may take to send its request.
        std::chrono::nanoseconds requestTimeout = std::chrono::seconds(30);

        // The defaults, with the idle time-out and the check interval taken from
        // QUILLBROOK_AGENT_IDLE_TIMEOUT and QUILLBROOK_AGENT_IDLE_CHECK (seconds, fractions allowed)
        // when they hold a positive number: tests set them to see an idle exit in moments.
        static Timing fromEnvironment();
    };

    // The agent of this process; opens nothing yet (the database connects on its first use).
    QuillbrookAgent();
    explicit QuillbrookAgent(Timing timing);
    QuillbrookAgent(const QuillbrookAgent &) = delete;
    QuillbrookAgent &operator=(const QuillbrookAgent &) = delete;

    // Listens on the agent socket (the one handed over by socket activation, else the path it
    // binds itself) and serves until one of the exits ends the process. When another agent is
    // already live at the path the process exits 0 at once; when the socket cannot be set up it
    // logs why and exits 1.
    [[noreturn]] void run();

private:
    using Clock = platform::ContinuousClock;
    using SessionKey = std::uint64_t;

    enum class Phase {
        serving, // accepting connections
        closing, // an exit was decided; the accept loop is to close the listener
        closed,  // the listener is closed; the process exits once nothing is left to serve
    };

    struct IdleCheck {
        Clock::time_point due;
        std::chrono::system_clock::time_point idleSince;
    };

    // ---- connections (QuillbrookAgent.cpp) ----
    void acceptLoop();
    // Under m_mutex: serves `connection` on a thread of its own, counted until it is closed.
    void startConnection(platform::FileDescriptor connection, const platform::PeerCredentials &peer);
    // Under m_mutex, with the socket file removed: takes every connection still queued on the
    // listener, so that none is dropped when it closes.
    void acceptQueuedLocked(int listener);
    // Removes the socket file this agent bound (at most once, and only while it is still ours).
    void removeSocketFile() const;
    // Under m_mutex: false when the process is to exit at once for this peer (replaced on disk).
    bool admit(const platform::PeerCredentials &peer);
    void handleConnection(platform::FileDescriptor connection, platform::PeerCredentials peer);
    void dispatch(int connection, platform::Frame request);
    void runSession(int connection, platform::FileDescriptor input, platform::FileDescriptor output,
                    const std::string &client, std::function<bool()> sqlQuery);
    void reply(int connection, const nlohmann::json &value) const;
    AgentStatus status() const;
    bool isReplaced() const;

    // ---- sessions and exits (AgentLifetime.cpp); the *Locked members expect m_mutex held ----
    void startLifetime();
    void timerLoop();
    // Before the socket is set up: SIGTERM, SIGINT and SIGHUP are noted from then on; the
    // thread that ends the agent for them starts with the lifetime (watchTermination).
    void catchTermination();
    void watchTermination();
    SessionKey beginSession(const std::string &client);
    void endSession(SessionKey key);
    void connectionDone();
    bool quitIfIdle();
    // True: exits as an accepted quit does, at once when it serves no session, else once the
    // last of its sessions has ended (those begun meanwhile included).
    bool quitWhenIdle();
    void quitLocked(std::unique_lock<std::mutex> &lock);
    void scheduleIdleExitLocked(std::chrono::system_clock::time_point idleSince);
    void runIdleCheckLocked(const IdleCheck &check);
    void beginExitLocked(std::chrono::nanoseconds delay);
    void exitIfDrainedLocked();
    [[noreturn]] void exitNow(std::string_view message) const;

    const Timing m_timing;
    const std::shared_ptr<MoneyMoneyDatabase> m_database;
    const platform::SystemLog m_logger{"agent"};
    const platform::ExecutableWatch m_executable;
    const std::optional<std::string> m_bundlePath;
    std::optional<platform::AgentListener> m_listener;
    // Set once in run() before any other thread starts; read without the lock.
    std::optional<platform::BoundSocketFile> m_socketFile;
    mutable std::once_flag m_socketFileRemoval;
    platform::FileDescriptor m_wake; // eventfd: wakes the accept loop when an exit begins
    platform::FileDescriptor m_terminations; // the read end of the stopping signals' pipe

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<SessionKey, AgentStatus::Session> m_sessions;
    SessionKey m_nextKey = 1;
    int m_pendingConnections = 0; // accepted and not yet closed, the connections of sessions included
    std::optional<IdleCheck> m_idleCheck;
    Phase m_phase = Phase::serving;
    bool m_quitWhenIdle = false; // asked to quit once no session is left
    Clock::time_point m_exitNotBefore{};
};

} // namespace quillbrook::agent
