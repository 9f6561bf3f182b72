// The setup model with the real background agent, started on demand by a stand-in for systemd's
// socket activation, asked through the agent probe (a program named "quillbrook", as the agent
// demands of its clients).

#include "agent/AgentHarness.h"

#include "ModelTesting.h"

#include "model/SetupModel.h"
#include "server/AgentConfiguration.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace quillbrook::app {
namespace {

namespace fs = std::filesystem;
using agenttest::Process;
using agenttest::TestWorld;
using apptest::await;
using apptest::FakeAgentService;
using apptest::processEventsUntil;

class SetupModelRealAgentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (agenttest::appProgram().empty())
            GTEST_SKIP() << "the quillbrook program is not built";
        own = world.copyProgram(agenttest::appProgram(), "app", "quillbrook");
    }

    // Listens on the agent's socket and starts `program --agent` on demand.
    void startActivation(const fs::path &program)
    {
        Process::Options options;
        options.arguments = {agenttest::activationProgram(), world.socketPath().string(), starts().string(),
                             program.string(), "--agent"};
        options.environment = world.environment();
        manager = std::make_unique<Process>(options);
        ASSERT_EQ(manager->readLine(), "ready");
    }

    fs::path starts() const { return world.folder() / "starts"; }

    std::vector<pid_t> startedAgents() const
    {
        std::vector<pid_t> pids;
        std::ifstream file(starts());
        for (pid_t pid = 0; file >> pid;)
            pids.push_back(pid);
        return pids;
    }

    // A registration that the stand-in carries out as systemd would: unregistering stops the
    // socket and its agent, registering starts activation of this copy.
    SetupServices services()
    {
        agentService->onUnregister([this] { manager.reset(); });
        agentService->onRegister([this] { startActivation(own); });
        SetupServices services;
        services.agentService = agentService;
        services.agentStatus = [this](std::chrono::nanoseconds) -> std::optional<AgentStatus> {
            const agenttest::json answer = world.probe("status");
            return answer.is_null() ? std::nullopt : AgentStatus::fromJson(answer);
        };
        services.quitIfIdle = [this](std::chrono::nanoseconds) -> std::optional<bool> {
            const agenttest::json answer = world.probe("quit");
            return answer.is_boolean() ? std::optional(answer.get<bool>()) : std::nullopt;
        };
        services.location = MoneyMoneyLocation{world.folder() / "missing.sqlite"};
        services.database = MoneyMoneyDatabase::create([] { return AccountAccess::all(); },
                                                        SnapshotManager(services.location, world.folder() / "snapshots"));
        services.programFolder = own.parent_path().string();
        services.build = bundleBuild();
        services.applicationActive = [] { return true; };
        services.preferencesDomain = "io.corvantis.quillbrook";
        return services;
    }

    TestWorld world;
    fs::path own;
    std::unique_ptr<Process> manager;
    std::shared_ptr<FakeAgentService> agentService =
        std::make_shared<FakeAgentService>(platform::AgentService::Status::enabled);
};

TEST_F(SetupModelRealAgentTest, AnAgentOfThisCopyAndBuildIsHealthy)
{
    startActivation(own);
    SetupModel model(services(), false);
    await([&](auto done) { model.refreshAgent(done); });

    ASSERT_TRUE(model.agentInfo());
    EXPECT_EQ(model.agentInfo()->bundlePath, fs::canonical(own.parent_path()).string());
    EXPECT_EQ(model.agentInfo()->build, bundleBuild());
    EXPECT_TRUE(model.agentInfo()->sessions.empty());
    EXPECT_FALSE(model.agentRepair());
    EXPECT_TRUE(agentService->changes().empty());
    EXPECT_EQ(startedAgents().size(), 1u);
}

TEST_F(SetupModelRealAgentTest, AnIdleAgentOfAnotherCopyIsReplacedByThisOne)
{
    const fs::path other = world.copyProgram(agenttest::appProgram(), "other", "quillbrook");
    startActivation(other);
    SetupModel model(services(), false);
    await([&](auto done) { model.refreshAgent(done); });

    EXPECT_EQ(agentService->changes(), (std::vector<std::string>{"unregister", "register"}));
    ASSERT_TRUE(model.agentInfo());
    EXPECT_EQ(model.agentInfo()->bundlePath, fs::canonical(own.parent_path()).string());
    EXPECT_FALSE(model.agentRepair());
}

// The running agent is of another build: asked to quit, it exits, and the next request starts
// the agent anew.
TEST_F(SetupModelRealAgentTest, AnIdleAgentOfAnotherBuildQuitsAndTheNextRequestStartsItAnew)
{
    startActivation(own);
    SetupServices setup = services();
    setup.build = "another build";
    SetupModel model(setup, false);
    await([&](auto done) { model.refreshAgent(done); });

    ASSERT_FALSE(startedAgents().empty());
    const pid_t first = startedAgents().front();
    processEventsUntil([&] { return kill(first, 0) != 0; });
    EXPECT_TRUE(model.agentInfo());
    EXPECT_FALSE(model.agentRepair());
    EXPECT_TRUE(agentService->changes().empty());

    // The next pass finds the fresh agent, which again is of another build.
    const agenttest::json status = world.statusWhen([](const agenttest::json &) { return true; });
    EXPECT_GE(startedAgents().size(), 2u);
    EXPECT_EQ(status.value("build", ""), bundleBuild().value_or(""));
}

} // namespace
} // namespace quillbrook::app
