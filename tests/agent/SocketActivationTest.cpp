// The agent under socket activation: a stand-in for the service manager holds the socket and
// starts `quillbrook --agent` with it whenever a connection waits and no agent runs.

#include "AgentHarness.h"

#include <fstream>

namespace quillbrook::agenttest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::size_t sessionCount(const json &status)
{
    return status.at("sessions").size();
}

class SocketActivationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (appProgram().empty())
            GTEST_SKIP() << "the quillbrook program is not built (QUILLBROOK_BUILD_APP=OFF)";
        m_program = m_world.copyProgram(appProgram(), "app", "quillbrook");
        Process::Options options;
        options.arguments = {activationProgram(), m_world.socketPath().string(), startsFile().string(),
                             m_program.string(), "--agent"};
        options.environment = m_world.environment();
        m_manager = std::make_unique<Process>(options);
        ASSERT_EQ(m_manager->readLine(), "ready");
    }

    fs::path startsFile() const { return m_world.folder() / "starts"; }

    // The process ids of the agents started so far.
    std::vector<pid_t> starts() const
    {
        std::vector<pid_t> pids;
        std::ifstream file(startsFile());
        for (pid_t pid = 0; file >> pid;)
            pids.push_back(pid);
        return pids;
    }

    // One whole session through quillbrook-mcp; its standard error.
    std::string servedSession() const
    {
        auto mcp = m_world.startMcp();
        McpSession session(*mcp);
        session.initialize();
        EXPECT_FALSE(session.callTool("list_accounts").value("isError", false));
        mcp->closeInput();
        EXPECT_EQ(mcp->exitCode(), 0);
        return mcp->readError();
    }

    TestWorld m_world;
    fs::path m_program;
    std::unique_ptr<Process> m_manager;
};

TEST_F(SocketActivationTest, TheFirstConnectionStartsTheAgentWhichServesOnTheHandedSocket)
{
    EXPECT_TRUE(starts().empty());
    EXPECT_EQ(servedSession(), "");
    EXPECT_EQ(starts().size(), 1u);
    // The same agent answers afterwards.
    EXPECT_EQ(sessionCount(m_world.probe("status")), 0u);
    EXPECT_EQ(servedSession(), "");
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(SocketActivationTest, AfterAQuitTheNextClientIsServedByANewAgent)
{
    EXPECT_EQ(servedSession(), "");
    EXPECT_EQ(m_world.probe("quit"), true);
    // Connections that arrive while the old agent winds down wait for the next one.
    EXPECT_EQ(servedSession(), "");
    const auto pids = starts();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_NE(pids.at(0), pids.at(1));
}

TEST_F(SocketActivationTest, AReplacedIdleAgentMakesWayForTheNewBuild)
{
    EXPECT_EQ(m_world.probe("ping"), "1.0");
    ASSERT_EQ(starts().size(), 1u);

    const fs::path fresh = m_program.string() + ".new";
    fs::copy_file(appProgram(), fresh);
    fs::permissions(fresh, fs::perms::owner_all);
    fs::rename(fresh, m_program);

    // The old agent exits when quillbrook-mcp connects; its next ping starts the new one, which
    // serves the session: no fallback to serving directly.
    EXPECT_EQ(servedSession(), "");
    EXPECT_EQ(starts().size(), 2u);
    EXPECT_FALSE(m_world.probe("status").contains("replaced"));
}

} // namespace
} // namespace quillbrook::agenttest
