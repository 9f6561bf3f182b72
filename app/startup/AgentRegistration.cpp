#include "startup/AgentRegistration.h"

#include "agent/AgentClient.h"

#include <string>
#include <thread>
#include <vector>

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

// The clients the running agent serves; none when no agent answers.
std::vector<std::string> runningSessions()
{
    std::vector<std::string> clients;
    if (const auto status = agent::AgentClient::status(std::chrono::seconds(5)))
        for (const auto &session : status->sessions)
            clients.push_back(session.client);
    return clients;
}

std::string joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const auto &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

int registerAgent(platform::AgentService &service, bool force, std::FILE *out, std::FILE *err,
                  std::chrono::milliseconds poll)
{
    using Status = platform::AgentService::Status;
    if (!force) {
        auto clients = runningSessions();
        if (!clients.empty())
            write(out, "The background agent serves " + std::to_string(clients.size()) + " session(s): " +
                           joined(clients) + ". Waiting for them to end; run \"quillbrook --register-agent --force\" "
                           "to register now and end them.\n");
        while (!clients.empty()) {
            std::this_thread::sleep_for(poll);
            clients = runningSessions();
        }
    }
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
