#include "model/SetupServices.h"

#include "platform/ProcessTable.h"
#include "server/AgentClient.h"
#include "server/AgentConfiguration.h"

#include <QGuiApplication>

#include <cstdlib>

namespace quillbrook::app {

SetupServices SetupServices::standard()
{
    SetupServices services;
    services.programFolder = platform::programDirectory();
    services.agentService = std::make_shared<platform::AgentService>();
    services.agentStatus = [](std::chrono::nanoseconds timeout) { return AgentClient::status(timeout); };
    services.quitIfIdle = [](std::chrono::nanoseconds timeout) { return AgentClient::quitIfIdle(timeout); };
    services.location = MoneyMoneyLocation{MoneyMoneyLocation::supportDirectory() / "Database/MoneyMoney.sqlite"};
    // The app's own reads see every account, whatever the user shares with agents.
    services.database = MoneyMoneyDatabase::create([] { return AccountAccess::all(); },
                                                   SnapshotManager(services.location, SnapshotManager::defaultDirectory()),
                                                   MoneyMoneyDatabase::standardIdleTimeout, PasswordStore::lookups);
    services.build = bundleBuild();
    services.transientLocation = isTransientLocation(services.programFolder);
    services.applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    services.preferencesDomain = std::string(SQLSetting::domain);
    return services;
}

bool SetupServices::isTransientLocation(const std::string &programFolder)
{
    // A read-only folder is no sign: /usr is read-only on many systems. Only a place that
    // vanishes when the app quits is, as an AppImage's mount is.
    if (const char *image = std::getenv("APPIMAGE"); image && image[0])
        return true;
    for (const auto &component : std::filesystem::path(programFolder))
        if (component.string().starts_with(".mount_"))
            return true;
    return false;
}

} // namespace quillbrook::app
