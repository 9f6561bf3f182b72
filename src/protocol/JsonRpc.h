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

// Deeper documents are refused before parsing: the parser itself is iterative,
// but copying and writing a JSON tree recurse once per level.
inline constexpr std::size_t maxNestingDepth = 256;

// Whether the brackets of `text` nest deeper than `limit` (brackets inside
// strings do not count). Works on any bytes, JSON or not.
bool nestsDeeperThan(std::string_view text, std::size_t limit);

// One message as a single line of compact JSON (no trailing newline). Invalid
// UTF-8 in strings is replaced, so writing never fails on text content.
std::string encode(const nlohmann::json &message);

nlohmann::json resultResponse(const nlohmann::json &id, nlohmann::json result);
nlohmann::json errorResponse(const nlohmann::json &id, int code, std::string_view message);

} // namespace jsonrpc

} // namespace quillbrook::protocol
