#include "startup/AgentRegistration.h"

#include "agent/AgentClient.h"
#include "agent/ClientName.h"

#include <string>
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

// Waits while an agent may serve sessions that replacing it would end: while it lists any, and
// while it does not answer at all (it may be busy serving, or its answer may not read).
void waitForSessions(std::FILE *out, std::chrono::milliseconds poll, Told &told)
{
    for (;;) {
        const auto answer = agent::AgentClient::statusAnswer(std::chrono::seconds(5));
        if (!answer.agentThere || (answer.status && answer.status->sessionCount() == 0))
            return;
        if (answer.status && !told.sessions) {
            told.sessions = true;
            write(out, "The background agent serves " + std::to_string(answer.status->sessionCount()) +
                           " session(s): " + clientList(*answer.status) +
                           ". Waiting for them to end; run \"quillbrook --register-agent --force\" to register now "
                           "and end them.\n");
        } else if (!answer.status && !told.silence) {
            told.silence = true;
            write(out, "The background agent does not answer, so it may be serving sessions. Waiting for it to "
                       "answer; run \"quillbrook --register-agent --force\" to register now and end them.\n");
        }
        std::this_thread::sleep_for(poll);
    }
}

// Lets the running agent make way for one started from the new units, cutting nothing: asked to
// quit while it serves no session, it stops accepting, serves what it accepted to its end and
// exits, while new connections wait in systemd's socket for the next agent. A session that began
// after the last look is waited for like the others.
void replaceRunningAgent(std::FILE *out, std::chrono::milliseconds poll, Told &told)
{
    for (;;) {
        if (agent::AgentClient::quitIfIdle(std::chrono::seconds(5)).value_or(false))
            return;
        if (!agent::AgentClient::statusAnswer(std::chrono::seconds(5)).agentThere)
            return;
        waitForSessions(out, poll, told);
    }
}

} // namespace

int registerAgent(platform::AgentService &service, bool force, std::FILE *out, std::FILE *err,
                  std::chrono::milliseconds poll)
{
    using Status = platform::AgentService::Status;
    Told told;
    if (!force)
        waitForSessions(out, poll, told);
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
