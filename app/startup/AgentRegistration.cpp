#include "startup/AgentRegistration.h"

#include <string>

namespace quillbrook::app {

namespace {

int fail(std::FILE *err, const std::string &text)
{
    const std::string line = "Registering the agent failed: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
    return 1;
}

} // namespace

int registerAgent(platform::AgentService &service, std::FILE *out, std::FILE *err)
{
    using Status = platform::AgentService::Status;
    const auto registration = service.registerAnew(true);
    if (registration.error)
        return fail(err, *registration.error);
    // Every step answered success; a socket that still is not enabled did not take all the same.
    const Status status = registration.status;
    if (status != Status::enabled)
        return fail(err, "systemd does not report " + std::string(platform::AgentService::socketUnitName) +
                             " as enabled (status " + std::to_string(static_cast<int>(status)) + ").");
    const std::string line = "Agent registered for " + service.programFolder() + " (status " +
                             std::to_string(static_cast<int>(status)) + ")\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    return 0;
}

} // namespace quillbrook::app
