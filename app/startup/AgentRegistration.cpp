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

// Waits while an agent may serve sessions that registering anew would end: while it lists any,
// and while it does not answer at all (it may be busy serving, or its answer may not read). Says
// which, once each.
void waitForSessions(std::FILE *out, std::chrono::milliseconds poll)
{
    bool toldSessions = false;
    bool toldSilence = false;
    for (;;) {
        const auto answer = agent::AgentClient::statusAnswer(std::chrono::seconds(5));
        if (!answer.agentThere || (answer.status && answer.status->sessionCount() == 0))
            return;
        if (answer.status && !toldSessions) {
            toldSessions = true;
            write(out, "The background agent serves " + std::to_string(answer.status->sessionCount()) +
                           " session(s): " + clientList(*answer.status) +
                           ". Waiting for them to end; run \"quillbrook --register-agent --force\" to register now "
                           "and end them.\n");
        } else if (!answer.status && !toldSilence) {
            toldSilence = true;
            write(out, "The background agent does not answer, so it may be serving sessions. Waiting for it to "
                       "answer; run \"quillbrook --register-agent --force\" to register now and end them.\n");
        }
        std::this_thread::sleep_for(poll);
    }
}

} // namespace

int registerAgent(platform::AgentService &service, bool force, std::FILE *out, std::FILE *err,
                  std::chrono::milliseconds poll)
{
    using Status = platform::AgentService::Status;
    if (!force)
        waitForSessions(out, poll);
    const auto registration = service.registerAnew(true);
    if (registration.error)
        return fail(err, *registration.error);
    // Every step answered success; a socket that still is not enabled did not take all the same.
    const Status status = registration.status;
    if (status != Status::enabled)
        return fail(err, "systemd does not report " + std::string(platform::AgentService::socketUnitName) +
                             " as enabled (status " + std::to_string(static_cast<int>(status)) + ").");
    write(out, "Agent registered for " + service.programFolder() + " (status " +
                   std::to_string(static_cast<int>(status)) + ")\n");
    return 0;
}

} // namespace quillbrook::app
