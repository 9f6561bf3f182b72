#include "agent/QuillbrookAgent.h"

#include "agent/AgentConfiguration.h"
#include "agent/ClientName.h"
#include "database/Error.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/MoneyMoneyLocation.h"
#include "database/PasswordStore.h"
#include "database/SnapshotManager.h"
#include "platform/CLocaleNumber.h"
#include "platform/ProcessInfo.h"
#include "platform/ProcessTable.h"
#include "protocol/StdioTransport.h"
#include "tools/QuillbrookServer.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quillbrook::agent {

namespace {

std::optional<std::chrono::nanoseconds> secondsFromEnvironment(const char *name)
{
    const char *text = std::getenv(name);
    if (!text)
        return std::nullopt;
    const auto seconds = platform::parseCLocaleDouble(text);
    if (!seconds || *seconds <= 0 || *seconds > 1e9)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*seconds));
}

std::shared_ptr<MoneyMoneyDatabase> makeDatabase()
{
    const std::string domain(SQLSetting::domain);
    return MoneyMoneyDatabase::create([domain] { return AccountAccessSetting::current(domain); },
                                      SnapshotManager(MoneyMoneyLocation{MoneyMoneyLocation::supportDirectory() /
                                                                         "Database/MoneyMoney.sqlite"},
                                                      SnapshotManager::defaultDirectory()),
                                      MoneyMoneyDatabase::standardIdleTimeout, PasswordStore::lookups);
}

} // namespace

QuillbrookAgent::Timing QuillbrookAgent::Timing::fromEnvironment()
{
    Timing timing;
    if (const auto timeout = secondsFromEnvironment("QUILLBROOK_AGENT_IDLE_TIMEOUT"))
        timing.idleTimeout = *timeout;
    if (const auto interval = secondsFromEnvironment("QUILLBROOK_AGENT_IDLE_CHECK"))
        timing.idleCheckInterval = *interval;
    return timing;
}

QuillbrookAgent::QuillbrookAgent() : QuillbrookAgent(Timing::fromEnvironment()) {}

QuillbrookAgent::QuillbrookAgent(Timing timing)
    : m_timing(timing), m_database(makeDatabase()), m_bundlePath(platform::resolvedProgramDirectory())
{
}

void QuillbrookAgent::run()
{
    platform::ignoreBrokenPipes();
    // Each client holds a descriptor or three for as long as it is served; the usual soft limit of
    // 1,024 is reached long before the hard one.
    platform::raiseDescriptorLimit();
    catchTermination();
    try {
        // Under socket activation the service manager's socket is used whatever the path would be.
        if (auto activated = platform::activatedSocket()) {
            m_listener = platform::AgentListener{std::move(*activated), true, platform::FileDescriptor(), std::nullopt};
        } else {
            const std::string path = platform::agentSocketPath(AgentConfiguration::machServiceName, true);
            std::optional<platform::AgentPathTaken> taken;
            m_listener = platform::listenAsAgent(path, &taken);
            if (!m_listener)
                exitNow(taken.value_or(platform::AgentPathTaken{platform::AgentPathTaken::Holder::agent, path})
                            .description() +
                        ", exiting");
            m_socketFile = m_listener->file;
        }
        m_wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_wake)
            throw std::system_error(errno, std::generic_category(), "Creating an event descriptor failed");
    } catch (const std::exception &error) {
        removeSocketFile();
        m_logger.exitReason(std::string("Agent cannot listen: ") + error.what(), true);
        ::_exit(1);
    }
    m_logger.log("Agent started");
    startLifetime();
    acceptLoop();
    // The listener is closed: the process ends once the last connection and session are over.
    std::unique_lock lock(m_mutex);
    for (;;)
        m_changed.wait(lock);
}

void QuillbrookAgent::acceptLoop()
{
    const int listener = m_listener->socket.get();
    // Non-blocking, so that accepting never waits while the lock is held.
    if (const int flags = fcntl(listener, F_GETFL); flags >= 0)
        fcntl(listener, F_SETFL, flags | O_NONBLOCK);

    // Out of descriptors, accept fails at once for as long as the connection waits in the queue:
    // the listener is left alone for a moment instead of being polled again in a busy loop, and
    // the queued clients are served once descriptors free up.
    constexpr int restMilliseconds = 200;
    bool resting = false;
    bool exhausted = false;
    for (;;) {
        pollfd entries[2] = {{m_wake.get(), POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(entries, resting ? 1 : 2, resting ? restMilliseconds : -1) < 0) {
            if (errno == EINTR)
                continue;
            m_logger.error(std::string("Waiting for connections failed: ") + std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        resting = false;

        const std::lock_guard lock(m_mutex);
        if (m_phase != Phase::serving) {
            // Closing our descriptor leaves connections that are still queued to the next agent
            // when the service manager holds the socket. A socket of our own takes no new ones
            // once its file is gone, so those already queued are served here to the end.
            if (m_socketFile) {
                removeSocketFile();
                acceptQueuedLocked(listener);
            }
            m_listener.reset();
            m_phase = Phase::closed;
            m_changed.notify_all();
            exitIfDrainedLocked();
            return;
        }
        const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            const int error = errno;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                resting = true;
                if (!exhausted)
                    m_logger.error(std::string("Accepting connections paused: ") + std::strerror(error));
                exhausted = true;
            } else if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR && error != ECONNABORTED) {
                m_logger.error(std::string("Accepting a connection failed: ") + std::strerror(error));
            }
            continue;
        }
        if (exhausted)
            m_logger.log("Accepting connections again");
        exhausted = false;
        platform::FileDescriptor connection(accepted);
        const auto peer = platform::peerCredentials(connection.get());
        if (!peer)
            continue;
        if (!admit(*peer))
            exitNow("Agent replaced on disk and a new MCP client connects, exiting");
        startConnection(std::move(connection), *peer);
    }
}

void QuillbrookAgent::startConnection(platform::FileDescriptor connection, const platform::PeerCredentials &peer)
{
    ++m_pendingConnections;
    try {
        std::thread(&QuillbrookAgent::handleConnection, this, std::move(connection), peer).detach();
    } catch (const std::system_error &error) {
        --m_pendingConnections;
        m_logger.error(std::string("Serving a connection failed: ") + error.what());
    }
}

void QuillbrookAgent::acceptQueuedLocked(int listener)
{
    for (;;) {
        const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // The queue is empty (or descriptors ran out: those clients then find the
            // connection closed and try again).
            return;
        }
        platform::FileDescriptor connection(accepted);
        if (const auto peer = platform::peerCredentials(connection.get()))
            startConnection(std::move(connection), *peer);
    }
}

void QuillbrookAgent::removeSocketFile() const
{
    // Once only: after removal the path may be bound anew, by systemd or by an agent that took
    // the lock this one gave up with its listener.
    std::call_once(m_socketFileRemoval, [this] {
        if (m_socketFile)
            platform::removeBoundSocketFile(*m_socketFile);
    });
}

bool QuillbrookAgent::admit(const platform::PeerCredentials &peer)
{
    // Exiting is left for when nothing else is going on: sessions and other connections would
    // end with the process.
    if (!m_sessions.empty() || m_pendingConnections > 0)
        return true;
    const auto name = platform::executableName(peer.pid);
    return !(name && *name == AgentConfiguration::programName(AgentConfiguration::mcpIdentifier) && isReplaced());
}

void QuillbrookAgent::handleConnection(platform::FileDescriptor connection, platform::PeerCredentials peer)
{
    try {
        if (AgentConfiguration::clientRequirement().isSatisfiedBy(peer)) {
            const auto deadline = Clock::now() + m_timing.requestTimeout;
            platform::sendFrame(connection.get(), {{"agent", kVersion}}, {}, deadline);
            dispatch(connection.get(), platform::receiveFrame(connection.get(), deadline));
        }
    } catch (const std::exception &) {
        // A request that is malformed, cut short or too late is closed without a reply.
    }
    connection.reset();
    connectionDone();
}

void QuillbrookAgent::dispatch(int connection, platform::Frame request)
{
    const auto method = request.message.find("method");
    const std::string name = method != request.message.end() && method->is_string() ? method->get<std::string>() : "";

    if (name == "serve" || name == "serveWithoutSQL") {
        const auto client = request.message.find("client");
        if (client == request.message.end() || !client->is_string() || request.descriptors.size() != 2)
            throw std::invalid_argument("malformed serve request");
        std::function<bool()> sqlQuery = [] { return false; };
        if (name == "serve")
            sqlQuery = [] { return SQLSetting::isOn(SQLSetting::domain); };
        runSession(connection, std::move(request.descriptors[0]), std::move(request.descriptors[1]),
                   cappedClientName(client->get<std::string>()), std::move(sqlQuery));
        return;
    }
    if (!request.descriptors.empty())
        throw std::invalid_argument("descriptors with a request that takes none");
    if (name == "ping")
        reply(connection, kVersion);
    else if (name == "status")
        // However many sessions and however long their names, the answer fits its frame.
        reply(connection, nlohmann::json::parse(status().fitted().encode()));
    else if (name == "quitIfIdle")
        reply(connection, quitIfIdle());
    else if (name == "quitWhenIdle")
        reply(connection, quitWhenIdle());
    else
        throw std::invalid_argument("unknown method");
}

void QuillbrookAgent::runSession(int connection, platform::FileDescriptor input, platform::FileDescriptor output,
                                 const std::string &client, std::function<bool()> sqlQuery)
{
    const SessionKey key = beginSession(client);
    m_logger.log("Session started for " + printableClientName(client));

    std::optional<std::string> failure;
    std::optional<std::string> endedBecause;
    try {
        protocol::StdioTransport transport(input.get(), output.get());
        const tools::QuillbrookServer server{m_database, std::nullopt, std::move(sqlQuery)};
        endedBecause = server.run(transport);
    } catch (const std::exception &error) {
        failure = describe(error);
        m_logger.error("Session failed: " + *failure);
    }

    input.reset();
    output.reset();
    // A session the server ended says why on the same line, with the client's name: that is
    // where a user looks when a client reports only that its connection closed.
    if (endedBecause) {
        m_logger.error("Session ended for " + printableClientName(client) + ": " + *endedBecause);
        failure = "Session ended: " + *endedBecause;
    } else {
        m_logger.log("Session ended for " + printableClientName(client));
    }
    endSession(key);
    // quillbrook-mcp may be gone by now (killed while the MCP client app went on): the reply is
    // then dropped.
    try {
        reply(connection, failure ? nlohmann::json(*failure) : nlohmann::json(nullptr));
    } catch (const std::exception &) {
    }
}

void QuillbrookAgent::reply(int connection, const nlohmann::json &value) const
{
    platform::sendFrame(connection, {{"reply", value}}, {}, Clock::now() + m_timing.requestTimeout);
}

AgentStatus QuillbrookAgent::status() const
{
    AgentStatus status;
    status.version = kVersion;
    {
        const std::lock_guard lock(m_mutex);
        // Keys grow with every session, so equal start times keep their order of arrival.
        std::multimap<AgentStatus::Date, const AgentStatus::Session *> byStart;
        for (const auto &[key, session] : m_sessions)
            byStart.emplace(session.started, &session);
        for (const auto &[started, session] : byStart)
            status.sessions.push_back(*session);
    }
    status.bundlePath = m_bundlePath;
    status.build = bundleBuild();
    if (isReplaced())
        status.replaced = true;
    return status;
}

bool QuillbrookAgent::isReplaced() const
{
    return m_executable.isReplaced();
}

} // namespace quillbrook::agent
