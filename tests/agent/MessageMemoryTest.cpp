// What a large request costs the server that reads it: the peak resident memory of
// quillbrook-mcp --direct and of the agent, read from /proc, against a baseline measured in the
// same test. The bounds are generous multiples of the line's size; they hold no timing.

#include "AgentHarness.h"
#include "support/Sanitizer.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace quillbrook::agenttest {
namespace {

constexpr std::size_t parameterCount = 4'000'000;

// The peak resident memory (VmHWM) of a running process, in bytes.
std::size_t peakMemory(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    }
    ADD_FAILURE() << "no VmHWM for process " << pid;
    return 0;
}

// One sql_query call of about 16 MB: four million one-letter parameters.
std::string manyParametersLine()
{
    std::string line =
        R"({"jsonrpc":"2.0","id":"many","method":"tools/call","params":{"name":"sql_query","arguments":)"
        R"({"sql":"SELECT ?","parameters":["a")";
    line.reserve(parameterCount * 4 + 128);
    for (std::size_t i = 1; i < parameterCount; ++i)
        line += R"(,"a")";
    line += "]}}}";
    return line;
}

// Sends the large line and then a ping on an initialized session: the large line is refused with
// an error (the server's own judgement of it, or busy), and the ping is answered afterwards.
void sendLargeLineThenPing(Process &process, McpSession &session, const std::string &line)
{
    process.writeLine(line);
    const auto refused = process.readLine();
    ASSERT_TRUE(refused);
    const json answer = json::parse(*refused);
    ASSERT_TRUE(answer.contains("error")) << refused->substr(0, 300);
    const int code = answer.at("error").at("code");
    EXPECT_TRUE(code == -32700 || code == -32000) << answer.dump();
    EXPECT_EQ(session.request("ping").at("result"), json::object());
}

TEST(MessageMemoryTest, ALineOfMillionsOfParametersCostsTheDirectServerAFewTimesItsSize)
{
    TestWorld world;
    world.allowSQL(true);
    const std::string line = manyParametersLine();

    auto idle = world.startMcp({"--direct"});
    McpSession idleSession(*idle);
    idleSession.initialize();
    EXPECT_EQ(idleSession.request("ping").at("result"), json::object());
    const std::size_t baseline = peakMemory(idle->pid());
    idle->closeInput();
    EXPECT_EQ(idle->exitCode(), 0);

    auto mcp = world.startMcp({"--direct"});
    McpSession session(*mcp);
    session.initialize();
    sendLargeLineThenPing(*mcp, session, line);
    const json counted = session.callTool("sql_query", {{"sql", "SELECT count(*) FROM accounts"}});
    EXPECT_FALSE(counted.value("isError", false)) << counted.dump();

    const std::size_t peak = peakMemory(mcp->pid());
    EXPECT_LT(peak, baseline + 4 * line.size())
        << "baseline " << baseline / 1024 << " KiB, peak " << peak / 1024 << " KiB, line " << line.size() << " bytes";
    mcp->closeInput();
    EXPECT_EQ(mcp->exitCode(), 0);
}

TEST(MessageMemoryTest, TenSessionsSendingTheLineAtOnceStayFarBelowAGigabyteInTheAgent)
{
    if (appProgram().empty())
        GTEST_SKIP() << "the quillbrook program is not built (QUILLBROOK_BUILD_APP=OFF)";
    TestWorld world;
    world.allowSQL(true);
    const std::string line = manyParametersLine();
    auto agent = world.startAgent();

    {
        auto idle = world.startMcp();
        McpSession idleSession(*idle);
        idleSession.initialize();
        EXPECT_EQ(idleSession.request("ping").at("result"), json::object());
        idle->closeInput();
        EXPECT_EQ(idle->exitCode(), 0);
    }
    const std::size_t baseline = peakMemory(agent->pid());

    constexpr int sessionCount = 10;
    std::vector<std::unique_ptr<Process>> clients;
    std::vector<std::unique_ptr<McpSession>> sessions;
    for (int i = 0; i < sessionCount; ++i) {
        clients.push_back(world.startMcp());
        sessions.push_back(std::make_unique<McpSession>(*clients.back()));
        sessions.back()->initialize();
    }
    std::vector<std::thread> senders;
    for (int i = 0; i < sessionCount; ++i)
        senders.emplace_back([&, i] { sendLargeLineThenPing(*clients[i], *sessions[i], line); });
    for (std::thread &sender : senders)
        sender.join();

    const std::size_t peak = peakMemory(agent->pid());
    // A sanitizer build of the agent keeps the buffers its transports freed in its quarantine.
    EXPECT_LT(peak, baseline + 16 * line.size() + support::sanitizerQuarantineBytes)
        << "baseline " << baseline / 1024 << " KiB, peak " << peak / 1024 << " KiB, line " << line.size() << " bytes";
    for (auto &client : clients) {
        client->closeInput();
        EXPECT_EQ(client->exitCode(), 0);
    }
    EXPECT_TRUE(agent->running());
}

} // namespace
} // namespace quillbrook::agenttest
