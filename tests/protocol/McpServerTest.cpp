/*
 * Tests the MCP server end to end: each test starts run() on its own thread over a StdioTransport
 * on two pipes. The test plays the client, writing raw JSON-RPC lines and reading answers back
 * through a LineReader. The cases cover initialize, validation and error codes, batches,
 * notifications that get no answer, answer order, size limits on read and written lines, and how
 * run() ends. RequestLineTest adds cancellation, deadlines and the limit on waiting requests.
 * Handlers count calls in atomics shared with the server thread.
 */
#include "protocol/McpServer.h"
#include "protocol/ReplyTurn.h"
#include "protocol/StdioTransport.h"

#include "LineChannel.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace quillbrook::protocol {
namespace {

using nlohmann::json;
using test::closeFd;
using test::LineReader;
using test::Pipe;
using test::writeAllTo;

// One MCP session over real pipes: the test is the client and speaks raw
// JSON-RPC lines; the server runs on its own thread.
class ClientSession {
public:
    // The transport reads what the test writes into m_toServer and writes into m_fromServer, whose
    // read end the LineReader drains; the declaration order ensures that the pipes exist before
    // the transport and the reader take their ends.
    explicit ClientSession(const McpServer &server)
        : m_transport(m_toServer.readEnd, m_fromServer.writeEnd), m_reader(m_fromServer.readEnd)
    {
        // run() uses m_transport on another thread, so the session must outlive it; the destructor
        // waits for it before the members go away.
        m_run = std::async(std::launch::async, [this, &server] { server.run(m_transport); });
    }
    // Closing the client's write end ends the server's input, and closing the read end makes
    // further writes fail, so run() should return. If it has not returned within the fail-safe,
    // disconnect is forced, because destroying the std::async future blocks until run() ends.
    ~ClientSession()
    {
        closeFd(m_toServer.writeEnd);
        closeFd(m_fromServer.readEnd);
        if (m_run.valid() && m_run.wait_for(test::failSafe) != std::future_status::ready)
            m_transport.disconnect();
    }
    ClientSession(const ClientSession &) = delete;
    ClientSession &operator=(const ClientSession &) = delete;

    // Appends the newline that frames one message.
    void send(std::string_view line) { writeAllTo(m_toServer.writeEnd, std::string(line) + "\n"); }
    // Writes the bytes exactly as given, for bursts of several lines or a last line with no
    // newline.
    void sendRaw(std::string_view bytes) { writeAllTo(m_toServer.writeEnd, bytes); }

    std::optional<std::string> nextLine() { return m_reader.next(); }
    json answer()
    {
        const auto line = nextLine();
        if (!line)
            throw std::runtime_error("the server's output ended");
        // json::parse throws on a line that is not JSON, which fails the test.
        return json::parse(*line);
    }

    // Closes the client's input side; true when run() then returned.
    bool closeInput()
    {
        closeFd(m_toServer.writeEnd);
        return runReturned();
    }
    void closeOutputReader() { closeFd(m_fromServer.readEnd); }

    bool runReturned()
    {
        // Bounded wait, so a run() that never returns gives false instead of hanging the test.
        if (m_run.wait_for(test::failSafe) != std::future_status::ready)
            return false;
        // get() rethrows any exception run() ended with.
        m_run.get();
        closeFd(m_fromServer.writeEnd); // lets the client read the end of the output
        return true;
    }

private:
    Pipe m_toServer;
    Pipe m_fromServer;
    StdioTransport m_transport;
    LineReader m_reader;
    std::future<void> m_run;
};

// What initialize must report for the fixture's Tools and Resources capabilities: listChanged
// false for both, and subscribe false for resources.
const json testCapabilities = {{"tools", {{"listChanged", false}}},
                               {"resources", {{"subscribe", false}, {"listChanged", false}}}};

class McpServerTest : public ::testing::Test {
protected:
    // Name, version and title, an instructions text with non-ASCII, and two capabilities. echo
    // returns its params, count only counts, resources/read always throws an invalid-params
    // ProtocolError, and fails throws a plain runtime_error.
    McpServerTest()
        : server({"quillbrook-test", "9.9", "Quillbrook Test"}, "Read-only. Umsätze ☕",
                 {ServerCapabilities::Tools{}, ServerCapabilities::Resources{}})
    {
        server.setRequestHandler("echo", [](const json &params) { return params; });
        server.setRequestHandler("count", [this](const json &) {
            ++calls;
            return json::object();
        });
        server.setRequestHandler("resources/read", [](const json &params) -> json {
            throw ProtocolError::invalidParams("Unknown resource " + params.value("uri", std::string()));
        });
        server.setRequestHandler("fails", [](const json &) -> json { throw std::runtime_error("disk on fire"); });
    }

    static json initializeResult(const std::string &version)
    {
        return {{"protocolVersion", version},
                {"capabilities", testCapabilities},
                {"serverInfo", {{"name", "quillbrook-test"}, {"version", "9.9"}, {"title", "Quillbrook Test"}}},
                {"instructions", "Read-only. Umsätze ☕"}};
    }

    McpServer server;
    // Atomic because handlers run on the server's thread while the test reads the count.
    std::atomic<int> calls{0};
};

json result(json id, json value)
{
    return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(value)}};
}

json error(json id, int code, const std::string &message)
{
    return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", message}}}};
}

// What a batch member whose answer does not fit beside the others is answered.
json batchFull(json id)
{
    // -32603 is JSON-RPC's internal error code; the member's own id is kept.
    return error(std::move(id), -32603,
                 "Internal error: this reply does not fit beside the others in the batch's message of at most 8 MiB, "
                 "the most MCP clients read; send this request on its own");
}

std::string initializeRequest(int id, const json &version)
{
    // dump() with no indent gives one compact line; the version is a json so that a test can send
    // a number instead of a string.
    return json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "initialize"},
                {"params",
                 {{"protocolVersion", version},
                  {"capabilities", json::object()},
                  {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}}
        .dump();
}

TEST_F(McpServerTest, InitializeNegotiatesTheProtocolVersion)
{
    struct Case {
        json requested;
        std::string answered;
    };
    // Each version in the first four cases is answered as asked; any other string, including a
    // known one with a trailing space, is answered with the newest of them.
    const std::vector<Case> cases = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"2099-01-01", "2025-11-25"}, {"2024-10-07", "2025-11-25"},
        {"2025-06-18 ", "2025-11-25"},
    };
    // All requests share one session, and each repeated initialize is answered on its own.
    ClientSession client(server);
    int id = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested.dump());
        client.send(initializeRequest(++id, c.requested));
        EXPECT_EQ(client.answer(), result(id, initializeResult(c.answered)));
    }
    // A number instead of a string is refused with invalid params rather than negotiated.
    client.send(initializeRequest(++id, 20250618));
    EXPECT_EQ(client.answer(), error(id, -32602, "Invalid params: \"protocolVersion\" must be a string"));
}

TEST_F(McpServerTest, InitializeLeavesOutWhatIsNotSet)
{
    // Without a title, instructions or capabilities, the result leaves out title and instructions,
    // and capabilities becomes an empty object.
    const McpServer bare({"bare", "0.1", std::nullopt}, std::nullopt, {});
    ClientSession client(bare);
    client.send(initializeRequest(1, "2025-06-18"));
    EXPECT_EQ(client.answer(), result(1, {{"protocolVersion", "2025-06-18"},
                                          {"capabilities", json::object()},
                                          {"serverInfo", {{"name", "bare"}, {"version", "0.1"}}}}));
}

TEST_F(McpServerTest, AnswersEachMessageAndTheSessionGoesOn)
{
    std::string deepButAllowed = R"({"jsonrpc":"2.0","id":"deep","method":"echo","params":{"a":)";
    // 254 nested arrays, inside params and the message object, make 256 levels, the most allowed;
    // the 300-level case below is refused.
    deepButAllowed += std::string(254, '[') + std::string(254, ']') + "}}";
    const json deepParams = json::parse(deepButAllowed)["params"];
    // Values are counted before parsing; object keys count as well.
    const json manyButAllowed = {{"a", std::vector<int>(90000, 0)}, {"b", std::vector<std::string>(9000, "x")}};
    // maxValueCount + 1 zeros plus the array itself: over the limit by two values.
    std::string tooMany = "[0";
    for (std::size_t i = 0; i < jsonrpc::maxValueCount; ++i)
        tooMany += ",0";
    tooMany += "]";

    struct Case {
        const char *name;
        std::string line;
        json answer;
    };
    // Parse errors and a message that is not an object give id null. Once the message is an
    // object, a bad jsonrpc, method or params keeps the valid id, while a bad id gives null.
    // String params are an invalid request, but array params are invalid params. The batch answer
    // has one entry for each request with an id and one for the bare 5, none for the count
    // notification.
    const std::vector<Case> cases = {
        {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})", result(1, json::object())},
        {"ping with params and text id", R"({"jsonrpc":"2.0","id":"a-1","method":"ping","params":{"_meta":{}}})",
         result("a-1", json::object())},
        {"handler without params gets {}", R"({"jsonrpc":"2.0","id":2,"method":"echo"})", result(2, json::object())},
        {"handler gets params", R"({"jsonrpc":"2.0","id":3,"method":"echo","params":{"x":[1,"ü",null]}})",
         result(3, {{"x", {1, "ü", nullptr}}})},
        {"largest id", R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
         result(18446744073709551615ull, json::object())},
        {"unknown method", R"({"jsonrpc":"2.0","id":4,"method":"tools/unknown"})",
         error(4, -32601, "Method not found")},
        {"protocol error of a handler", R"({"jsonrpc":"2.0","id":5,"method":"resources/read","params":{"uri":"x://y"}})",
         error(5, -32602, "Unknown resource x://y")},
        {"other failure of a handler", R"({"jsonrpc":"2.0","id":6,"method":"fails"})",
         error(6, -32603, "Internal error: disk on fire")},
        {"malformed JSON", R"({"jsonrpc":"2.0","id":7,"method":)", error(nullptr, -32700, "Parse error")},
        {"invalid UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"p\xff\"}", error(nullptr, -32700, "Parse error")},
        {"nested too deep", std::string(300, '[') + std::string(300, ']'),
         error(nullptr, -32700, "Parse error: JSON nested deeper than 256 levels")},
        {"nested as deep as allowed", deepButAllowed, result("deep", deepParams)},
        {"too many values", tooMany, error(nullptr, -32700, "Parse error: JSON holding more than 100000 values")},
        {"many values, as allowed",
         json{{"jsonrpc", "2.0"}, {"id", "many"}, {"method", "echo"}, {"params", manyButAllowed}}.dump(),
         result("many", manyButAllowed)},
        {"commas inside strings do not count",
         json{{"jsonrpc", "2.0"}, {"id", "commas"}, {"method", "echo"}, {"params", {{"a", std::string(200000, ',')}}}}.dump(),
         result("commas", {{"a", std::string(200000, ',')}})},
        {"not an object", R"("ping")", error(nullptr, -32600, "Invalid Request: a message must be a JSON object")},
        {"no jsonrpc member", R"({"id":9,"method":"ping"})",
         error(9, -32600, "Invalid Request: \"jsonrpc\" must be \"2.0\"")},
        {"wrong jsonrpc version", R"({"jsonrpc":"1.0","id":10,"method":"ping"})",
         error(10, -32600, "Invalid Request: \"jsonrpc\" must be \"2.0\"")},
        {"no method", R"({"jsonrpc":"2.0","id":11})", error(11, -32600, "Invalid Request: no \"method\"")},
        {"method not a string", R"({"jsonrpc":"2.0","id":12,"method":7})",
         error(12, -32600, "Invalid Request: \"method\" must be a string")},
        {"id null", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         error(nullptr, -32600, "Invalid Request: \"id\" must be a string or a number")},
        {"id an object", R"({"jsonrpc":"2.0","id":{"n":1},"method":"ping"})",
         error(nullptr, -32600, "Invalid Request: \"id\" must be a string or a number")},
        {"params a string", R"({"jsonrpc":"2.0","id":13,"method":"echo","params":"x"})",
         error(13, -32600, "Invalid Request: \"params\" must be an object")},
        {"params an array", R"({"jsonrpc":"2.0","id":14,"method":"echo","params":[1]})",
         error(14, -32602, "Invalid params: \"params\" must be an object")},
        {"empty batch", "[]", error(nullptr, -32600, "Invalid Request: empty batch")},
        {"batch", R"([{"jsonrpc":"2.0","id":15,"method":"ping"},{"jsonrpc":"2.0","method":"count"},)"
                  R"({"jsonrpc":"2.0","id":16,"method":"nope"},5])",
         json::array({result(15, json::object()), error(16, -32601, "Method not found"),
                      error(nullptr, -32600, "Invalid Request: a message must be a JSON object")})},
    };
    // One session serves every case in turn, so each error must leave the session usable for the
    // next.
    ClientSession client(server);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client.send(c.line);
        EXPECT_EQ(client.answer(), c.answer);
    }
    EXPECT_EQ(calls, 0) << "the notification inside the batch reached its handler";
}

TEST_F(McpServerTest, NotificationsAndResponsesAreNeverAnswered)
{
    ClientSession client(server);
    // None of these gets a line: notifications, even to unknown methods, responses from the
    // client, and a batch made only of notifications, since its ping has no id.
    for (const char *line : {
             R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
             R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})",
             R"({"jsonrpc":"2.0","method":"count"})",
             R"({"jsonrpc":"2.0","method":"no/such/method"})",
             R"({"jsonrpc":"2.0","id":3,"result":{}})",
             R"({"jsonrpc":"2.0","id":4,"error":{"code":-1,"message":"no"}})",
             R"([{"jsonrpc":"2.0","method":"count"},{"jsonrpc":"2.0","method":"ping"}])",
         })
        client.send(line);
    // The first line read must answer this ping, which shows nothing sent before it was answered.
    client.send(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
    EXPECT_EQ(client.answer(), result("after", json::object()));
    // count was sent twice, each time as a notification, and its handler never ran.
    EXPECT_EQ(calls, 0);
}

TEST_F(McpServerTest, AnswersRequestsInTheOrderTheyArrived)
{
    const char *methods[] = {"ping", "echo", "tools/unknown", "fails", "count"};
    std::string burst;
    // 60 requests cycling through the five methods, with a notification after each id divisible by
    // 7, all written in one burst.
    for (int id = 0; id < 60; ++id) {
        burst += json{{"jsonrpc", "2.0"}, {"id", id}, {"method", methods[id % 5]}}.dump() + "\n";
        if (id % 7 == 0)
            burst += R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
    }
    ClientSession client(server);
    client.sendRaw(burst);
    for (int id = 0; id < 60; ++id)
        EXPECT_EQ(client.answer()["id"], id);
    // count is methods[4], so ids 4, 9, and so on up to 59 make 12 calls.
    EXPECT_EQ(calls, 12);
}

TEST_F(McpServerTest, ServesALineOfSeveralMegabytes)
{
    std::string text;
    // At least 4 MiB of text with non-ASCII letters, quotes and backslashes, so that escaping
    // changes byte counts along the way.
    while (text.size() < 4 * 1024 * 1024)
        text += "Überweisung \"Miete\" \\ März € ";
    const json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "echo"}, {"params", {{"text", text}}}};
    ClientSession client(server);
    // The write runs on its own thread while this one reads, so neither side waits on a full pipe
    // the other has not drained.
    std::thread writer([&] { client.send(request.dump()); });
    const json answer = client.answer();
    writer.join();
    EXPECT_TRUE(answer == result(1, {{"text", text}}));
}

TEST_F(McpServerTest, ATooLongLineIsAnsweredAndTheSessionGoesOn)
{
    std::string huge = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"text":")";
    // The text alone is maxLineLength bytes long, so the whole line is over the limit.
    huge += std::string(StdioTransport::maxLineLength, 'x') + "\"}}";
    ClientSession client(server);
    // Both lines are written from another thread, since the long write only finishes as the server
    // drains it.
    std::thread writer([&] {
        client.send(huge);
        client.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    });
    const json refused = client.answer();
    const json next = client.answer();
    writer.join();
    // The refusal carries the id the line's start holds.
    EXPECT_EQ(refused, error(1, -32600, "Invalid Request: the message is longer than 16777216 bytes"));
    // The next request is answered as usual, so the refused line was skipped whole.
    EXPECT_EQ(next, result(2, json::object()));
}

// No line the server writes is longer than MCP clients read, whatever a handler returns: handlers
// learn the room their result has, a longer answer becomes an error with the request's id (id null
// when the id alone leaves no room for it), and a batch whose answers would not fit in one line is
// answered by one error.
TEST_F(McpServerTest, NoLineItWritesIsLongerThanClientsRead)
{
    using jsonrpc::maxWrittenMessageBytes;
    // Results of exactly the room given (a string: its quotes and as many letters as fit), of
    // `bytes` letters, and the room itself.
    server.setRequestHandler("fill", [](const json &) {
        // resultRoom() is the room left for this reply's result; room - 2 letters plus two quotes
        // fill it exactly, and a room below 2 gives an empty string.
        const std::size_t room = ReplyTurn::resultRoom();
        return json(std::string(room >= 2 ? room - 2 : 0, 'x'));
    });
    server.setRequestHandler("letters", [](const json &params) { return json(std::string(params.at("bytes"), 'x')); });
    server.setRequestHandler("room", [](const json &) { return json(ReplyTurn::resultRoom()); });
    const auto tooLong = [](std::size_t bytes) {
        return "Internal error: the reply would be " + std::to_string(bytes)
            + " bytes long, more than fits in one message of at most 8 MiB, the most MCP clients read; ask for less "
              "at a time";
    };
    // An id so long that even the reply to a ping, with an empty result, would not fit; the
    // refusal then carries id null.
    const std::string longId(maxWrittenMessageBytes - 30, 'i');

    ClientSession client(server);
    std::thread writer([&] {
        client.send(R"({"jsonrpc":"2.0","id":1,"method":"fill"})");
        // A result one byte longer than the room beside this id (a string: its letters and quotes).
        client.send(json{{"jsonrpc", "2.0"}, {"id", "abc"}, {"method", "letters"},
                         {"params", {{"bytes", jsonrpc::resultRoom(5) + 1 - 2}}}}
                        .dump());
        client.send(json{{"jsonrpc", "2.0"}, {"id", longId}, {"method", "ping"}}.dump());
        client.send(R"([{"jsonrpc":"2.0","id":1,"method":"room"},{"jsonrpc":"2.0","id":22,"method":"room"}])");
        client.send(R"([{"jsonrpc":"2.0","id":1,"method":"fill"},{"jsonrpc":"2.0","id":2,"method":"ping"},)"
                    R"({"jsonrpc":"2.0","id":3,"method":"count"}])");
        client.send(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
    });
    // Read as raw text so that its exact length can be checked.
    const std::optional<std::string> filled = client.nextLine();
    ASSERT_TRUE(filled);
    // The line plus its newline is exactly maxWrittenMessageBytes, so the limit counts the
    // newline.
    EXPECT_EQ(filled->size() + 1, maxWrittenMessageBytes) << "the room is all there is";
    EXPECT_EQ(json::parse(*filled)["id"], 1);
    std::vector<json> answers;
    for (int i = 0; i < 5; ++i)
        answers.push_back(client.answer());
    writer.join();

    // resultRoom takes the id's length as written, quotes included: 1 for id 1, 2 for id 22, 5 for
    // "abc".
    const std::size_t room = jsonrpc::resultRoom(1);
    // The reply would be maxWrittenMessageBytes bytes, one more than fits with its newline, and
    // the error gives that length.
    EXPECT_EQ(answers[0], error("abc", -32603, tooLong(maxWrittenMessageBytes)));
    EXPECT_EQ(answers[1], error(nullptr, -32603, tooLong(result(longId, json::object()).dump().size())));
    // A batch member is answered as if it came alone: its room is that of a message of its own.
    EXPECT_EQ(answers[2], json::array({result(1, room), result(22, jsonrpc::resultRoom(2))}));
    // One that then does not fit beside the others (and the errors the later ones may need) is told
    // so with its id, and the members after it are answered.
    EXPECT_EQ(answers[3], json::array({batchFull(1), result(2, json::object()), result(3, json::object())}));
    // count ran once, as the last member of the second batch, after the member before it was
    // refused.
    EXPECT_EQ(calls.load(), 1);
    // The session goes on after all these refusals.
    EXPECT_EQ(answers[4], result(4, json::object()));
}

// A batch whose answers fill its message: a request whose answer does not fit beside those before
// it keeps its id and is told to come alone, nothing is said of a limit its answer would not pass on
// its own, and the requests after it are answered as usual.
TEST_F(McpServerTest, ARequestWhoseAnswerDoesNotFitBesideTheOthersOfItsBatchKeepsItsIdAndIsToldSo)
{
    server.setRequestHandler("letters", [](const json &params) { return json(std::string(params.at("bytes"), 'x')); });
    const auto letters = [](int id, std::size_t bytes) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "letters"}, {"params", {{"bytes", bytes}}}};
    };
    // 7 MiB fits alone, but 1200000 more letters beside it would pass 8 MiB, while the 10 letters
    // after them still fit.
    const std::size_t large = 7 * 1024 * 1024;
    const json batch = json::array({letters(1, large), letters(2, 1200000), letters(3, 10),
                                    json{{"jsonrpc", "2.0"}, {"id", "four"}, {"method", "count"}},
                                    json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}});
    ClientSession client(server);
    client.send(batch.dump());
    const json answer = client.answer();
    ASSERT_TRUE(answer.is_array());
    ASSERT_EQ(answer.size(), 4u);
    // The first member gets its whole 7 MiB result.
    EXPECT_EQ(answer[0].at("result").get_ref<const std::string &>().size(), large);
    EXPECT_EQ(answer[1], batchFull(2));
    EXPECT_EQ(answer[2], result(3, std::string(10, 'x')));
    EXPECT_EQ(answer[3], result("four", json::object()));
    // Four answers for five members: the notification gets none, and count ran once, for id four.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(McpServerTest, RunReturnsWhenTheClientClosesRightAfterInitialize)
{
    ClientSession client(server);
    client.send(initializeRequest(1, "2025-11-25"));
    // The initialized notification follows at once, before the answer is read.
    client.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(client.answer(), result(1, initializeResult("2025-11-25")));
    // closeInput waits for run() to return after the input ends.
    ASSERT_TRUE(client.closeInput());
    // The server-side write end is closed by now, so nextLine sees the end of output; any line
    // here would be one written after the input ended.
    EXPECT_FALSE(client.nextLine()) << "the server wrote more after the input ended";
}

TEST_F(McpServerTest, RequestsSentJustBeforeClosingAreStillAnswered)
{
    ClientSession client(server);
    // The second message ends with the input instead of a newline and must still be answered.
    client.sendRaw(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{"last":true}})"); // no final newline
    // run() has already returned before any answer is read, so both answers were written before
    // the session ended.
    ASSERT_TRUE(client.closeInput());
    EXPECT_EQ(client.answer(), result(1, json::object()));
    EXPECT_EQ(client.answer(), result(2, {{"last", true}}));
    EXPECT_FALSE(client.nextLine());
}

TEST_F(McpServerTest, RunReturnsWhenAnswersCanNoLongerBeWritten)
{
    ClientSession client(server);
    // With no reader, writing the ping's answer fails, and that must end run() instead of leaving
    // it waiting.
    client.closeOutputReader();
    client.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    EXPECT_TRUE(client.runReturned());
}

TEST_F(McpServerTest, RunThrowsWhenTheTransportCannotConnect)
{
    StdioTransport unusable(-1, -1);
    // connect fails on -1 descriptors, and run() passes the TransportError on to its caller.
    EXPECT_THROW(server.run(unusable), TransportError);
}

TEST_F(McpServerTest, InitializeAndPingBelongToTheServer)
{
    // The server answers initialize and ping itself, and registering a handler for either throws
    // invalid_argument.
    EXPECT_THROW(server.setRequestHandler("initialize", [](const json &) { return json::object(); }),
                 std::invalid_argument);
    EXPECT_THROW(server.setRequestHandler("ping", [](const json &) { return json::object(); }),
                 std::invalid_argument);
}

// Requests a client sends without waiting for earlier answers, and requests it gives up on.
class RequestLineTest : public McpServerTest {
protected:
    RequestLineTest()
    {
        // Runs until its request is cancelled, then for params.after milliseconds more.
        server.setRequestHandler("hold", [this](const json &params) {
            // ReplyTurn gives the handler its request's stop token; the loop polls it every
            // millisecond until it fires or the fail-safe passes.
            const std::stop_token stop = ReplyTurn::stopToken();
            ++holding;
            const auto deadline = std::chrono::steady_clock::now() + test::failSafe;
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // after delays the answer further once the stop has come.
            std::this_thread::sleep_for(std::chrono::milliseconds(params.value("after", 0)));
            return json(stop.stop_requested() ? "stopped" : "never stopped");
        });
        // How long is left until the answer is due, in milliseconds.
        server.setRequestHandler("due", [](const json &) {
            // The milliseconds from now until the deadline ReplyTurn holds for this request.
            return json(std::chrono::duration_cast<std::chrono::milliseconds>(ReplyTurn::deadline().value()
                                                                              - ReplyTurn::Clock::now())
                            .count());
        });
    }

    static std::string request(const json &id, const char *method, json params = json::object())
    {
        // params defaults to an empty object, so every request built here carries params.
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump();
    }
    static std::string cancel(const json &id)
    {
        // Names the request to cancel by the same id value, string or number.
        return json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}}.dump();
    }

    // Waits until `count` "hold" requests have started, so that the one sent last is being
    // answered, not waiting.
    void waitUntilHolding(int count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + test::failSafe;
        while (holding.load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // ASSERT in a void helper only leaves the helper; the calling test goes on but is marked
        // failed.
        ASSERT_EQ(holding.load(), count);
    }

    std::atomic<int> holding{0};
};

TEST_F(RequestLineTest, ARequestsTimeCountsFromItsArrivalNotFromWhenItsTurnCame)
{
    using namespace std::chrono_literals;
    // Each request must be answered within 60 seconds of its arrival.
    server.setAnswerWithin(60s);
    ClientSession client(server);
    client.send(request(1, "hold", {{"after", 300}}));
    waitUntilHolding(1);
    client.send(request(2, "due"));
    // The cancellation reaches the first request only once the second was taken in before it.
    client.send(cancel(1));
    // The first request is cancelled and gets no answer, so the first line is the second request's
    // answer.
    const json answer = client.answer();
    EXPECT_EQ(answer.at("id"), 2) << "no answer for the cancelled request";
    // The second request waited at least 300 ms behind the first; less than 60 s minus 300 ms left
    // shows its clock started when it arrived.
    EXPECT_LT(answer.at("result").get<long long>(), std::chrono::milliseconds(60s - 300ms).count())
        << "the second request's time ran while the first was answered";
}

TEST_F(RequestLineTest, ACancelledRequestIsDroppedWhileItWaitsAndStoppedWhileItIsAnswered)
{
    ClientSession client(server);
    // Request 1 runs while 2, the batch of 3 and four, and 5 wait behind it.
    client.send(request(1, "hold"));
    waitUntilHolding(1);
    client.send(request(2, "count"));
    client.send(R"([{"jsonrpc":"2.0","id":3,"method":"count"},{"jsonrpc":"2.0","id":"four","method":"count"}])");
    client.send(request(5, "hold"));
    client.send(cancel(2));
    client.send(cancel("four"));
    client.send(cancel(99)); // names nothing: changes nothing
    // Cancelling 2 and four drops them while they wait, and cancelling 1 stops it without an
    // answer.
    client.send(cancel(1));
    // The batch goes on without its cancelled member; the next running request is stopped too.
    EXPECT_EQ(client.answer(), json::array({result(3, json::object())}));
    // Request 5 began once 1 was stopped and is stopped in turn; only the ping's answer follows.
    client.send(cancel(5));
    client.send(request(6, "ping"));
    EXPECT_EQ(client.answer(), result(6, json::object()));
    // Only count for id 3 ran.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(RequestLineTest, ARequestBeyondThoseThatMayWaitIsRefusedAtOnceAndTheOthersAreAnswered)
{
    // At most two requests may wait while one is being answered.
    server.setMaxWaiting(2);
    ClientSession client(server);
    client.send(request(1, "hold"));
    waitUntilHolding(1);
    client.send(request(2, "count"));
    client.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"); // counts by its bytes only
    client.send(request(3, "count"));
    // Request 4 would be the third waiting, so it is refused at once with -32000 while 1 still
    // runs.
    client.send(request(4, "ping"));
    // While the first is still being answered.
    EXPECT_EQ(client.answer(),
              error(4, -32000,
                    "Server busy: this session has 2 requests waiting for their answers; send more once they are "
                    "answered"));
    // Once 1 is stopped without an answer, the two waiting requests are answered in order.
    client.send(cancel(1));
    EXPECT_EQ(client.answer(), result(2, json::object()));
    EXPECT_EQ(client.answer(), result(3, json::object()));
}

} // namespace
} // namespace quillbrook::protocol
