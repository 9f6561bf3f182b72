#include "model/SetupServices.h"

#include "platform/ProcessTable.h"
#include "agent/AgentClient.h"
#include "agent/AgentConfiguration.h"

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>

namespace quillbrook::app {

SetupServices SetupServices::standard()
{
    SetupServices services;
    services.programFolder = platform::programDirectory();
    services.agentService = std::make_shared<platform::AgentService>();
    services.agentStatus = [](std::chrono::nanoseconds timeout) { return agent::AgentClient::status(timeout); };
    services.quitIfIdle = [](std::chrono::nanoseconds timeout) { return agent::AgentClient::quitIfIdle(timeout); };
    services.location = MoneyMoneyLocation{MoneyMoneyLocation::supportDirectory() / "Database/MoneyMoney.sqlite"};
    // The app's own reads see every account, whatever the user shares with agents.
    services.database = MoneyMoneyDatabase::create([] { return AccountAccess::all(); },
                                                   SnapshotManager(services.location, SnapshotManager::defaultDirectory()),
                                                   MoneyMoneyDatabase::standardIdleTimeout, PasswordStore::lookups);
    services.build = agent::bundleBuild();
    services.transientLocation = isTransientLocation(services.programFolder);
    services.applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    services.preferencesDomain = std::string(agent::SQLSetting::domain);
    return services;
}

bool SetupServices::isTransientLocation(const std::string &programFolder)
{
    // A read-only folder is no sign: /usr is read-only on many systems. Only a place that
    // vanishes when the app quits is, as an AppImage's mount is.
    //
    // An AppImage passes APPIMAGE and APPDIR (its mount) on to every program it starts, so an
    // installed Quillbrook started from an editor's AppImage inherits them: they count only when
    // this program runs from inside that mount.
    const char *image = std::getenv("APPIMAGE");
    const char *mount = std::getenv("APPDIR");
    if (image && image[0] && mount && mount[0] == '/') {
        std::error_code error;
        const auto folder = std::filesystem::weakly_canonical(programFolder, error);
        const auto root = std::filesystem::weakly_canonical(mount, error);
        const auto inside = folder.lexically_relative(root);
        if (!error && !inside.empty() && *inside.begin() != "..")
            return true;
    }
    for (const auto &component : std::filesystem::path(programFolder))
        if (component.string().starts_with(".mount_"))
            return true;
    return false;
}

} // namespace quillbrook::app
