#pragma once

#include "database/Error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace quillbrook::protocol {

// JSON-RPC 2.0 error codes used by the MCP layer.
namespace ErrorCode {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
// From the range JSON-RPC leaves to servers: a message refused for now because
// other sessions hold too much; the same message may succeed later.
inline constexpr int serverBusy = -32000;
} // namespace ErrorCode

// An error a request handler throws to answer with a JSON-RPC error object of
// this code and message (the message is sent exactly as given). Any other
// exception escaping a handler is answered as an internal error.
class ProtocolError : public Error {
public:
    ProtocolError(int code, std::string message) : m_code(code), m_message(std::move(message)) {}
    static ProtocolError invalidParams(std::string message)
    {
        return ProtocolError(ErrorCode::invalidParams, std::move(message));
    }

    int code() const { return m_code; }
    const std::string &message() const { return m_message; }
    std::string description() const override { return m_message; }

private:
    int m_code;
    std::string m_message;
};

namespace jsonrpc {

// The most bytes one message the server writes may take, its line break included. The official
// TypeScript MCP SDK (1.32.2; Claude Code, Gemini CLI and MCP Inspector carry the same reader) reads
// a stdio server into a buffer of at most 10 MiB and closes the connection on a longer line, ending
// the session for every later call: a message of 8 MiB with a read chunk of the next one on top
// never reaches that. (Lines the server reads may be longer: StdioTransport::maxLineLength.)
inline constexpr std::size_t maxWrittenMessageBytes = 8 * 1024 * 1024;

// The bytes the "result" of a response may take as compact JSON when its id is written in `idBytes`
// bytes: maxWrittenMessageBytes less the response's framing and line break (0 when not even they
// fit).
std::size_t resultRoom(std::size_t idBytes);

// How errors name the limit: "message of at most 8 MiB, the most MCP clients read".
std::string messageLimit();

// How errors name a message of `bytes` beyond maxWrittenMessageBytes: "9437265 bytes long, more
// than fits in one message of at most 8 MiB, the most MCP clients read".
std::string beyondMessageLimit(std::size_t bytes);

// What one message may hold. A message beyond either bound is refused before
// any of it is parsed: a parsed value costs far more than its text (a one-letter
// string in an array takes 4 bytes of text and about 100 bytes of tree), and
// copying and writing a tree recurse once per level. Real requests hold a few
// hundred values at most.
inline constexpr std::size_t maxNestingDepth = 256;
inline constexpr std::size_t maxValueCount = 100000;

// The bound a message's text passes, if any.
enum class Excess { none, depth, values };

// Scans `text` once, without building anything: brackets count for the depth,
// and every opening bracket, comma and colon outside strings for the number of
// values (an upper bound of what a parser would build from these bytes, valid
// JSON or not).
Excess excessOf(std::string_view text);

// The text of the parse error that refuses a message beyond a bound.
std::string excessMessage(Excess excess);

// One message as a single line of compact JSON (no trailing newline). Invalid
// UTF-8 in strings is replaced, so writing never fails on text content.
std::string encode(const nlohmann::json &message);

nlohmann::json resultResponse(const nlohmann::json &id, nlohmann::json result);
// encode(resultResponse(id, result)) for a result already written as compact JSON text, which
// becomes the response in place (no copy of a large result).
std::string encodeResultResponse(const nlohmann::json &id, std::string result);

// The "id" of a request of which only the start can be read (a line dropped unread): the value of
// the top-level object's "id" member when `start` holds it whole and it is a string or a number,
// else null.
nlohmann::json idAtStart(std::string_view start);
nlohmann::json errorResponse(const nlohmann::json &id, int code, std::string_view message);

} // namespace jsonrpc

} // namespace quillbrook::protocol
