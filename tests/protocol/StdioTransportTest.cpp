/*
 * Tests the line-based transport over pipes and socket pairs from the LineChannel helpers. Each
 * test gives one read end and one write end to a StdioTransport, calls connect() before receive()
 * or send(), and checks what arrives on the other side. The input tests cover splitting into
 * lines, the per-line length limit, one MessageBudget shared between transports, and stall and
 * total-time limits. Refused lines are answered on the output as JSON-RPC errors, which LineReader
 * reads back. The output tests cover complete writes, a vanished reader, disconnect, and who
 * closes the descriptors.
 */
#include "protocol/StdioTransport.h"

#include "LineChannel.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>

namespace quillbrook::protocol {
namespace {

using test::closeFd;
using test::LineReader;
using test::Pipe;
using test::writeAllTo;

// Everything the transport receives from `input` until the stream ends.
std::vector<std::string> receiveAll(StdioTransport &transport)
{
    // Loops until receive() returns an empty optional, which marks the end of the input; a thrown
    // TransportError reaches the test unchanged.
    std::vector<std::string> messages;
    while (auto message = transport.receive())
        messages.push_back(*message);
    return messages;
}

// F_GETFD returns -1 only when the number is not an open descriptor, so this shows whether the
// transport closed it without reading from it.
bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

TEST(StdioTransportTest, SplitsTheInputIntoLines)
{
    struct Case {
        const char *name;
        std::string input;
        std::vector<std::string> messages;
    };
    // Only lines made entirely of whitespace count as blank: "\n\r\n \t\none\n\n" yields just
    // "one", yet " one two " keeps its outer spaces.
    const std::vector<Case> cases = {
        {"one per line", "{\"a\":1}\n{\"b\":2}\n", {"{\"a\":1}", "{\"b\":2}"}},
        {"carriage returns dropped", "one\r\ntwo\r\n", {"one", "two"}},
        {"blank lines skipped", "\n\r\n \t\none\n\n", {"one"}},
        {"inner spaces kept", " one two \n", {" one two "}},
        {"last line without newline", "one\ntwo", {"one", "two"}},
        {"last line with carriage return only", "one\r", {"one"}},
        {"empty input", "", {}},
        {"only blanks", "  \n\n  ", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pipe input;
        Pipe output;
        // The input is written and its write end closed before the transport exists, so receiveAll
        // meets the end of the input after the last line instead of blocking; each case has to fit
        // in the pipe's buffer.
        writeAllTo(input.writeEnd, c.input);
        closeFd(input.writeEnd);
        StdioTransport transport(input.readEnd, output.writeEnd);
        transport.connect();
        EXPECT_EQ(receiveAll(transport), c.messages);
    }
}

TEST(StdioTransportTest, AssemblesLinesFromSmallPieces)
{
    Pipe input;
    Pipe output;
    const std::string text = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\nsecond line\n";
    // The 40-byte first line arrives in 3-byte pieces, and the piece at offset 39, "}\ns", holds
    // its end, its newline and the start of the next line at once.
    std::thread writer([&] {
        for (std::size_t i = 0; i < text.size(); i += 3) {
            writeAllTo(input.writeEnd, std::string_view(text).substr(i, 3));
            std::this_thread::yield();
        }
        closeFd(input.writeEnd);
    });
    // The writer closes the pipe only after its last piece, so it must run beside receiveAll and
    // is joined afterwards.
    StdioTransport transport(input.readEnd, output.writeEnd);
    transport.connect();
    const std::vector<std::string> messages = receiveAll(transport);
    writer.join();
    EXPECT_EQ(messages, (std::vector<std::string>{"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", "second line"}));
}

TEST(StdioTransportTest, RefusesOnlyLinesLongerThanTheLimit)
{
    const std::size_t limit = StdioTransport::maxLineLength;
    const std::string atLimit(limit, 'a');
    Pipe input;
    Pipe output;
    // A thread writes, because these lines (the limit is 16777216 bytes, per the expected error)
    // are far larger than a pipe's buffer. The transport has to drain them while they are still
    // being written.
    std::thread writer([&] {
        writeAllTo(input.writeEnd, atLimit + "\n");
        writeAllTo(input.writeEnd, std::string(limit + 1, 'b') + "\n");
        writeAllTo(input.writeEnd, "after\n");
        writeAllTo(input.writeEnd, std::string(limit + 5, 'c')); // ends with the input
        closeFd(input.writeEnd);
    });
    StdioTransport transport(input.readEnd, output.writeEnd);
    transport.connect();
    const std::vector<std::string> messages = receiveAll(transport);
    writer.join();
    // Both over-limit lines are dropped, including the last one that ends with the input instead
    // of a newline. Each one is answered with an error instead.
    ASSERT_EQ(messages.size(), 2u);
    // EXPECT_TRUE on == keeps a failure from printing two 16 MiB strings, as EXPECT_EQ would.
    EXPECT_TRUE(messages[0] == atLimit);
    EXPECT_EQ(messages[1], "after");

    // The session's end closes what the transport opened of the output itself.
    transport.disconnect();
    // LineReader reaches the end only once every write end is closed. The final EXPECT_FALSE then
    // proves there are exactly two answers.
    closeFd(output.writeEnd);
    LineReader answers(output.readEnd);
    // One answer per refused line. Its id is null because the line is never parsed, and -32600 is
    // JSON-RPC's Invalid Request code.
    for (int i = 0; i < 2; ++i) {
        const auto answer = answers.next();
        ASSERT_TRUE(answer);
        const auto error = nlohmann::json::parse(*answer);
        EXPECT_EQ(error["jsonrpc"], "2.0");
        EXPECT_TRUE(error["id"].is_null());
        EXPECT_EQ(error["error"]["code"], -32600);
        EXPECT_EQ(error["error"]["message"], "Invalid Request: the message is longer than 16777216 bytes");
    }
    EXPECT_FALSE(answers.next());
}

TEST(StdioTransportTest, TransportsShareOneBudgetAndALineBeyondItIsRefusedWhileTheSessionGoesOn)
{
    // Each transport holds 64 KiB freely; together they may hold 512 KiB more.
    MessageBudget budget(512 * 1024, 64 * 1024);
    const std::string first(500 * 1024, 'a');
    const std::string second(300 * 1024, 'b');
    Pipe inputA;
    Pipe outputA;
    Pipe inputB;
    Pipe outputB;
    {
        StdioTransport holding(inputA.readEnd, outputA.writeEnd, StdioTransport::Ownership::borrow, budget);
        StdioTransport refused(inputB.readEnd, outputB.writeEnd, StdioTransport::Ownership::borrow, budget);
        holding.connect();
        refused.connect();

        // The first session's line is half read and held.
        auto firstLine = std::async(std::launch::async, [&] { return holding.receive(); });
        writeAllTo(inputA.writeEnd, first.substr(0, 400 * 1024));
        const auto deadline = std::chrono::steady_clock::now() + test::failSafe;
        // The first 64 KiB come from the allowance, so 400 KiB read takes about 336 KiB of the
        // shared 512 KiB. Waiting for 330 KiB leaves at most 182 KiB, less than the 236 KiB the
        // second line needs beyond its own allowance.
        while (budget.taken() < 330 * 1024 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(budget.taken(), 330u * 1024);

        // The second finds too little left: its line is answered with an error, the next one served.
        std::thread writer([&] { writeAllTo(inputB.writeEnd, second + "\nafter\n"); });
        // "after" is the first message returned, so the 300 KiB line was drained and dropped
        // without being handed out. The writer thread is needed because that line would fill the
        // pipe.
        const std::optional<std::string> after = refused.receive();
        writer.join();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->size(), 5u);
        LineReader answers(outputB.readEnd);
        const auto answer = answers.next();
        ASSERT_TRUE(answer);
        // The line is all 'b's and has no id to echo, hence null. -32000 lies in JSON-RPC's
        // server-error range.
        EXPECT_EQ(nlohmann::json::parse(*answer),
                  nlohmann::json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,)"
                                        R"("message":"Server busy: other sessions hold too many large messages; )"
                                        R"(send this one again later"}})"));

        // Once the first line is handled, the same line goes through.
        writeAllTo(inputA.writeEnd, first.substr(400 * 1024) + "\n");
        EXPECT_TRUE(firstLine.get() == first);
        closeFd(inputA.writeEnd);
        EXPECT_EQ(holding.receive(), std::nullopt);
        std::thread again([&] { writeAllTo(inputB.writeEnd, second + "\n"); });
        EXPECT_TRUE(refused.receive() == second);
        again.join();
        // The line just handed out is still counted until the next receive() or the transport's
        // end, so the budget is not yet empty here.
        EXPECT_GT(budget.taken(), 0u);
    }
    // Both transports were destroyed at the block's close, so this check sees what their
    // destructors gave back.
    EXPECT_EQ(budget.taken(), 0u) << "a transport kept bytes of the budget after its end";
}

TEST(StdioTransportTest, ALineThatStallsOrDripsWhileHoldingTheBudgetIsDroppedAndAnsweredWithItsId)
{
    struct Case {
        const char *name;
        bool drips; // a byte every 50 ms, so that no stall of 200 ms ever comes
        const char *message;
    };
    // The stall limit is 200 ms. A drip every 50 ms never stalls that long, so in that case only
    // the 400 ms limit on the whole line can fire.
    const std::vector<Case> cases = {
        {"stops", false,
         "Invalid Request: the message stopped arriving for 200 ms and was dropped; send it again whole"},
        // The line must be whole within 400 ms of its first byte.
        {"drips", true,
         "Invalid Request: the message did not arrive whole within 400 ms and was dropped; send it again whole"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MessageBudget budget(512 * 1024, 64 * 1024);
        // The line starts with a complete "id" member, so the answer can echo "held" even though
        // the line is never completed.
        const std::string start = R"({"jsonrpc":"2.0","id":"held","method":"ping","params":{"pad":")";
        Pipe input;
        Pipe output;
        {
            StdioTransport transport(input.readEnd, output.writeEnd, StdioTransport::Ownership::borrow, budget);
            transport.setStallTimeout(std::chrono::milliseconds(200));
            transport.connect();
            auto next = std::async(std::launch::async, [&] { return transport.receive(); });
            // 200 KiB is beyond the 64 KiB allowance, so the partial line holds shared budget
            // while it waits.
            writeAllTo(input.writeEnd, start + std::string(200 * 1024, 'x'));
            // exchange(false) both stops the drip and reports whether it was still running when
            // the answer came.
            std::atomic<bool> dripping{c.drips};
            std::thread drip([&] {
                // The 3 s cap ends the drip even if no answer ever arrives.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                while (dripping && std::chrono::steady_clock::now() < end) {
                    writeAllTo(input.writeEnd, "x");
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });

            // The line is dropped and answered at once, and the budget is free again.
            LineReader answers(output.readEnd);
            const auto answer = answers.next();
            const bool stillDripping = dripping.exchange(false);
            drip.join();
            ASSERT_TRUE(answer);
            // For "drips" the drip must still be running when the answer arrives. That shows the
            // total-time limit fired, not a stall after the drip ended.
            EXPECT_EQ(stillDripping, c.drips) << "answered only once the drip stopped";
            const nlohmann::json refused = nlohmann::json::parse(*answer);
            EXPECT_EQ(refused.at("id"), "held");
            EXPECT_EQ(refused.at("error").at("code"), -32600);
            EXPECT_EQ(refused.at("error").at("message"), c.message);
            EXPECT_EQ(budget.taken(), 0u);

            // The rest of that line, when it comes, is dropped without a second answer.
            writeAllTo(input.writeEnd, std::string(100 * 1024, 'x') + "\"}}\n" + R"({"id":2})" + "\n");
            EXPECT_TRUE(next.get() == R"({"id":2})");
            closeFd(input.writeEnd);
            EXPECT_EQ(transport.receive(), std::nullopt);
        }
        // With the transport gone and the test's write end closed, the reader reaches the end. Any
        // second answer to the dropped line would show up first.
        closeFd(output.writeEnd);
        LineReader rest(output.readEnd);
        EXPECT_FALSE(rest.next());
    }
}

TEST(StdioTransportTest, ReadsTakeOnlyWhatArrivedAndAnIdleTransportHoldsNothing)
{
    // Every byte comes from the shared budget: a transport without an allowance.
    MessageBudget budget(512 * 1024, 0);
    Pipe input;
    Pipe output;
    StdioTransport transport(input.readEnd, output.writeEnd, StdioTransport::Ownership::borrow, budget);
    transport.connect();
    auto next = std::async(std::launch::async, [&] { return transport.receive(); });
    const std::string part(1000, 'a');
    writeAllTo(input.writeEnd, part);
    const auto deadline = std::chrono::steady_clock::now() + test::failSafe;
    // The loop waits for the first counted byte. The budget must then equal exactly the 1000 bytes
    // written, because with no allowance every byte read is counted.
    while (budget.taken() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(budget.taken(), part.size()) << "a read takes what it reads, not a chunk ahead";

    writeAllTo(input.writeEnd, "\n");
    EXPECT_TRUE(next.get() == part);
    // Handled; the transport waits for the next line and holds nothing meanwhile.
    auto idle = std::async(std::launch::async, [&] { return transport.receive(); });
    while (budget.taken() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(budget.taken(), 0u);
    closeFd(input.writeEnd);
    EXPECT_EQ(idle.get(), std::nullopt);
}

TEST(StdioTransportTest, ALineRefusedOverTheBudgetIsAnsweredWithTheIdItsStartHolds)
{
    // With no shared budget, a 300 KiB line cannot grow past the 64 KiB allowance, so it is
    // refused. The id 42 is read from the part that did arrive.
    MessageBudget budget(0, 64 * 1024);
    const std::string line =
        R"({"jsonrpc":"2.0","id":42,"method":"tools/call","params":{"pad":")" + std::string(300 * 1024, 'x') + "\"}}";
    Pipe input;
    Pipe output;
    StdioTransport transport(input.readEnd, output.writeEnd, StdioTransport::Ownership::borrow, budget);
    transport.connect();
    std::thread writer([&] { writeAllTo(input.writeEnd, line + "\n" + R"({"id":43})" + "\n"); });
    // The refused line yields no message, so the first one returned is the line after it.
    EXPECT_TRUE(transport.receive() == R"({"id":43})");
    writer.join();
    LineReader answers(output.readEnd);
    const auto answer = answers.next();
    ASSERT_TRUE(answer);
    const nlohmann::json refused = nlohmann::json::parse(*answer);
    EXPECT_EQ(refused.at("id"), 42);
    EXPECT_EQ(refused.at("error").at("code"), -32000);
}

// A session that holds no seat while the budget is used up is refused only for bytes that arrive:
// the end of its input, which brings none, is no line to answer.
TEST(StdioTransportTest, TheEndOfTheInputIsNoRefusedLineWhileTheBudgetIsUsedUp)
{
    MessageBudget budget(0, 64 * 1024, 0);
    Pipe input;
    Pipe output;
    {
        StdioTransport transport(input.readEnd, output.writeEnd, StdioTransport::Ownership::borrow, budget);
        transport.connect();
        // Closing the write end before the first receive() makes that receive meet the end of the
        // input before any byte arrives.
        closeFd(input.writeEnd);
        EXPECT_EQ(transport.receive(), std::nullopt);
    }
    closeFd(output.writeEnd);
    LineReader answers(output.readEnd);
    EXPECT_EQ(answers.next(), std::nullopt) << "the end of the input was answered as a refused line";
}

TEST(StdioTransportTest, WritesLargeMessagesCompletely)
{
    // 5 MiB, far beyond a pipe's buffer, so writes are partial.
    std::string message(5 * 1024 * 1024, 'x');
    // Multi-byte UTF-8 characters at the start make the comparison also check that they pass
    // through byte for byte.
    message.replace(0, 6, "\"ü€\"");
    struct Case {
        const char *name;
        bool socket;
        bool nonBlocking;
    };
    // Each pairing of pipe or socket with blocking or non-blocking writes. A full non-blocking
    // write end fails with EAGAIN, and the test passes only if send still delivers everything.
    for (const Case c : {Case{"pipe", false, false}, Case{"non-blocking pipe", false, true},
                         Case{"socket", true, false}, Case{"non-blocking socket", true, true}}) {
        SCOPED_TRACE(c.name);
        int readEnd = -1;
        int writeEnd = -1;
        if (c.socket) {
            int fds[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
            readEnd = fds[0];
            writeEnd = fds[1];
        } else {
            int fds[2];
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            readEnd = fds[0];
            writeEnd = fds[1];
        }
        if (c.nonBlocking)
            fcntl(writeEnd, F_SETFL, fcntl(writeEnd, F_GETFL) | O_NONBLOCK);
        Pipe unusedInput;
        // Reading runs alongside send, since 5 MiB cannot fit in the buffer. LineReader returns at
        // the newline after the message, so no end of stream is needed.
        auto received = std::async(std::launch::async, [&] { return LineReader(readEnd).next(); });
        {
            // The transport borrows writeEnd, so its end at the block's close leaves the
            // descriptor open, to be closed below.
            StdioTransport transport(unusedInput.readEnd, writeEnd);
            transport.connect();
            transport.send(message);
        }
        EXPECT_TRUE(received.get() == message);
        closeFd(readEnd);
        closeFd(writeEnd);
    }
}

TEST(StdioTransportTest, AVanishedReaderIsAnErrorNotASignal)
{
    // With the default action a stray SIGPIPE would end this test program.
    const auto previous = signal(SIGPIPE, SIG_DFL);
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        int fds[2];
        if (socket)
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        else
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        // With the read end already closed, any write to fds[1] fails with EPIPE.
        closeFd(fds[0]);
        Pipe input;
        StdioTransport transport(input.readEnd, fds[1]);
        transport.connect();
        try {
            transport.send("{}");
            ADD_FAILURE() << "send succeeded";
        } catch (const TransportError &error) {
            EXPECT_EQ(error.description(), "Writing the output failed: Broken pipe");
        }
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // Apart from the program surviving, SIGPIPE must not be left pending either.
        EXPECT_FALSE(sigismember(&pending, SIGPIPE));
        closeFd(fds[1]);
    }
    // Restores the handler that was in place before this test.
    signal(SIGPIPE, previous);
}

TEST(StdioTransportTest, DisconnectEndsAWaitingReceive)
{
    Pipe input;
    Pipe output;
    StdioTransport transport(input.readEnd, output.writeEnd);
    transport.connect();
    auto received = std::async(std::launch::async, [&] { return transport.receive(); });
    // Give receive a moment to block; the outcome is the same if it has not yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    transport.disconnect();
    ASSERT_EQ(received.wait_for(test::failSafe), std::future_status::ready);
    EXPECT_FALSE(received.get());
    // After disconnect, send throws, and a second disconnect must not throw.
    EXPECT_THROW(transport.send("{}"), TransportError);
    transport.disconnect();
}

TEST(StdioTransportTest, ClosesDescriptorsOnlyWhenAdopted)
{
    Pipe input;
    Pipe output;
    { StdioTransport borrowed(input.readEnd, output.writeEnd); borrowed.connect(); }
    EXPECT_TRUE(isOpen(input.readEnd));
    EXPECT_TRUE(isOpen(output.writeEnd));
    { StdioTransport adopted(input.readEnd, output.writeEnd, StdioTransport::Ownership::adopt); }
    EXPECT_FALSE(isOpen(input.readEnd));
    EXPECT_FALSE(isOpen(output.writeEnd));
    // Both numbers are already closed, and -1 keeps the Pipe from closing them again after another
    // descriptor may have taken them.
    input.readEnd = output.writeEnd = -1;
}

TEST(StdioTransportTest, ReportsUnusableDescriptors)
{
    Pipe pipe;
    // dup then close gives a number that was just valid and is now closed.
    int closed = dup(pipe.readEnd);
    closeFd(closed);
    {
        StdioTransport transport(closed, pipe.writeEnd);
        // Unusable descriptors are reported by connect(), not by the constructor.
        EXPECT_THROW(transport.connect(), TransportError);
    }
    {
        StdioTransport transport(pipe.readEnd, -1);
        EXPECT_THROW(transport.connect(), TransportError);
    }
    {
        StdioTransport transport(pipe.readEnd, pipe.writeEnd);
        EXPECT_THROW(transport.send("{}"), TransportError) << "not connected yet";
        EXPECT_THROW(transport.receive(), TransportError) << "not connected yet";
    }
}

TEST(StdioTransportTest, AReadFailureIsAnError)
{
    // Reading a directory fails with EISDIR, a real read error.
    const int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    Pipe output;
    // Borrowed, so the directory is closed by hand at the end.
    StdioTransport transport(directory, output.writeEnd, StdioTransport::Ownership::borrow);
    transport.connect();
    try {
        transport.receive();
        ADD_FAILURE() << "receive succeeded";
    } catch (const TransportError &error) {
        // The text after the colon is the system's message for EISDIR.
        EXPECT_EQ(error.description(), "Reading the input failed: Is a directory");
    }
    ::close(directory);
}

TEST(StdioTransportTest, RefusesToSendALineBreak)
{
    Pipe input;
    Pipe output;
    StdioTransport transport(input.readEnd, output.writeEnd);
    transport.connect();
    // A newline inside the message would split it into two lines for the reader, so send throws
    // instead of writing it.
    EXPECT_THROW(transport.send("{\n}"), TransportError);
}

} // namespace
} // namespace quillbrook::protocol
