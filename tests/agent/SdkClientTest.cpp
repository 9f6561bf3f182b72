// The official TypeScript MCP SDK as a real client of quillbrook-mcp (tests/mcp/client.mjs), both
// serving directly and handing over to a running agent.

#include "AgentHarness.h"

#include "database/DatabaseError.h"

#include <filesystem>

namespace quillbrook::agenttest {
namespace {

// What MCP client apps built on the official SDKs pass to a server they start, less what they
// take from the user's session: no session bus address, no TMPDIR, no locale.
const std::string reducedEnvironment = "HOME,PATH,XDG_RUNTIME_DIR,XDG_CONFIG_HOME";

// Runs the client script (with `clientOptions` after a --sql that `sql` asks for) against
// quillbrook-mcp with `serverArguments`; its standard error.
std::string runClient(const TestWorld &world, bool sql, const std::vector<std::string> &serverArguments,
                      const std::vector<std::string> &clientOptions = {}, const std::string &scriptName = "client.mjs")
{
    const std::string script = testsFolder() + "/mcp/" + scriptName;
    Process::Options options;
    options.arguments = {nodeProgram(), script};
    if (sql)
        options.arguments.push_back("--sql");
    options.arguments.insert(options.arguments.end(), clientOptions.begin(), clientOptions.end());
    options.arguments.push_back(mcpProgram());
    options.arguments.insert(options.arguments.end(), serverArguments.begin(), serverArguments.end());
    options.environment = world.environment();
    options.pipeInput = false;
    Process client(options);
    std::string output;
    while (const auto line = client.readLine())
        output += *line + "\n";
    const std::string errors = client.readError();
    EXPECT_EQ(client.exitCode(), 0) << output << errors;
    EXPECT_NE(output.find(" passed, 0 failed\n"), std::string::npos) << output << errors;
    return errors;
}

class SdkClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (nodeProgram().empty())
            GTEST_SKIP() << "node was not found when the build was configured";
        if (!std::filesystem::exists(testsFolder() + "/node_modules/@modelcontextprotocol/sdk"))
            FAIL() << "the MCP SDK is not installed: run \"npm ci\" in tests/";
    }
};

TEST_F(SdkClientTest, EveryToolAnswersWithinItsOutputSchemaWhenServingDirectly)
{
    TestWorld world;
    world.allowSQL(true);
    runClient(world, true, {"--direct"});
    world.allowSQL(false);
    runClient(world, false, {"--direct"});
}

TEST_F(SdkClientTest, AServerStartedWithAReducedEnvironmentFindsTheKeyringOnTheRuntimeFoldersBus)
{
    // The keyring's bus is where desktop sessions put it, and only XDG_RUNTIME_DIR leads there.
    TestWorld world(TestWorld::SessionBus::runtimeFolder);
    runClient(world, false, {"--direct"}, {"--only-environment", reducedEnvironment});
}

TEST_F(SdkClientTest, WithNoSessionBusAnywhereTheToolsNameTheUnreachableKeyring)
{
    TestWorld world(TestWorld::SessionBus::none);
    const std::string expected = DatabaseError::keyringUnreachable().description();
    ASSERT_NE(expected.find("keyring"), std::string::npos);
    ASSERT_NE(expected, DatabaseError::noPassword().description());
    runClient(world, false, {"--direct"}, {"--only-environment", reducedEnvironment, "--expect-error", expected});
}

TEST_F(SdkClientTest, EveryToolAnswersWithinItsOutputSchemaThroughTheAgent)
{
    if (appProgram().empty())
        GTEST_SKIP() << "the quillbrook program is not built (QUILLBROOK_BUILD_APP=OFF)";
    TestWorld world;
    auto agent = world.startAgent();
    world.allowSQL(true);
    // quillbrook-mcp says so when it has to serve directly.
    EXPECT_EQ(runClient(world, true, {}), "");
    EXPECT_EQ(runClient(world, false, {"--no-sql"}), "");
    EXPECT_TRUE(agent->running());
    EXPECT_EQ(world.probe("status").at("sessions"), json::array());
}

// Parallel tool calls, and calls the client gives up (tests/mcp/together.mjs), served directly and
// through the agent.
TEST_F(SdkClientTest, CallsSentTogetherAreEachAnsweredInTimeAndAnAbortedCallStops)
{
    TestWorld world;
    world.allowSQL(true);
    runClient(world, false, {"--direct"}, {}, "together.mjs");
    if (appProgram().empty())
        return;
    auto agent = world.startAgent();
    EXPECT_EQ(runClient(world, false, {}, {}, "together.mjs"), "");
    EXPECT_TRUE(agent->running());
}

} // namespace
} // namespace quillbrook::agenttest
