#include "agent/AgentClient.h"

#include "platform/AgentSocket.h"
#include "platform/Clock.h"
#include "platform/Frames.h"
#include "agent/AgentConfiguration.h"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quillbrook::agent {

namespace {

using namespace std::chrono_literals;
using platform::ContinuousClock;

constexpr auto pingTimeout = 5s;
constexpr auto pauseBetweenPings = 1s;
constexpr int pingAttempts = 3;
// Connecting, reading the hello and sending a serve request: an agent that answered a ping a
// moment ago does all of that at once.
constexpr auto handOverTimeout = 5s;

// Hand-overs tried in all: another try follows when the agent that answered the ping went away
// before it took the streams (it was replaced or asked to quit just then).
constexpr int handOverAttempts = 3;

constexpr std::string_view connectionFailedText = "Connection to the Quillbrook agent failed: ";

// A connection whose hello frame has arrived; with `demandAgent` only when it came from the app
// program of this user. `connected`, when given, is set once the socket accepted the connection
// (or its queue stayed full): something listens there.
std::optional<platform::FileDescriptor> openConnection(bool demandAgent, ContinuousClock::time_point deadline,
                                                       bool *connected = nullptr)
{
    const std::string path = platform::agentSocketPath(AgentConfiguration::machServiceName, false);
    platform::FileDescriptor socket;
    try {
        socket = platform::connectToAgent(path, demandAgent, deadline);
    } catch (const std::system_error &error) {
        if (connected && error.code() == std::errc::timed_out)
            *connected = true;
        throw;
    }
    if (connected)
        *connected = true;
    const platform::Frame hello = platform::receiveFrame(socket.get(), deadline);
    if (!hello.message.contains("agent"))
        return std::nullopt;
    if (demandAgent &&
        (!hello.credentials || !AgentConfiguration::agentRequirement().isSatisfiedBy(*hello.credentials)))
        return std::nullopt;
    return socket;
}

// One request and its "reply" member, all within `timeout`; nothing on any failure. `agentThere`,
// when given, tells whether anything answered the connection (so that no reply means an agent
// that did not answer rather than none at all).
std::optional<nlohmann::json> call(const nlohmann::json &request, bool demandAgent, std::chrono::nanoseconds timeout,
                                   bool *agentThere = nullptr)
{
    const auto deadline = ContinuousClock::now() + timeout;
    if (agentThere)
        *agentThere = false;
    try {
        const auto socket = openConnection(demandAgent, deadline, agentThere);
        if (!socket)
            return std::nullopt;
        platform::sendFrame(socket->get(), request, {}, deadline);
        const platform::Frame answer = platform::receiveFrame(socket->get(), deadline);
        const auto reply = answer.message.find("reply");
        if (reply == answer.message.end())
            return std::nullopt;
        return *reply;
    } catch (...) {
        return std::nullopt;
    }
}

bool reach()
{
    const int attempts = AgentClient::reachAttempts();
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (AgentClient::ping(pingTimeout))
            return true;
        if (attempt < attempts)
            platform::sleepUntil(ContinuousClock::now() + pauseBetweenPings);
    }
    return false;
}

// How a session the agent held ended: normally, with a failure the agent reported (the session
// was served and ended; its text is for the client's log), or with the connection to the agent
// broken (the session was cut off).
struct SessionOutcome {
    std::optional<std::string> text;
    bool connectionBroke = false;
};

SessionOutcome sessionOutcome(int socket)
{
    try {
        const platform::Frame answer = platform::receiveFrame(socket);
        const auto reply = answer.message.find("reply");
        if (reply != answer.message.end() && reply->is_null())
            return {};
        if (reply != answer.message.end() && reply->is_string())
            return {reply->get<std::string>(), false};
        return {std::string(connectionFailedText) + "The agent's answer could not be read", true};
    } catch (const std::exception &error) {
        return {std::string(connectionFailedText) + error.what(), true};
    }
}

// Whether a hand-over failed because the agent went away (its socket refused, was removed or
// closed the connection), as it does while one agent replaces another: the next agent may take it.
bool agentWentAway(const std::exception &error)
{
    if (const auto *frame = dynamic_cast<const platform::FrameError *>(&error))
        return frame->kind() == platform::FrameError::Kind::closed ||
               frame->kind() == platform::FrameError::Kind::failed;
    if (const auto *system = dynamic_cast<const std::system_error *>(&error)) {
        const std::error_code code = system->code();
        return code == std::errc::connection_refused || code == std::errc::no_such_file_or_directory ||
               code == std::errc::connection_reset;
    }
    return false;
}

enum class HandOver { done, refused, agentGone };

// Opens a connection to the agent and sends the serve request with this process's standard
// streams; `socket` then holds the connection that the session's outcome comes on.
HandOver handOver(const std::string &client, bool sqlQuery, std::optional<platform::FileDescriptor> &socket)
{
    try {
        const auto deadline = ContinuousClock::now() + handOverTimeout;
        socket = openConnection(true, deadline);
        if (!socket)
            return HandOver::refused;
        const nlohmann::json request = {{"method", sqlQuery ? "serve" : "serveWithoutSQL"}, {"client", client}};
        platform::sendFrame(socket->get(), request, {STDIN_FILENO, STDOUT_FILENO}, deadline);
        return HandOver::done;
    } catch (const std::exception &error) {
        // Nothing was handed over (a frame cut short is dropped whole by the agent).
        return agentWentAway(error) ? HandOver::agentGone : HandOver::refused;
    } catch (...) {
        return HandOver::refused;
    }
}

std::optional<bool> booleanReply(const char *method, std::chrono::nanoseconds timeout)
{
    const auto reply = call({{"method", method}}, false, timeout);
    if (!reply || !reply->is_boolean())
        return std::nullopt;
    return reply->get<bool>();
}

} // namespace

std::optional<std::string> AgentClient::ping(std::chrono::nanoseconds timeout)
{
    const auto reply = call({{"method", "ping"}}, true, timeout);
    if (!reply || !reply->is_string())
        return std::nullopt;
    return reply->get<std::string>();
}

std::optional<AgentStatus> AgentClient::status(std::chrono::nanoseconds timeout)
{
    return statusAnswer(timeout).status;
}

AgentClient::StatusAnswer AgentClient::statusAnswer(std::chrono::nanoseconds timeout)
{
    StatusAnswer answer;
    const auto reply = call({{"method", "status"}}, false, timeout, &answer.agentThere);
    if (reply)
        answer.status = AgentStatus::fromJson(*reply);
    return answer;
}

std::optional<bool> AgentClient::quitIfIdle(std::chrono::nanoseconds timeout)
{
    return booleanReply("quitIfIdle", timeout);
}

std::optional<bool> AgentClient::quitWhenIdle(std::chrono::nanoseconds timeout)
{
    return booleanReply("quitWhenIdle", timeout);
}

int AgentClient::reachAttempts()
{
    try {
        const std::string path = platform::agentSocketPath(AgentConfiguration::machServiceName, false);
        struct stat file {};
        if (::lstat(path.c_str(), &file) != 0 && errno == ENOENT)
            return 0;
    } catch (const std::system_error &) {
        return 0; // no private folder, so no socket in it
    }
    return pingAttempts;
}

AgentClient::Served AgentClient::serve(const std::string &client, bool sqlQuery)
{
    std::optional<platform::FileDescriptor> socket;
    for (int attempt = 1;; ++attempt) {
        if (!reach())
            return Served::notHandedOver;
        const HandOver outcome = handOver(client, sqlQuery, socket);
        if (outcome == HandOver::done)
            break;
        // The caller serves the client itself.
        if (outcome == HandOver::refused || attempt == handOverAttempts)
            return Served::notHandedOver;
    }

    // The session lasts as long as the MCP client app keeps it; meanwhile this process only waits.
    const SessionOutcome outcome = sessionOutcome(socket->get());
    if (outcome.text)
        writeDiagnostic(*outcome.text);
    return outcome.connectionBroke ? Served::failed : Served::ended;
}

void writeDiagnostic(std::string_view text)
{
    std::string line = "quillbrook-mcp: ";
    line += text;
    line += '\n';
    std::string_view rest(line);
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace quillbrook::agent
