#include "startup/AgentRegistration.h"

#include "agent/AgentClient.h"
#include "agent/ClientName.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include <thread>

namespace quillbrook::app {

namespace {

void write(std::FILE *file, const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

int fail(std::FILE *err, const std::string &text)
{
    write(err, "Registering the agent failed: " + text + "\n");
    return 1;
}

// The clients of the running agent's sessions, as text to print ("…" for those it does not list).
std::string clientList(const agent::AgentStatus &status)
{
    std::string text;
    for (const auto &session : status.sessions)
        text += (text.empty() ? "" : ", ") + agent::printableClientName(session.client);
    if (status.moreSessions)
        text += (text.empty() ? "" : ", ") + std::string("…");
    return text;
}

// What registering has said about why it waits: each is said once.
struct Told {
    bool sessions = false;
    bool silence = false;
};

// The sessions the first answer of the agent named: those it listed, told apart by client and start
// (its own record of both), and, when it listed not all, the others by their start, which was no
// later than that answer.
class NamedSessions {
public:
    bool known() const { return m_known; }

    void name(const agent::AgentStatus &status)
    {
        m_known = true;
        m_listed = status.sessions;
        m_someUnlisted = status.moreSessions.value_or(0) > 0;
        m_named = std::chrono::time_point_cast<agent::AgentStatus::Date::duration>(std::chrono::system_clock::now());
    }

    // Whether `status` still lists one of them. It lists its oldest sessions first, so while any
    // named one runs, one is listed.
    bool anyIn(const agent::AgentStatus &status) const
    {
        return std::any_of(status.sessions.begin(), status.sessions.end(), [this](const auto &session) {
            return std::find(m_listed.begin(), m_listed.end(), session) != m_listed.end() ||
                   (m_someUnlisted && session.started <= m_named);
        });
    }

private:
    bool m_known = false;
    std::vector<agent::AgentStatus::Session> m_listed;
    bool m_someUnlisted = false;
    agent::AgentStatus::Date m_named{};
};

enum class WaitFor {
    namedSessions, // the sessions the agent names at its first answer
    idle,          // no session at all
};

// Waits while the running agent serves sessions that replacing it would end, and while it does not
// answer at all (it may be busy serving, or its answer may not read). Waiting for the sessions it
// named, those begun later are left to the handover (replaceRunningAgent).
void waitForSessions(std::FILE *out, std::chrono::milliseconds poll, Told &told, WaitFor what)
{
    NamedSessions named;
    for (;;) {
        const auto answer = agent::AgentClient::statusAnswer(std::chrono::seconds(5));
        if (!answer.agentThere || (answer.status && answer.status->sessionCount() == 0))
            return;
        if (answer.status && what == WaitFor::namedSessions) {
            if (named.known() && !named.anyIn(*answer.status))
                return;
            if (!named.known())
                named.name(*answer.status);
            if (!told.sessions)
                write(out, "The background agent serves " + std::to_string(answer.status->sessionCount()) +
                               " session(s): " + clientList(*answer.status) +
                               ". Waiting for them to end; run \"quillbrook --register-agent --force\" to register "
                               "now and end them.\n");
            told.sessions = true;
        } else if (!answer.status && !told.silence) {
            told.silence = true;
            write(out, "The background agent does not answer, so it may be serving sessions. Waiting for it to "
                       "answer; run \"quillbrook --register-agent --force\" to register now and end them.\n");
        }
        std::this_thread::sleep_for(poll);
    }
}

// Lets the running agent make way for one started from the new units, cutting nothing. Asked to
// quit while it serves no session, it stops accepting, serves what it accepted to its end and
// exits, while new connections wait in systemd's socket for the next agent. Serving sessions begun
// since the look, it is asked to do so once it serves none, and keeps taking clients until then:
// they would otherwise wait in the socket as long as the longest session lasts. An agent of a
// build that knows no such request is waited for until it serves no session.
void replaceRunningAgent(std::FILE *out, std::chrono::milliseconds poll, Told &told)
{
    bool toldBusy = false;
    for (;;) {
        if (agent::AgentClient::quitIfIdle(std::chrono::seconds(5)).value_or(false))
            return;
        const auto answer = agent::AgentClient::statusAnswer(std::chrono::seconds(5));
        if (!answer.agentThere)
            return;
        if (answer.status && answer.status->sessionCount() > 0 && !toldBusy) {
            toldBusy = true;
            const std::string sessions = std::to_string(answer.status->sessionCount()) +
                                         " session(s) begun since: " + clientList(*answer.status);
            if (agent::AgentClient::quitWhenIdle(std::chrono::seconds(5)).value_or(false)) {
                write(out, "The background agent serves " + sessions +
                               ". It makes way for the new registration as soon as it serves none.\n");
                return;
            }
            write(out, "The background agent serves " + sessions +
                           ", and cannot be asked to make way once they end. Waiting until it serves none; run "
                           "\"quillbrook --register-agent --force\" to register now and end them.\n");
        }
        waitForSessions(out, poll, told, WaitFor::idle);
    }
}
} // namespace

int registerAgent(platform::AgentService &service, bool force, std::FILE *out, std::FILE *err,
                  std::chrono::milliseconds poll)
{
    using Status = platform::AgentService::Status;
    Told told;
    if (!force)
        waitForSessions(out, poll, told, WaitFor::namedSessions);
    // Unregistering stops the socket and the agent, sessions and all; without --force the units
    // are replaced in place instead, and the socket keeps listening all along.
    const auto registration = service.registerAnew(force);
    if (registration.error)
        return fail(err, *registration.error);
    // Every step answered success; a socket that still is not enabled did not take all the same.
    const Status status = registration.status;
    if (status != Status::enabled)
        return fail(err, "systemd does not report " + std::string(platform::AgentService::socketUnitName) +
                             " as enabled (status " + std::to_string(static_cast<int>(status)) + ").");
    if (!force)
        replaceRunningAgent(out, poll, told);
    write(out, "Agent registered for " + service.programFolder() + " (status " +
                   std::to_string(static_cast<int>(status)) + ")\n");
    return 0;
}

} // namespace quillbrook::app
