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
#include "mcp/Usage.h"
#include "platform/AgentSocket.h"
#include "platform/CommandLine.h"
#include "platform/SecretService.h"
#include "protocol/StdioTransport.h"
#include "tools/QuillbrookServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using namespace quillbrook;

bool hasFlag(const std::vector<std::string> &arguments, std::string_view flag)
{
    return std::find(arguments.begin() + 1, arguments.end(), flag) != arguments.end();
}

platform::CommandLine commandLine()
{
    return platform::CommandLine("quillbrook-mcp", std::string(mcp::usage), agent::versionLine(),
                                 [](const std::vector<std::string> &arguments, std::size_t index) -> std::size_t {
                                     return arguments[index] == "--direct" || arguments[index] == "--no-sql";
                                 });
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
        // A session ended because the client did not take an answer in time ends with an error.
        if (const std::optional<std::string> endedBecause = server.run(transport)) {
            agent::writeDiagnostic("Session ended: " + *endedBecause);
            finish(1);
        }
    } catch (const std::exception &error) {
        agent::writeDiagnostic(describe(error));
        finish(1);
    }
    finish(0);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> arguments;
    for (int index = 0; index < argc && argv[index]; ++index)
        arguments.emplace_back(argv[index]);
    if (arguments.empty()) // a starter may pass no argument zero
        arguments.emplace_back("quillbrook-mcp");
    if (const auto answer = commandLine().answer(arguments))
        platform::CommandLine::finish(*answer);
    platform::ignoreBrokenPipes();
    // Before any thread: MCP client apps often start servers without the session bus's address.
    platform::adoptSessionBus();
    const bool direct = hasFlag(arguments, "--direct");
    const bool sqlQuery = !hasFlag(arguments, "--no-sql");
    const auto database = makeDatabase();

    if (direct)
        serveDirectly(database, std::nullopt, sqlQuery);

    // A session the agent broke off (it was stopped, say) ends with a failure the client can see.
    if (const auto served = agent::AgentClient::serve(agent::clientName(), sqlQuery);
        served != agent::AgentClient::Served::notHandedOver)
        finish(served == agent::AgentClient::Served::ended ? 0 : 1);

    agent::writeDiagnostic(agent::LinuxTexts::agentNotReachable.onLinux);
    std::string accessHint(agent::LinuxTexts::directAccessHint.onLinux);
    accessHint += argc > 0 && argv[0] ? argv[0] : "";
    serveDirectly(database, std::move(accessHint), sqlQuery);
}
