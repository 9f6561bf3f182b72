#include "protocol/McpServer.h"
#include "protocol/ReplyTurn.h"
#include "protocol/StdioTransport.h"

#include "LineChannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace quillbrook::protocol {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::closeFd;
using test::LineReader;
using test::Pipe;
using test::writeAllTo;

// One session of `server` over pipes, run on a thread of its own.
class Session {
public:
    Session(const McpServer &server, MessageBudget &budget)
        : m_transport(m_input.readEnd, m_output.writeEnd, StdioTransport::Ownership::borrow, budget),
          m_run(std::async(std::launch::async, [&server, this] { server.run(m_transport); })),
          m_answers(m_output.readEnd)
    {
    }
    ~Session()
    {
        closeFd(m_input.writeEnd);
        m_run.wait();
    }

    void send(const json &request) { writeAllTo(m_input.writeEnd, request.dump() + "\n"); }
    json answer() { return json::parse(m_answers.next().value()); }

private:
    Pipe m_input;
    Pipe m_output;
    StdioTransport m_transport;
    std::future<void> m_run;
    LineReader m_answers;
};

json call(int id, const char *method)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
}

TEST(ReplyTurnTest, LargeAnswersTakeTurnsUntilSentAndOneWhoseTurnDoesNotComeIsRefusedWithItsId)
{
    // Each holder keeps 128 KiB freely (the transports need no more); beyond that there is room for
    // one answer of 200 KiB, and a second waits 300 ms at most.
    constexpr std::size_t kib = 1024;
    MessageBudget budget(100 * kib, 128 * kib, SIZE_MAX, 300ms);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    McpServer server({"test", "1.0", std::nullopt}, std::nullopt, {}, budget);
    server.setRequestHandler("large", [released](const json &) {
        ReplyTurn::hold(200 * 1024);
        released.wait();
        return json("large");
    });
    server.setRequestHandler("also-large", [](const json &) {
        ReplyTurn::hold(200 * 1024);
        return json("also large");
    });
    server.setRequestHandler("small", [](const json &) { return json("small"); });

    Session first(server, budget);
    Session second(server, budget);
    first.send(call(1, "large"));
    const auto deadline = std::chrono::steady_clock::now() + test::failSafe;
    while (budget.taken() < 72 * kib && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(budget.taken(), 72 * kib);

    // While the first answer holds its turn, the second's does not come: refused, with its id.
    second.send(call(2, "also-large"));
    const json refused = second.answer();
    EXPECT_EQ(refused.at("id"), 2);
    EXPECT_EQ(refused.at("error").at("code"), -32000);
    // An answer that needs no turn goes meanwhile.
    second.send(call(3, "small"));
    EXPECT_EQ(second.answer().at("result"), "small");

    // Once the first answer is sent its turn is over, and the next large one gets its own.
    release.set_value();
    EXPECT_EQ(first.answer().at("result"), "large");
    const auto sent = std::chrono::steady_clock::now() + test::failSafe;
    while (budget.taken() > 0 && std::chrono::steady_clock::now() < sent)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(budget.taken(), 0u);
    second.send(call(4, "also-large"));
    EXPECT_EQ(second.answer().at("result"), "also large");
}

} // namespace
} // namespace quillbrook::protocol
