// When the background agent ends by itself (idle, or its executable replaced on disk) and when systemd stops it.

#include "AgentHarness.h"

#include "agent/LinuxTexts.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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

// systemd stops the agent with SIGTERM; started by hand in a terminal, Ctrl+C (SIGINT) or the
// terminal closing (SIGHUP) end it the same way: it says why, ends its sessions, leaves no socket
// file that would make every later client wait for it, and exits with the same status.
TEST(AgentExitTest, StoppedBySystemdOrFromItsTerminalTheAgentSaysSoAndEndsItsSessions)
{
    REQUIRE_APP();
    TestWorld world;
    for (const auto &[signal, name] : std::vector<std::pair<int, std::string>>{
             {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        auto agent = world.startAgent();
        auto mcp = world.startMcp();
        McpSession session(*mcp);
        session.initialize();
        agent->kill(signal);
        EXPECT_EQ(agent->exitCode(), 0);
        EXPECT_EQ(agent->readError(), "quillbrook: agent: Agent stopped (" + name + "), exiting\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(world.socketPath())));
        EXPECT_EQ(mcp->exitCode(), 1);
    }
}

// Started with SIGHUP ignored (nohup) the agent outlives its terminal, as its starter asked.
TEST(AgentExitTest, AnAgentStartedUnderNohupOutlivesItsTerminal)
{
    REQUIRE_APP();
    TestWorld world;
    Process::Options options;
    options.program = "/usr/bin/nohup";
    options.arguments = {"nohup", appProgram(), "--agent"};
    options.environment = world.environment();
    options.pipeInput = options.pipeOutput = false;
    Process agent(options);
    EXPECT_EQ(world.statusWhen([](const json &) { return true; }).value("version", ""), "1.0");
    agent.kill(SIGHUP);
    EXPECT_EQ(world.probe("ping"), "1.0");
    EXPECT_TRUE(agent.running());
    agent.kill(SIGINT);
    EXPECT_EQ(agent.exitCode(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(world.socketPath())));
}

// The identity of the file at `path`: nothing when there is none.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const fs::path &path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return std::pair(status.st_dev, status.st_ino);
}

// A listening socket bound at `path` in place of the file there, as systemd binds its socket when
// its socket unit starts while an agent started by hand is still running.
int takeOverPath(const fs::path &path)
{
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, 8), 0);
    return listener;
}

// Waits until a process that is not our child is gone.
void waitUntilGone(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + failSafe;
    while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(::kill(pid, 0), 0) << "the agent did not end";
}

// A socket file that outlives its agent makes every later quillbrook-mcp wait for an agent that
// cannot come. An agent removes the file it bound itself when it ends, never the one systemd
// passed it, nor one that was bound at its path after it.
TEST(AgentExitTest, AnAgentRemovesTheSocketFileItBoundAndNoOther)
{
    REQUIRE_APP();
    enum class Start { byHand, activated, byHandThenPathTakenOver };
    enum class End { sigterm, idle };
    struct Case {
        const char *name;
        Start start;
        End end;
    };
    const std::vector<Case> cases = {
        {"by hand, SIGTERM", Start::byHand, End::sigterm},
        {"by hand, idle", Start::byHand, End::idle},
        {"activated, SIGTERM", Start::activated, End::sigterm},
        {"activated, idle", Start::activated, End::idle},
        {"path taken over, SIGTERM", Start::byHandThenPathTakenOver, End::sigterm},
        {"path taken over, idle", Start::byHandThenPathTakenOver, End::idle},
    };
    TestWorld world;
    const fs::path socket = world.socketPath();
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::remove(socket);
        const std::vector<std::string> idle = testCase.end == End::idle ? quickIdle : std::vector<std::string>{};

        if (testCase.start == Start::activated) {
            const fs::path starts = world.folder() / "starts";
            fs::remove(starts);
            Process::Options options;
            options.arguments = {activationProgram(), socket.string(), starts.string(), appProgram(), "--agent"};
            options.environment = world.environment(idle);
            Process manager(options);
            ASSERT_EQ(manager.readLine(), "ready");
            const auto bound = fileIdentity(socket);
            EXPECT_EQ(world.probe("ping"), "1.0");
            pid_t agent = 0;
            std::ifstream(starts) >> agent;
            ASSERT_GT(agent, 0);
            if (testCase.end == End::sigterm)
                ::kill(agent, SIGTERM);
            waitUntilGone(agent);
            EXPECT_EQ(fileIdentity(socket), bound);
            continue;
        }

        auto agent = world.startAgent(idle);
        EXPECT_TRUE(fileIdentity(socket).has_value());
        int taker = -1;
        std::unique_ptr<Process> mcp;
        if (testCase.start == Start::byHandThenPathTakenOver) {
            // A session keeps the idle agent running until the path is taken over.
            mcp = world.startMcp();
            McpSession session(*mcp);
            session.initialize();
            taker = takeOverPath(socket);
        }
        const auto present = fileIdentity(socket);
        if (testCase.end == End::sigterm)
            agent->kill(SIGTERM);
        if (mcp)
            mcp->closeInput();
        EXPECT_EQ(agent->exitCode(), 0);
        if (testCase.start == Start::byHand)
            EXPECT_FALSE(fileIdentity(socket).has_value());
        else
            EXPECT_EQ(fileIdentity(socket), present);
        if (taker >= 0)
            ::close(taker);
    }
}

} // namespace
} // namespace quillbrook::agenttest
