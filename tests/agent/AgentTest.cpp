// The background agent started by hand (`quillbrook --agent`) and quillbrook-mcp handing its
// standard streams over to it.

#include "AgentHarness.h"

#include "platform/AgentSocket.h"
#include "platform/Frames.h"
#include "agent/LinuxTexts.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <future>
#include <thread>

namespace quillbrook::agenttest {
namespace {

using namespace std::chrono_literals;

#define REQUIRE_APP()                                                                                                \
    if (appProgram().empty())                                                                                        \
    GTEST_SKIP() << "the quillbrook program is not built (QUILLBROOK_BUILD_APP=OFF)"

std::size_t sessionCount(const json &status)
{
    return status.at("sessions").size();
}

// A client app of the given name: a shell installed as <name>.app/Contents/MacOS/<name> that
// runs quillbrook-mcp, so that quillbrook-mcp names its client after that app.
std::unique_ptr<Process> startMcpFromApp(const TestWorld &world, const std::string &app,
                                         const std::vector<std::string> &arguments = {})
{
    const auto shell = world.copyProgram("/bin/sh", app + ".app/Contents/MacOS", app);
    Process::Options options;
    options.program = shell.string();
    options.arguments = {app, "-c", "\"$0\" \"$@\"; exit $?", mcpProgram()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = world.environment();
    return std::make_unique<Process>(options);
}

// The probe playing an agent in `mode` ("fake-agent", "vanishing-agent") at the world's socket;
// `more` follows the socket on its command line.
std::unique_ptr<Process> startStandInAgent(const TestWorld &world, const std::string &mode,
                                           const std::vector<std::string> &more = {})
{
    Process::Options options;
    options.arguments = {world.copyProgram(probeProgram(), "fake", "quillbrook").string(), mode,
                         world.socketPath().string()};
    options.arguments.insert(options.arguments.end(), more.begin(), more.end());
    options.environment = world.environment();
    return std::make_unique<Process>(options);
}

bool connectionAccepted(const std::filesystem::path &path)
{
    try {
        platform::connectToAgent(path.string(), false);
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

// The processor time a process has used so far (user and system), from /proc/PID/stat.
std::chrono::milliseconds processorTime(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    // Fields 3 to 15: user time and system time are the last two.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14)
            ticks += std::stoll(field);
    }
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

rlimit descriptorLimit(pid_t pid)
{
    rlimit limit{};
    EXPECT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    return limit;
}

TEST(AgentTest, QuillbrookMcpHandsItsStreamsToTheAgentWhichServesTheSession)
{
    REQUIRE_APP();
    TestWorld world;
    world.allowSQL(true);
    auto agent = world.startAgent();
    EXPECT_EQ(world.probe("ping"), "1.0");

    const json idle = world.probe("status");
    EXPECT_EQ(idle.at("version"), "1.0");
    EXPECT_EQ(idle.at("sessions"), json::array());
    EXPECT_EQ(idle.at("bundlePath"), std::filesystem::path(appProgram()).parent_path().string());
    EXPECT_FALSE(idle.contains("replaced"));

    auto mcp = startMcpFromApp(world, "Claude");
    McpSession session(*mcp);
    EXPECT_EQ(session.initialize().at("serverInfo").at("name"), "quillbrook");
    const json status = world.probe("status");
    ASSERT_EQ(sessionCount(status), 1u);
    EXPECT_EQ(status.at("sessions").at(0).at("client"), "Claude");
    EXPECT_TRUE(status.at("sessions").at(0).at("started").is_number());

    EXPECT_EQ(session.request("tools/list").at("result").at("tools").size(), 12u);
    const json accounts = session.callTool("list_accounts");
    EXPECT_FALSE(accounts.value("isError", false)) << accounts.dump();
    EXPECT_TRUE(session.request("resources/read", {{"uri", "quillbrook://schema"}}).contains("result"));

    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
    EXPECT_EQ(mcp->readError(), "");
    world.statusWhen([](const json &s) { return sessionCount(s) == 0; });
    EXPECT_TRUE(agent->running());
}

TEST(AgentTest, NoSQLFlagAsksTheAgentForASessionWithoutSQL)
{
    REQUIRE_APP();
    TestWorld world;
    world.allowSQL(true);
    auto agent = world.startAgent();
    for (const bool noSQL : {false, true}) {
        SCOPED_TRACE(noSQL ? "--no-sql" : "no flag");
        auto mcp = world.startMcp(noSQL ? std::vector<std::string>{"--no-sql"} : std::vector<std::string>{});
        McpSession session(*mcp);
        session.initialize();
        EXPECT_EQ(session.request("tools/list").at("result").at("tools").size(), noSQL ? 11u : 12u);
        EXPECT_EQ(session.request("resources/list").at("result").at("resources").size(), noSQL ? 0u : 1u);
        mcp->closeInput();
        EXPECT_EQ(mcp->exitCode(), 0);
    }
}

TEST(AgentTest, StatusListsTheSessionsOldestFirst)
{
    REQUIRE_APP();
    TestWorld world;
    auto agent = world.startAgent();
    std::vector<std::unique_ptr<Process>> clients;
    std::vector<std::unique_ptr<McpSession>> sessions;
    for (const std::string app : {"Gamma", "Alpha", "Beta"}) {
        clients.push_back(startMcpFromApp(world, app));
        sessions.push_back(std::make_unique<McpSession>(*clients.back()));
        sessions.back()->initialize();
        world.statusWhen([&](const json &s) { return sessionCount(s) == clients.size(); });
    }
    const json status = world.probe("status");
    ASSERT_EQ(sessionCount(status), 3u);
    EXPECT_EQ(status.at("sessions").at(0).at("client"), "Gamma");
    EXPECT_EQ(status.at("sessions").at(1).at("client"), "Alpha");
    EXPECT_EQ(status.at("sessions").at(2).at("client"), "Beta");
    EXPECT_LE(status.at("sessions").at(0).at("started").get<double>(), status.at("sessions").at(1).at("started").get<double>());
    EXPECT_LE(status.at("sessions").at(1).at("started").get<double>(), status.at("sessions").at(2).at("started").get<double>());

    // The middle one leaves; the others keep their order.
    clients.at(1)->closeInput();
    EXPECT_EQ(clients.at(1)->exitCode(), 0);
    const json after = world.statusWhen([](const json &s) { return sessionCount(s) == 2; });
    EXPECT_EQ(after.at("sessions").at(0).at("client"), "Gamma");
    EXPECT_EQ(after.at("sessions").at(1).at("client"), "Beta");
}

TEST(AgentTest, StatusAnswersWhateverNamesClientsGive)
{
    REQUIRE_APP();
    TestWorld world;
    auto agent = world.startAgent();
    world.probe("ping"); // lays the probe program out
    // Two names that would take the status reply past one frame.
    std::vector<std::unique_ptr<Process>> clients;
    for (int i = 0; i < 2; ++i) {
        Process::Options options;
        options.arguments = {(world.folder() / "programs" / "probe" / "quillbrook").string(), "serve", "700000"};
        options.environment = world.environment();
        clients.push_back(std::make_unique<Process>(options));
    }
    const json status = world.statusWhen([](const json &s) { return sessionCount(s) == 2; });
    for (const json &session : status.at("sessions"))
        EXPECT_EQ(session.at("client"), std::string(256, 'x'));
    for (auto &client : clients)
        client->closeInput();
    world.statusWhen([](const json &s) { return sessionCount(s) == 0; });
}

TEST(AgentTest, QuitIsRefusedWhileServingAndAcceptedWhenIdleWithTheSocketClosedAtOnce)
{
    REQUIRE_APP();
    TestWorld world;
    auto agent = world.startAgent();

    auto mcp = world.startMcp();
    McpSession session(*mcp);
    session.initialize();
    EXPECT_EQ(world.probe("quit"), false);
    EXPECT_EQ(session.request("ping").at("result"), json::object());
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
    world.statusWhen([](const json &s) { return sessionCount(s) == 0; });

    EXPECT_EQ(world.probe("quit"), true);
    // Nothing more is accepted once the answer is out, so no client is taken on and then dropped.
    EXPECT_FALSE(connectionAccepted(world.socketPath()));
    EXPECT_EQ(agent->exitCode(), 0);
}

TEST(AgentTest, APeerThatIsNeitherProgramIsClosedBeforeTheHello)
{
    REQUIRE_APP();
    TestWorld world;
    auto agent = world.startAgent();

    // This test program itself.
    const auto connection = platform::connectToAgent(world.socketPath().string(), false);
    try {
        platform::receiveFrame(connection.get(), platform::ContinuousClock::now() + failSafe);
        ADD_FAILURE() << "the agent sent a frame to a stranger";
    } catch (const platform::FrameError &error) {
        EXPECT_EQ(error.kind(), platform::FrameError::Kind::closed);
    }

    // The probe under another name gets no answer; under its own it does.
    Process::Options options;
    options.arguments = {world.copyProgram(probeProgram(), "stranger", "quillbrook-helper").string(), "status"};
    options.environment = world.environment();
    Process stranger(options);
    EXPECT_EQ(stranger.readLine(), "null");
    EXPECT_EQ(stranger.exitCode(), 0);
    EXPECT_EQ(world.probe("ping"), "1.0");
    EXPECT_TRUE(agent->running());
}

TEST(AgentTest, TheClientAppIsStillServedAfterQuillbrookMcpIsKilled)
{
    REQUIRE_APP();
    TestWorld world;
    auto agent = world.startAgent();
    auto mcp = world.startMcp();
    McpSession session(*mcp);
    session.initialize();
    world.statusWhen([](const json &s) { return sessionCount(s) == 1; });

    // quillbrook-mcp dies; the agent holds the client app's pipes and goes on.
    mcp->kill(SIGKILL);
    ASSERT_TRUE(mcp->wait().has_value());

    for (int call = 0; call < 3; ++call) {
        const json accounts = session.callTool("list_accounts");
        EXPECT_FALSE(accounts.value("isError", false)) << accounts.dump();
    }
    EXPECT_EQ(sessionCount(world.probe("status")), 1u);
    mcp->closeInput();
    world.statusWhen([](const json &s) { return sessionCount(s) == 0; });
    EXPECT_TRUE(agent->running());
}

TEST(AgentTest, TenClientsAtOnceMakeTwoHundredCallsEachWithoutAFailureOrALeakedDescriptor)
{
    REQUIRE_APP();
    TestWorld world;
    auto agent = world.startAgent();

    // One session first, so the database connection and the log are open before counting.
    {
        auto mcp = world.startMcp();
        McpSession session(*mcp);
        session.initialize();
        EXPECT_FALSE(session.callTool("database_status").value("isError", false));
        mcp->closeInput();
        EXPECT_EQ(mcp->exitCode(), 0);
        world.statusWhen([](const json &s) { return sessionCount(s) == 0; });
    }
    const int before = descriptorCount(agent->pid());

    constexpr int clients = 10;
    constexpr int calls = 200;
    std::atomic<int> failures{0};
    std::atomic<int> succeeded{0};
    std::vector<std::future<void>> runs;
    for (int client = 0; client < clients; ++client) {
        runs.push_back(std::async(std::launch::async, [&, client] {
            try {
                auto mcp = world.startMcp();
                McpSession session(*mcp);
                session.initialize();
                for (int call = 0; call < calls; ++call) {
                    const char *tool = (call + client) % 2 == 0 ? "list_accounts" : "database_status";
                    if (session.callTool(tool).value("isError", false))
                        ++failures;
                    else
                        ++succeeded;
                }
                mcp->closeInput();
                if (mcp->exitCode() != 0 || !mcp->readError().empty())
                    ++failures;
            } catch (const std::exception &error) {
                ADD_FAILURE() << "client " << client << ": " << error.what();
                ++failures;
            }
        }));
    }
    for (auto &run : runs)
        run.get();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(succeeded.load(), clients * calls);

    world.statusWhen([](const json &s) { return sessionCount(s) == 0; });
    // The last replies may still be on their way out. The count before may itself hold the
    // connection of the status request just answered, which the agent closes a moment later, so
    // the count may end below it but never above.
    const auto deadline = std::chrono::steady_clock::now() + failSafe;
    while (descriptorCount(agent->pid()) > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_LE(descriptorCount(agent->pid()), before);
}

TEST(AgentTest, WithoutAnAgentQuillbrookMcpServesDirectlyWithTheAccessHint)
{
    TestWorld world;
    // No database: every tool fails with a snapshot error, which carries the hint.
    std::filesystem::remove_all(world.folder() / "home" / "Library");
    auto mcp = world.startMcp();
    McpSession session(*mcp);
    session.initialize();
    const json result = session.callTool("list_accounts");
    EXPECT_TRUE(result.value("isError", false));
    const std::string text = result.at("content").at(0).at("text");
    const std::string hint = std::string(agent::LinuxTexts::directAccessHint.onLinux) + mcpProgram();
    EXPECT_TRUE(text.ends_with("\n\n" + hint)) << text;
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
    EXPECT_EQ(mcp->readError(), "quillbrook-mcp: " + std::string(agent::LinuxTexts::agentNotReachable.onLinux) + "\n");
}

TEST(AgentTest, AnAgentThatDiesDuringTheSessionIsReportedAndQuillbrookMcpEnds)
{
    REQUIRE_APP();
    TestWorld world;
    auto agent = world.startAgent();
    auto mcp = world.startMcp();
    McpSession session(*mcp);
    session.initialize();
    agent->kill(SIGKILL);
    ASSERT_TRUE(agent->wait().has_value());

    EXPECT_EQ(mcp->exitCode(), 1);
    EXPECT_EQ(mcp->readError(),
              "quillbrook-mcp: Connection to the Quillbrook agent failed: The connection was closed\n");
    EXPECT_EQ(mcp->readLine(), std::nullopt);
}

TEST(AgentTest, ASessionEndedForAClientThatTakesNothingOfItsReplySaysWhy)
{
    REQUIRE_APP();
    TestWorld world;
    world.allowSQL(true);
    auto agent = world.startAgent();
    // A reply of about 2 MB, of which the client reads nothing: after 30 s without progress the
    // server ends the session, through the agent and directly alike.
    const json request = {
        {"jsonrpc", "2.0"},
        {"id", 7},
        {"method", "tools/call"},
        {"params",
         {{"name", "sql_query"},
          {"arguments",
           {{"sql", "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 20) "
                    "SELECT printf('%.*c', 50000, 'x') FROM r"}}}}}};
    auto served = world.startMcp();
    auto direct = world.startMcp({"--direct"});
    for (Process *mcp : {served.get(), direct.get()}) {
        McpSession(*mcp).initialize();
        mcp->writeLine(request.dump());
    }
    const std::string reason = "quillbrook-mcp: Session ended: the client took nothing of a reply for 30 s (";
    EXPECT_EQ(served->exitCode(), 0) << "the agent served the session and reported why it ended";
    EXPECT_EQ(served->readError().rfind(reason, 0), 0u);
    EXPECT_EQ(direct->exitCode(), 1) << "a direct session ended with an error";
    const std::string error = direct->readError();
    EXPECT_NE(error.find(reason), std::string::npos) << error;
}

TEST(AgentTest, AnAgentThatDropsTheHandOverLeavesQuillbrookMcpToServeDirectly)
{
    TestWorld world;
    const auto fake = startStandInAgent(world, "fake-agent");
    ASSERT_EQ(fake->readLine(), "ready");

    // The ping is answered, the serve connection closed before its hello: nothing was handed over.
    auto mcp = world.startMcp();
    McpSession session(*mcp);
    session.initialize();
    EXPECT_FALSE(session.callTool("list_accounts").value("isError", false));
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
    EXPECT_EQ(mcp->readError(), "quillbrook-mcp: " + std::string(agent::LinuxTexts::agentNotReachable.onLinux) + "\n");
}

// An agent that goes away between the ping and the hand-over, as one does that is being replaced,
// leaves the client to the agent that follows it, not to serving directly. The next agent has
// started before and takes the place the moment the first goes, so the hand-over does not depend
// on how soon a loaded machine starts an agent (quillbrook-mcp looks for one for about 2 s).
TEST(AgentTest, AnAgentThatVanishesAtTheHandOverLeavesQuillbrookMcpToTheNextAgent)
{
    REQUIRE_APP();
    TestWorld world;
    // The next agent runs already, on a socket that a stand-in for the service manager holds, and
    // has answered (started by the first ask, however long that takes); its socket file waits
    // beside the place until the first agent goes.
    Process::Options options;
    options.arguments = {activationProgram(), world.socketPath().string(), (world.folder() / "starts").string(),
                         appProgram(), "--agent"};
    options.environment = world.environment();
    Process manager(options);
    ASSERT_EQ(manager.readLine(), "ready");
    EXPECT_EQ(sessionCount(world.statusWhen([](const json &) { return true; })), 0u);
    const std::string next = (world.socketPath().parent_path() / "next-agent").string();
    std::filesystem::rename(world.socketPath(), next);

    const auto vanishing = startStandInAgent(world, "vanishing-agent", {next});
    ASSERT_EQ(vanishing->readLine(), "ready");
    auto mcp = world.startMcp();
    EXPECT_EQ(vanishing->exitCode(), 0);
    McpSession session(*mcp);
    session.initialize();
    EXPECT_FALSE(session.callTool("list_accounts").value("isError", false));
    EXPECT_EQ(world.probe("status").at("sessions").size(), 1u);
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
    EXPECT_EQ(mcp->readError(), "");
}

TEST(AgentTest, ASecondAgentStartedByHandLeavesTheFirstInCharge)
{
    REQUIRE_APP();
    TestWorld world;
    auto first = world.startAgent();
    Process::Options options;
    options.arguments = {appProgram(), "--agent"};
    options.environment = world.environment();
    Process second(options);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(world.probe("ping"), "1.0");
    EXPECT_TRUE(first->running());
    // Started by hand, the agent says on standard error why it ends, as well as in the system log.
    EXPECT_EQ(second.readError(), "quillbrook: agent: Another agent is already listening at " +
                                      world.socketPath().string() + ", exiting\n");
}

// A socket at `path` that takes connections, made by this test program, or one that refuses
// them (`listening` false: bound and closed again, as a killed agent leaves it).
int bindSocket(const std::filesystem::path &path, bool listening)
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    if (listening) {
        EXPECT_EQ(::listen(socket, 8), 0);
        return socket;
    }
    ::close(socket);
    return -1;
}

// A second agent that cannot listen says what holds the place, as it is: a first agent whose
// socket file is gone (removed, or the agent ending) is running but reaches no client, and a
// socket that no agent's lock stands behind is some other program's (systemd's, for one).
TEST(AgentTest, ASecondAgentSaysWhatHoldsThePlaceOfTheSocket)
{
    REQUIRE_APP();
    enum class Place { firstAgentsFileRemoved, deadSocketInItsPlace, otherProgramListens };
    TestWorld world;
    const std::string path = world.socketPath().string();
    const std::string tests = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    const std::vector<std::pair<Place, std::string>> cases = {
        {Place::firstAgentsFileRemoved,
         "Another agent is running, but its socket file " + path + " is gone, so no client reaches it, exiting"},
        {Place::deadSocketInItsPlace,
         "Another agent is running, but the socket at " + path + " takes no connections, so no client reaches it, "
         "exiting"},
        {Place::otherProgramListens,
         "Another program already listens at " + path + " (" + tests + ", pid " + std::to_string(getpid()) +
             "), exiting"},
    };
    for (const auto &[place, text] : cases) {
        SCOPED_TRACE(text);
        std::unique_ptr<Process> first;
        int listener = -1;
        if (place == Place::otherProgramListens) {
            listener = bindSocket(path, true);
        } else {
            first = world.startAgent();
            std::filesystem::remove(path);
            if (place == Place::deadSocketInItsPlace)
                bindSocket(path, false);
        }
        Process::Options options;
        options.arguments = {appProgram(), "--agent"};
        options.environment = world.environment();
        options.pipeInput = options.pipeOutput = false;
        Process second(options);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_EQ(second.readError(), "quillbrook: agent: " + text + "\n");
        if (first) {
            EXPECT_TRUE(first->running());
            first->kill(SIGTERM);
            EXPECT_EQ(first->exitCode(), 0);
        }
        if (listener >= 0)
            ::close(listener);
        std::filesystem::remove(path);
    }
}

// A failure to listen is one line on standard error and exit status 1.
TEST(AgentTest, AnAgentThatCannotListenSaysWhyInOneLineAndExitsOne)
{
    REQUIRE_APP();
    TestWorld world;
    Process::Options options;
    options.arguments = {appProgram(), "--agent"};
    // A runtime folder that is not there: nothing to bind the socket in.
    options.environment = world.environment();
    for (std::string &entry : options.environment) {
        if (entry.starts_with("XDG_RUNTIME_DIR="))
            entry = "XDG_RUNTIME_DIR=" + (world.folder() / "no-such-folder").string();
    }
    {
        Process agent(options);
        EXPECT_EQ(agent.exitCode(), 1);
        const std::string errors = agent.readError();
        EXPECT_TRUE(errors.starts_with("quillbrook: agent: Agent cannot listen: ")) << errors;
        EXPECT_NE(errors.find((world.folder() / "no-such-folder").string()), std::string::npos) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    }
}

} // namespace
} // namespace quillbrook::agenttest

namespace quillbrook::agenttest {
namespace {

TEST(AgentTest, BothProgramsReadStatementsThroughTheReaderBesideThem)
{
    REQUIRE_APP();
    TestWorld world;
    const auto readFirstStatement = [](Process &mcp, const std::function<void()> &whileServed) {
        McpSession session(mcp);
        session.initialize();
        whileServed();
        const json text = session.callTool("read_statement", {{"id", 1}});
        EXPECT_FALSE(text.value("isError", false)) << text.dump();
        const json pages = text.value("structuredContent", json::object()).value("pages", json::array());
        ASSERT_FALSE(pages.empty()) << text.dump();
        EXPECT_NE(pages[0].value("text", "").find("Kontoauszug"), std::string::npos) << text.dump();
        mcp.closeInput();
        EXPECT_EQ(mcp.exitCode(), 0);
    };
    {
        SCOPED_TRACE("quillbrook-mcp on its own");
        auto direct = world.startMcp({"--direct"});
        readFirstStatement(*direct, [] {});
    }
    {
        SCOPED_TRACE("quillbrook --agent");
        auto agent = world.startAgent();
        auto mcp = world.startMcp();
        // Served by the agent, not by quillbrook-mcp on its own.
        readFirstStatement(*mcp, [&] { world.statusWhen([](const json &s) { return sessionCount(s) == 1; }); });
    }
}

TEST(AgentTest, OutOfDescriptorsTheAgentRestsAndServesTheQueuedClientsOnceTheyFreeUp)
{
    REQUIRE_APP();
    TestWorld world;
    // Started with a soft limit below the hard one, the agent raises it.
    const rlimit own = descriptorLimit(0);
    rlimit lowered = own;
    lowered.rlim_cur = std::min<rlim_t>(own.rlim_max, 256);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto agent = world.startAgent();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
    EXPECT_EQ(descriptorLimit(agent->pid()).rlim_cur, own.rlim_max);
    EXPECT_EQ(world.probe("ping"), "1.0");

    // Silent clients of an allowed program then take every descriptor the agent may have, and
    // more wait in its queue.
    constexpr rlim_t limit = 64;
    const rlimit small{limit, limit};
    ASSERT_EQ(prlimit(agent->pid(), RLIMIT_NOFILE, &small, nullptr), 0);
    Process::Options options;
    options.arguments = {world.copyProgram(probeProgram(), "holder", "quillbrook").string(), "hold", "150"};
    options.environment = world.environment();
    Process holder(options);
    ASSERT_EQ(holder.readLine(), "held") << holder.readError();
    const auto deadline = std::chrono::steady_clock::now() + failSafe;
    while (descriptorCount(agent->pid()) < static_cast<int>(limit) - 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GE(descriptorCount(agent->pid()), static_cast<int>(limit) - 1);

    // Meanwhile the agent waits instead of trying to accept again and again.
    const auto before = processorTime(agent->pid());
    std::this_thread::sleep_for(3s);
    const auto used = processorTime(agent->pid()) - before;
    EXPECT_LT(used, 1s) << "the agent used " << used.count() << " ms of processor time in 3 s";

    // Once the silent clients are gone, the next client is served by the agent itself.
    holder.closeInput();
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_EQ(world.probe("ping"), "1.0");
    EXPECT_TRUE(agent->running());
}

} // namespace
} // namespace quillbrook::agenttest
