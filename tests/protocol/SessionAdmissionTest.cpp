// Many sessions of one process on a shared message budget, each served as the agent serves it (a
// stdio transport and the MCP server on a socket of its own, one thread each): idle sessions take
// every seat, dripping lines take the shared capacity, and a new session still gets in.

#include "protocol/McpServer.h"
#include "protocol/StdioTransport.h"

#include "LineChannel.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace quillbrook::protocol {
namespace {

using nlohmann::json;
using test::LineReader;
using test::writeAllTo;
using namespace std::chrono_literals;

// One session on a socket pair: the test holds the client's end.
class Session {
public:
    Session(const McpServer &server, MessageBudget &budget, std::chrono::milliseconds stallTimeout = 30s)
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw std::runtime_error("socketpair failed");
        m_client = ends[0];
        m_transport = std::make_unique<StdioTransport>(ends[1], ends[1], StdioTransport::Ownership::adopt, budget);
        m_transport->setStallTimeout(stallTimeout);
        m_reader = std::make_unique<LineReader>(m_client);
        m_thread = std::thread([this, &server] { server.run(*m_transport); });
    }
    ~Session()
    {
        ::shutdown(m_client, SHUT_WR);
        m_thread.join();
        ::close(m_client);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void sendRaw(std::string_view bytes) { writeAllTo(m_client, bytes); }
    json ask(const json &request)
    {
        sendRaw(request.dump() + "\n");
        const auto line = m_reader->next();
        if (!line)
            throw std::runtime_error("the server's output ended");
        return json::parse(*line);
    }
    std::optional<std::string> nextLine() { return m_reader->next(); }

private:
    int m_client = -1;
    std::unique_ptr<StdioTransport> m_transport;
    std::unique_ptr<LineReader> m_reader;
    std::thread m_thread;
};

// Sends a byte every 100 ms, for 6 s at most, until stopped.
class Drip {
public:
    explicit Drip(Session &session)
        : m_thread([this, &session] {
              for (int i = 0; m_dripping && i < 60; ++i) {
                  session.sendRaw("x");
                  std::this_thread::sleep_for(100ms);
              }
          })
    {
    }
    ~Drip() { stop(); }
    Drip(const Drip &) = delete;
    Drip &operator=(const Drip &) = delete;

    void stop()
    {
        m_dripping = false;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_dripping{true};
    std::thread m_thread;
};

const json initialize = {{"jsonrpc", "2.0"},
                         {"id", 1},
                         {"method", "initialize"},
                         {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                                     {"clientInfo", {{"name", "newcomer"}, {"version", "1"}}}}}};

json ping(int id, std::size_t pad)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}, {"params", {{"pad", std::string(pad, 'p')}}}};
}

void waitUntilTaken(const MessageBudget &budget, std::size_t bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + test::failSafe;
    while (budget.taken() < bytes && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
}

TEST(SessionAdmissionTest, ANewSessionIsServedWhileIdleSessionsAndDrippingLinesHoldTheBudget)
{
    constexpr std::size_t capacity = 1024 * 1024;
    constexpr std::size_t allowance = 64 * 1024;
    struct Case {
        const char *name;
        std::size_t reserve;
        std::size_t lineBytes;      // the dripping line's length when it starts to drip
        std::size_t largestRequest; // the longest ordinary request the newcomer then sends
    };
    const std::vector<Case> cases = {
        // Without a seat a read used to need a whole chunk (64 KiB) of the budget free; the
        // dripping line leaves 32 KiB.
        {"no seat left and the line's read ahead leaving 32 KiB", 0, capacity - 32 * 1024, 16 * 1024},
        // Long lines cannot take the reserve: requests of up to 64 KiB still go through.
        {"the capacity used up, the reserve left", 256 * 1024, capacity + allowance - 64, 64 * 1024},
    };
    const McpServer server({"test", "1", std::nullopt}, std::nullopt, {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Seats for two sessions (their transports and their answers): the dripping one and the
        // first idle one take them.
        MessageBudget budget(capacity, allowance, 4, MessageBudget::processTurnWait, c.reserve);
        // A line that then gets a byte every 100 ms; it must be whole within 3 s.
        Session dripping(server, budget, 1500ms);
        std::vector<std::unique_ptr<Session>> idle;
        for (int i = 0; i < 6; ++i) {
            idle.push_back(std::make_unique<Session>(server, budget));
            // Answered: the server runs and its answers took their seat.
            ASSERT_EQ(idle.back()->ask(ping(i, 0)).at("result"), json::object());
        }
        const std::string start = R"({"jsonrpc":"2.0","id":"dripping","method":"ping","params":{"pad":")";
        dripping.sendRaw(start + std::string(c.lineBytes - start.size(), 'x'));
        const std::size_t shared = c.lineBytes - allowance;
        waitUntilTaken(budget, shared);
        ASSERT_GE(budget.taken(), shared);
        Drip drip(dripping);

        Session newcomer(server, budget);
        const json answer = newcomer.ask(initialize);
        EXPECT_EQ(answer.value("/result/protocolVersion"_json_pointer, ""), "2025-06-18") << answer.dump();
        const json pinged = newcomer.ask(ping(2, c.largestRequest - 100));
        EXPECT_EQ(pinged.value("result", json()), json::object()) << pinged.dump();
        EXPECT_GE(budget.taken(), shared) << "the dripping line was still held meanwhile";

        // The dripping line ends at its bound and is answered with its id.
        const auto dropped = dripping.nextLine();
        drip.stop();
        ASSERT_TRUE(dropped);
        EXPECT_EQ(json::parse(*dropped).at("id"), "dripping") << *dropped;
        EXPECT_EQ(budget.taken(), 0u);
    }
}

} // namespace
} // namespace quillbrook::protocol
