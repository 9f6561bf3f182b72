// When the background agent ends by itself (idle, or its executable replaced on disk) and when systemd stops it.

#include "AgentHarness.h"

#include "agent/LinuxTexts.h"

namespace quillbrook::agenttest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

#define REQUIRE_APP()                                                                                                \
    if (appProgram().empty())                                                                                        \
    GTEST_SKIP() << "the quillbrook program is not built (QUILLBROOK_BUILD_APP=OFF)"

std::size_t sessionCount(const json &status)
{
    return status.at("sessions").size();
}

// Puts a new file in place of `program`, as an update does.
void replace(const fs::path &program)
{
    const fs::path fresh = program.string() + ".new";
    fs::copy_file(appProgram(), fresh, fs::copy_options::overwrite_existing);
    fs::permissions(fresh, fs::perms::owner_all);
    fs::rename(fresh, program);
}

// Ends the agent's last session from the client's side: both programs exit cleanly.
void endLastSession(Process &mcp, Process &agent)
{
    mcp.closeInput();
    EXPECT_EQ(mcp.exitCode(), 0);
    EXPECT_EQ(mcp.readError(), "");
    EXPECT_EQ(agent.exitCode(), 0);
}

const std::vector<std::string> quickIdle = {"QUILLBROOK_AGENT_IDLE_TIMEOUT=1", "QUILLBROOK_AGENT_IDLE_CHECK=0.1"};

TEST(AgentExitTest, AnIdleAgentExitsByItselfButNotWhileItServes)
{
    REQUIRE_APP();
    TestWorld world;
    {
        auto agent = world.startAgent(quickIdle);
        EXPECT_EQ(agent->exitCode(), 0);
        // Started by hand, it says why it ends on standard error too.
        EXPECT_EQ(agent->readError(), "quillbrook: agent: Agent idle, exiting\n");
    }

    auto agent = world.startAgent(quickIdle);
    auto mcp = world.startMcp();
    McpSession session(*mcp);
    session.initialize();
    // Well past the idle time-out, the session is still served.
    for (int call = 0; call < 6; ++call) {
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(session.callTool("database_status").value("isError", false));
    }
    EXPECT_TRUE(agent->running());
    endLastSession(*mcp, *agent);
}

TEST(AgentExitTest, AReplacedAgentServesOnAndExitsAfterItsLastSession)
{
    REQUIRE_APP();
    TestWorld world;
    const fs::path program = world.copyProgram(appProgram(), "app", "quillbrook");
    auto agent = world.startAgent({}, program.string());

    auto first = world.startMcp();
    McpSession firstSession(*first);
    firstSession.initialize();
    replace(program);
    EXPECT_EQ(world.probe("status").at("replaced"), true);
    EXPECT_FALSE(firstSession.callTool("list_accounts").value("isError", false));

    // A newcomer while a session runs is served, and the running session goes on.
    auto second = world.startMcp();
    McpSession secondSession(*second);
    secondSession.initialize();
    EXPECT_FALSE(secondSession.callTool("list_accounts").value("isError", false));
    EXPECT_EQ(sessionCount(world.probe("status")), 2u);
    EXPECT_FALSE(firstSession.callTool("list_accounts").value("isError", false));

    first->closeInput();
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(agent->running());
    EXPECT_FALSE(secondSession.callTool("database_status").value("isError", false));
    second->closeInput();
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(second->readError(), "");
    EXPECT_EQ(agent->exitCode(), 0);
}

TEST(AgentExitTest, AReplacedIdleAgentExitsWhenQuillbrookMcpConnects)
{
    REQUIRE_APP();
    TestWorld world;
    const fs::path program = world.copyProgram(appProgram(), "app", "quillbrook");
    auto agent = world.startAgent({}, program.string());
    replace(program);

    // The app asking for the status is still answered.
    EXPECT_EQ(world.probe("status").at("replaced"), true);
    EXPECT_TRUE(agent->running());

    // Started by hand, nobody starts the new build: quillbrook-mcp ends up serving directly.
    auto mcp = world.startMcp();
    EXPECT_EQ(agent->exitCode(), 0);
    McpSession session(*mcp);
    session.initialize();
    EXPECT_FALSE(session.callTool("list_accounts").value("isError", false));
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
    EXPECT_EQ(mcp->readError(), "quillbrook-mcp: " + std::string(agent::LinuxTexts::agentNotReachable.onLinux) + "\n");
}

TEST(AgentExitTest, AReplacedIdleAgentExitsAtItsNextIdleCheck)
{
    REQUIRE_APP();
    TestWorld world;
    const fs::path program = world.copyProgram(appProgram(), "app", "quillbrook");
    auto agent = world.startAgent({"QUILLBROOK_AGENT_IDLE_CHECK=0.1"}, program.string());
    EXPECT_EQ(world.probe("ping"), "1.0");
    replace(program);
    EXPECT_EQ(agent->exitCode(), 0);
}

// The package's removal deletes the programs: the agent serves its session to the end and then
// exits, so nothing of the package keeps running.
TEST(AgentExitTest, AnUninstalledAgentExitsAfterItsLastSession)
{
    REQUIRE_APP();
    TestWorld world;
    const fs::path prefix = world.folder() / "usr";
    {
        Process::Options options;
        options.arguments = {QUILLBROOK_CMAKE_COMMAND, "--install", QUILLBROOK_BINARY_DIR, "--prefix", prefix.string()};
        options.pipeOutput = false;
        Process install(options);
        ASSERT_EQ(install.exitCode(), 0) << install.readError();
    }
    ASSERT_TRUE(fs::is_symlink(prefix / "bin" / "quillbrook"));
    auto agent = world.startAgent({}, (prefix / "bin" / "quillbrook").string());
    auto mcp = world.startMcp({}, {}, (prefix / "lib" / "quillbrook" / "quillbrook-mcp").string());
    McpSession session(*mcp);
    session.initialize();
    EXPECT_FALSE(session.callTool("database_status").value("isError", false));

    fs::remove_all(prefix);
    EXPECT_EQ(world.probe("status").at("replaced"), true);
    EXPECT_FALSE(session.callTool("database_status").value("isError", false));
    EXPECT_TRUE(agent->running());

    endLastSession(*mcp, *agent);
}

TEST(AgentExitTest, StoppedBySystemdTheAgentSaysSoAndEndsItsSessions)
{
    REQUIRE_APP();
    TestWorld world;
    auto agent = world.startAgent();
    auto mcp = world.startMcp();
    McpSession session(*mcp);
    session.initialize();
    agent->kill(SIGTERM);
    EXPECT_EQ(agent->exitCode(), 0);
    EXPECT_EQ(agent->readError(), "quillbrook: agent: Agent stopped (SIGTERM), exiting\n");
    EXPECT_EQ(mcp->exitCode(), 1);
}

} // namespace
} // namespace quillbrook::agenttest
