#pragma once

#include "agent/AgentStatus.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/MoneyMoneyLocation.h"
#include "platform/AgentService.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillbrook::app {

// Everything the setup model reaches outside itself. The app takes standard(); tests change
// single members (a stand-in service manager or agent, a fixture database, short pauses).
struct SetupServices {
    // The service manager; the model calls it only on its one serial worker.
    std::shared_ptr<platform::AgentService> agentService;
    // The agent client's status and quitIfIdle requests; called on worker threads.
    std::function<std::optional<agent::AgentStatus>(std::chrono::nanoseconds timeout)> agentStatus;
    std::function<std::optional<bool>(std::chrono::nanoseconds timeout)> quitIfIdle;
    // The app's own database object, which always sees all accounts.
    std::shared_ptr<MoneyMoneyDatabase> database;
    // The live database file whose access the model probes.
    MoneyMoneyLocation location;
    // The program folder (where quillbrook and quillbrook-mcp are) and this build's number.
    std::string programFolder;
    std::optional<std::string> build;
    // The program runs from a place that goes away (an AppImage mount), where a registration
    // would point at nothing once the app has quit.
    bool transientLocation = false;
    // Whether the application is the active one (the poll only asks the agent then).
    std::function<bool()> applicationActive;
    // The preferences domain the sharing choice is written to.
    std::string preferencesDomain;

    std::chrono::milliseconds agentTimeout{5000};
    std::chrono::milliseconds quitPause{1000};
    std::chrono::milliseconds pollPeriod{5000};

    // The real ones: systemd user units for this program folder, the agent's socket, the
    // database object on MoneyMoney's live file, the standard preferences domain.
    static SetupServices standard();

    // A program folder inside the mount of the AppImage that runs it ($APPIMAGE set and the folder
    // inside $APPDIR), or inside a ".mount_" folder.
    static bool isTransientLocation(const std::string &programFolder);
};

} // namespace quillbrook::app
