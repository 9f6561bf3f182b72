#include "protocol/McpServer.h"
#include "protocol/ReplyTurn.h"
#include "protocol/StdioTransport.h"

#include "LineChannel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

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

// Waits until `condition` holds, for the fail-safe time at most; whether it holds.
template <typename Condition> bool waitFor(const Condition &condition)
{
    const auto deadline = std::chrono::steady_clock::now() + test::failSafe;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return condition();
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
    waitFor([&] { return budget.taken() >= 72 * kib; });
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
    EXPECT_TRUE(waitFor([&] { return budget.taken() == 0; }));
    second.send(call(4, "also-large"));
    EXPECT_EQ(second.answer().at("result"), "also large");
}

TEST(ReplyTurnTest, AnAnswerWaitingForItsTurnIsRefusedBeforeItIsDue)
{
    // The turn itself would be waited for a minute; the answers are due 1.5 s after their requests.
    constexpr std::size_t kib = 1024;
    MessageBudget budget(100 * kib, 128 * kib, SIZE_MAX, 60s);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    McpServer server({"test", "1.0", std::nullopt}, std::nullopt, {}, budget);
    server.setAnswerWithin(1500ms);
    std::optional<ReplyTurn::Clock::duration> dueIn;
    server.setRequestHandler("large", [&](const json &) {
        dueIn = ReplyTurn::deadline().value() - ReplyTurn::Clock::now();
        ReplyTurn::hold(200 * kib);
        released.wait();
        return json("large");
    });
    server.setRequestHandler("also-large", [](const json &) {
        ReplyTurn::hold(200 * kib);
        return json("also large");
    });

    Session first(server, budget);
    Session second(server, budget);
    first.send(call(1, "large"));
    ASSERT_TRUE(waitFor([&] { return budget.taken() > 0; }));
    ASSERT_TRUE(dueIn);
    EXPECT_GT(*dueIn, 1s);
    EXPECT_LE(*dueIn, 1500ms);

    second.send(call(2, "also-large"));
    const json refused = second.answer();
    EXPECT_EQ(refused.at("id"), 2);
    EXPECT_EQ(refused.at("error").at("code"), -32000);
    EXPECT_EQ(refused.at("error").at("message"),
              "Server busy: other sessions' large replies hold the memory for now; ask again later");
    release.set_value();
    EXPECT_EQ(first.answer().at("result"), "large");
}

// One session whose client reads its answers as it likes: the server writes them to a pipe or a
// socket, with short limits for sending (StdioTransport::setSendTimeouts).
class ClientSession {
public:
    ClientSession(const McpServer &server, MessageBudget &budget, bool socket, std::chrono::milliseconds stall)
    {
        int fds[2];
        if (socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 : pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("no channel");
        m_answers = fds[0];
        m_output = fds[1];
        m_transport = std::make_unique<StdioTransport>(m_input.readEnd, m_output, StdioTransport::Ownership::borrow,
                                                       budget);
        m_transport->setSendTimeouts(100ms, stall);
        m_run = std::async(std::launch::async, [&server, this] { return server.run(*m_transport); }).share();
    }
    ~ClientSession()
    {
        closeFd(m_input.writeEnd);
        closeFd(m_answers);
        m_run.wait();
        closeFd(m_output);
    }

    void send(const json &request) { writeAllTo(m_input.writeEnd, request.dump() + "\n"); }
    json answer() { return json::parse(LineReader(m_answers).next().value()); }
    bool ended(std::chrono::milliseconds within) { return m_run.wait_for(within) == std::future_status::ready; }
    // Why the server ended the session, once it has ended.
    std::optional<std::string> endedBecause() { return m_run.get(); }

    // Reads `chunk` bytes every `pause` until the session has ended (then what is left at once) or
    // the first line is whole; whether it was.
    bool readsWholeLine(std::size_t chunk, std::chrono::milliseconds pause)
    {
        std::vector<char> buffer(chunk);
        const auto deadline = std::chrono::steady_clock::now() + test::failSafe;
        while (std::chrono::steady_clock::now() < deadline) {
            const bool over = ended(0ms);
            pollfd entry{m_answers, POLLIN, 0};
            if (poll(&entry, 1, 0) > 0) {
                const ssize_t count = ::read(m_answers, buffer.data(), buffer.size());
                if (count > 0 && std::find(buffer.begin(), buffer.begin() + count, '\n') != buffer.begin() + count)
                    return true;
                if (over)
                    continue;
            } else if (over) {
                return false;
            }
            std::this_thread::sleep_for(pause);
        }
        return false;
    }

private:
    Pipe m_input;
    int m_answers = -1;
    int m_output = -1;
    std::unique_ptr<StdioTransport> m_transport;
    std::shared_future<std::optional<std::string>> m_run;
};

// A server whose "large" answer is 1 MB long and holds 2 MiB of the budget while it is made.
McpServer largeAnswers(MessageBudget &budget)
{
    McpServer server({"test", "1.0", std::nullopt}, std::nullopt, {}, budget);
    server.setRequestHandler("large", [](const json &) {
        ReplyTurn::hold(2 * 1024 * 1024);
        return json(std::string(1000 * 1000, 'x'));
    });
    return server;
}

TEST(ReplyTurnTest, AClientThatDoesNotReadItsLargeReplyHoldsNoOneElseAndItsSessionEnds)
{
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        // Room for no large answer beside another: each one needs its turn. A turn waits 20 s at
        // most; the client that does not read is ended after 2 s.
        MessageBudget budget(100 * 1024, 128 * 1024, SIZE_MAX, 20s);
        const McpServer server = largeAnswers(budget);
        ClientSession stalled(server, budget, socket, 2s);
        stalled.send(call(1, "large"));
        waitFor([&] { return budget.taken() + budget.takenAside() > 0; });

        // The other session's large answer goes while the first is not read.
        ClientSession reading(server, budget, socket, 30s);
        reading.send(call(2, "large"));
        const json answer = reading.answer();
        EXPECT_EQ(answer.at("id"), 2);
        EXPECT_TRUE(answer.contains("result")) << answer.dump().substr(0, 200);

        // The answer that is not read ends its session, and gives its bytes back.
        EXPECT_TRUE(stalled.ended(test::failSafe));
        EXPECT_EQ(stalled.endedBecause().value_or("").rfind("the client took nothing of a reply for 2 s (", 0), 0u);
        EXPECT_EQ(budget.taken(), 0u);
        EXPECT_EQ(budget.takenAside(), 0u);
    }
}

TEST(ReplyTurnTest, AReplyThatFoundTheRoomAsideFullStepsAsideOnceItFreesAndTheNextGoes)
{
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        // Each large answer holds about 936 KiB while it is sent: beyond the capacity, so each needs
        // the turn alone, and the room aside (1,250 KiB) has space for one of them. A turn waits
        // 10 s at most.
        MessageBudget budget(500 * 1024, 64 * 1024, SIZE_MAX, 10s);
        const McpServer server = largeAnswers(budget);

        // Two clients that read nothing: the first one's answer steps aside, the second's finds
        // no room there and keeps its turn; the first is ended after 1.5 s, the second after 20 s.
        ClientSession first(server, budget, socket, 1500ms);
        first.send(call(1, "large"));
        ASSERT_TRUE(waitFor([&] { return budget.takenAside() > 0; }));
        ClientSession second(server, budget, socket, 20s);
        second.send(call(2, "large"));
        ASSERT_TRUE(waitFor([&] { return budget.taken() > 0; }));
        std::this_thread::sleep_for(300ms);
        ASSERT_GT(budget.taken(), 0u) << "the second answer found room aside at once";

        // Once the first session ends, the second answer steps aside and a third one goes.
        ClientSession reading(server, budget, socket, 30s);
        reading.send(call(3, "large"));
        const json answer = reading.answer();
        EXPECT_EQ(answer.at("id"), 3);
        EXPECT_TRUE(answer.contains("result")) << answer.dump().substr(0, 200);
        EXPECT_TRUE(first.ended(0ms));
        EXPECT_FALSE(second.ended(0ms)) << "its own time has not run out";
    }
}

TEST(ReplyTurnTest, AReplyTakenMoreSlowlyThanTheFloorEndsItsSessionAndOneTakenAtPaceArrivesWhole)
{
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        MessageBudget budget(100 * 1024, 128 * 1024);
        const McpServer server = largeAnswers(budget);

        // 4 KiB every 100 ms is 40 KiB/s: below the floor once 5 s have passed, though the writer
        // makes progress well within them (a page of the pipe frees at every read; a socket takes
        // more once three quarters of its buffer were read, some 4 s).
        ClientSession slow(server, budget, socket, 5s);
        slow.send(call(1, "large"));
        EXPECT_FALSE(slow.readsWholeLine(4096, 100ms));
        EXPECT_TRUE(slow.ended(test::failSafe));
        const std::string why = slow.endedBecause().value_or("");
        EXPECT_EQ(why.rfind("the client took a reply more slowly than 64 KiB/s (", 0), 0u) << why;

        // Read as a client reads, the same limits never end it.
        ClientSession reading(server, budget, socket, 500ms);
        reading.send(call(2, "large"));
        EXPECT_EQ(reading.answer().at("id"), 2);
        EXPECT_FALSE(reading.ended(0ms));
    }
}

} // namespace
} // namespace quillbrook::protocol
