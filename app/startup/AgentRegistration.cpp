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
    try {
        service.unregisterService();
    } catch (const std::exception &) {
        // Nothing was registered, or the old registration is gone anyway: register afresh.
    }
    try {
        service.registerService();
    } catch (const std::exception &error) {
        return fail(err, error.what());
    }
    // Every step answered success; a socket that still is not enabled did not take all the same.
    const Status status = service.status();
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
