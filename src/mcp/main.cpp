// quillbrook-mcp: the stdio MCP server that MCP client apps start. It hands its standard input and
// output to Quillbrook's background agent, which holds the rights to read MoneyMoney's data, and
// serves the client itself only when the agent cannot be reached or "--direct" says so.

#include "agent/AgentClient.h"
#include "agent/AgentConfiguration.h"
#include "agent/ClientName.h"
#include "agent/LinuxTexts.h"
#include "database/Error.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/MoneyMoneyLocation.h"
#include "database/PasswordStore.h"
#include "database/SnapshotManager.h"
#include "platform/AgentSocket.h"
#include "platform/SecretService.h"
#include "protocol/StdioTransport.h"
#include "tools/QuillbrookServer.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

using namespace quillbrook;

bool hasFlag(int argc, char **argv, std::string_view flag)
{
    for (int index = 1; index < argc; ++index) {
        if (argv[index] == flag)
            return true;
    }
    return false;
}

std::shared_ptr<MoneyMoneyDatabase> makeDatabase()
{
    const std::string domain(agent::SQLSetting::domain);
    return MoneyMoneyDatabase::create([domain] { return agent::AccountAccessSetting::current(domain); },
                                      SnapshotManager(MoneyMoneyLocation{MoneyMoneyLocation::supportDirectory() /
                                                                         "Database/MoneyMoney.sqlite"},
                                                      SnapshotManager::defaultDirectory()),
                                      MoneyMoneyDatabase::standardIdleTimeout, PasswordStore::lookups);
}

// The process ends here, without running destructors: the database object's idle thread and the
// descriptors handed to the agent need no tidying, and nothing of ours is buffered.
[[noreturn]] void finish(int status)
{
    std::fflush(nullptr);
    ::_exit(status);
}

[[noreturn]] void serveDirectly(const std::shared_ptr<MoneyMoneyDatabase> &database,
                                std::optional<std::string> accessHint, bool sqlQuery)
{
    const tools::QuillbrookServer server{database, std::move(accessHint),
                                  [sqlQuery] { return sqlQuery && agent::SQLSetting::isOn(agent::SQLSetting::domain); }};
    try {
        protocol::StdioTransport transport(STDIN_FILENO, STDOUT_FILENO);
        server.run(transport);
    } catch (const Error &error) {
        agent::writeDiagnostic(error.description());
        finish(1);
    } catch (const std::exception &error) {
        agent::writeDiagnostic(error.what());
        finish(1);
    }
    finish(0);
}

} // namespace

int main(int argc, char **argv)
{
    platform::ignoreBrokenPipes();
    // Before any thread: MCP client apps often start servers without the session bus's address.
    platform::adoptSessionBus();
    const bool direct = hasFlag(argc, argv, "--direct");
    const bool sqlQuery = !hasFlag(argc, argv, "--no-sql");
    const auto database = makeDatabase();

    if (direct)
        serveDirectly(database, std::nullopt, sqlQuery);

    if (agent::AgentClient::serve(agent::clientName(), sqlQuery))
        finish(0);

    agent::writeDiagnostic(agent::LinuxTexts::agentNotReachable.onLinux);
    std::string accessHint(agent::LinuxTexts::directAccessHint.onLinux);
    accessHint += argc > 0 && argv[0] ? argv[0] : "";
    serveDirectly(database, std::move(accessHint), sqlQuery);
}
