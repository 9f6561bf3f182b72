#pragma once

#include "protocol/HandlerResult.h"
#include "protocol/JsonRpc.h"
#include "protocol/MessageBudget.h"
#include "protocol/RequestLine.h"
#include "protocol/Transport.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::protocol {

// The server information sent in the "initialize" answer.
struct Implementation {
    std::string name;
    std::string version;
    std::optional<std::string> title;
};

// The capabilities announced in the "initialize" answer; an absent member is
// not announced.
struct ServerCapabilities {
    struct Tools {
        bool listChanged = false;
    };
    struct Resources {
        bool subscribe = false;
        bool listChanged = false;
    };
    std::optional<Tools> tools;
    std::optional<Resources> resources;
};

// Answers one request: takes its params (always an object, {} when the
// request has none) and returns its result (a JSON value, or its text). Throwing
// ProtocolError answers with that error; any other exception answers with an
// internal error.
using RequestHandler = std::function<HandlerResult(const nlohmann::json &params)>;

// A generic MCP server: serves one session per run() on a transport, answering
// "initialize" and "ping" itself and every other request through the handler
// registered for its method.
//
// Messages are taken in as they arrive (RequestLine): each request's answer is due
// answerWithin after its line arrived, however many the client sent together, and
// the requests are answered one after another in the order they arrived, one compact
// JSON line each:
// - "initialize": the client's protocol version when it is one of
//   supportedProtocolVersions, else the newest; server info, capabilities and
//   instructions. Requests before "initialize" are served as well.
// - "ping": {}.
// - Notifications (no "id") and responses from the client are never answered.
//   "notifications/cancelled" takes effect when it arrives: the request it names is
//   dropped while it waits, and stopped while it is answered (its handler's
//   ReplyTurn::stopToken()); no answer is written for it. "initialize" is never cancelled.
// - A request beyond the maxWaiting that wait already, or whose bytes the message
//   budget has no room for, is refused at once with "Server busy" (-32000).
// - A method without handler: -32601. Text that is not JSON, that nests deeper
//   than jsonrpc::maxNestingDepth or that holds more than jsonrpc::maxValueCount
//   values (refused before parsing): -32700 with id null. Not a valid request
//   (no "jsonrpc": "2.0", a method or id of the wrong type, params neither
//   object nor array): -32600, with the request's id when it is usable, else
//   null. Params that are an array: -32602.
// - Batches (a JSON array) are answered in every protocol version: each member
//   is handled in order and the answers come back as one array (none when all
//   members are notifications); an empty array is answered by one -32600.
//   2025-03-26 allows batches and later versions dropped them, but answering
//   one costs a conforming client nothing.
// - No message the server writes is longer than jsonrpc::maxWrittenMessageBytes, its line break
//   included: each request's handler learns the room its result has (ReplyTurn::resultRoom), and an
//   answer that is longer all the same becomes a -32603 error with the request's id (with id null
//   when the id alone is too long for it). A batch member is handled as if it came alone; an answer
//   that does not fit beside the others (the room kept for each later request's error aside)
//   becomes a -32603 error with its id that says so, and the later members are answered as usual.
// No failure of a message ends the session.
//
// Each message is handled within a ReplyTurn on the session's share of the
// message budget for its answers, given back once the answer is sent; after a
// large message or answer the memory it took goes back to the system.
class McpServer {
public:
    static constexpr std::array<std::string_view, 4> supportedProtocolVersions{
        "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

    // Messages of at least this many bytes, in or out, give their memory back once handled.
    static constexpr std::size_t largeMessage = 1024 * 1024;
    // Every request is answered within this time of its arrival, if need be with "Server busy":
    // the official MCP SDKs give up on a request after 60 s and drop a later answer, so that a
    // client would never see why.
    static constexpr std::chrono::milliseconds defaultAnswerWithin{45000};

    McpServer(Implementation info, std::optional<std::string> instructions, ServerCapabilities capabilities,
              MessageBudget &budget = MessageBudget::process());

    // Registers (or replaces) the handler of a method. Handlers are set before
    // run(); "initialize" and "ping" are the server's own (std::invalid_argument).
    void setRequestHandler(std::string method, RequestHandler handler);

    // For tests: a shorter time within which requests are answered (defaultAnswerWithin).
    void setAnswerWithin(std::chrono::milliseconds within) { m_answerWithin = within; }
    // For tests: fewer requests that may wait in a session (RequestLine::defaultMaxWaiting).
    void setMaxWaiting(std::size_t requests) { m_maxWaiting = requests; }

    // Connects the transport (its TransportError is thrown to the caller), then
    // serves until the received stream ends (the client closed its side, a
    // read failed, or the transport was disconnected) or an answer cannot be
    // written, disconnects and returns normally: with the reason when the
    // transport ended the session because the client did not take an answer in
    // time (ClientTooSlowError), else with nothing.
    std::optional<std::string> run(Transport &transport) const;

private:
    // The reader's loop: takes each message in as it arrives and applies cancellations at once.
    void takeIn(Transport &transport, RequestLine &line) const;
    // A message as taken in: parsed, or answered already when it cannot be.
    RequestLine::Request parse(std::string_view text) const;
    // Answers each request of a message that cannot wait with a "Server busy" error saying `text`.
    void refuse(Transport &transport, const RequestLine::Request &request, const std::string &text) const;
    std::optional<std::string> handle(const nlohmann::json &document, RequestLine &line) const;
    std::optional<std::string> handleBatch(const nlohmann::json &batch, RequestLine &line) const;
    // The answer to one message (a batch's member among them), made to fit in a line beside the
    // `used` bytes the line holds of other answers.
    std::optional<std::string> handleOne(const nlohmann::json &message, std::size_t used, RequestLine &line,
                                         bool inBatch = false) const;
    std::optional<std::string> answerOne(const nlohmann::json &message, const nlohmann::json &id,
                                         RequestLine &line) const;
    HandlerResult dispatch(const std::string &method, const nlohmann::json &params) const;
    nlohmann::json initializeResult(const nlohmann::json &params) const;

    Implementation m_info;
    std::optional<std::string> m_instructions;
    ServerCapabilities m_capabilities;
    MessageBudget &m_budget;
    std::chrono::milliseconds m_answerWithin = defaultAnswerWithin;
    std::size_t m_maxWaiting = RequestLine::defaultMaxWaiting;
    std::map<std::string, RequestHandler, std::less<>> m_handlers;
};

} // namespace quillbrook::protocol
