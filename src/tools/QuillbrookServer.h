#pragma once

#include "database/Version.h"
#include "protocol/McpServer.h"
#include "protocol/Transport.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook {
class MoneyMoneyDatabase;
}

namespace quillbrook::tools {

// The one place where Quillbrook's MCP server is put together: the twelve tools and the schema
// guide resource on the process's database object. The background agent runs one per session on
// the descriptors a client handed over; quillbrook-mcp runs one on its own standard streams
// when it serves directly.
//
// The instructions are fixed when a session starts; the tool list, the resource list and
// resource reads follow sqlQuery() at every request.
struct QuillbrookServer {
    // Every data read of the session goes through it.
    std::shared_ptr<MoneyMoneyDatabase> database;
    // Handed on unchanged to Tools, which appends it to snapshot error messages.
    std::optional<std::string> accessHint;
    // Whether SQL queries are allowed right now; called from the serving thread at each use.
    std::function<bool()> sqlQuery;

    static constexpr std::string_view name = "quillbrook";
    static constexpr std::string_view version = kVersion;
    static constexpr std::string_view title = "Quillbrook";
    static constexpr std::string_view schemaURI = "quillbrook://schema";

    // The session's instructions: with or without the sentence about sql_query.
    static std::string instructions(bool sqlAllowed);
    // The resources/list entry of the schema guide.
    static nlohmann::json schemaResource();

    // The MCP server of one session: asks sqlQuery() once for the instructions and registers the
    // handlers of "tools/list", "tools/call", "resources/list" and "resources/read". Its answers
    // take their turns in `budget` (tests give one of their own).
    protocol::McpServer makeServer(protocol::MessageBudget &budget = protocol::MessageBudget::process()) const;

    // Serves one MCP session on `transport` (wrapped in a CompatibleTransport) until the client
    // closes its side, then returns; with the reason when the session was ended because the
    // client did not take an answer in time (protocol::McpServer::run). Throws only what
    // connecting the transport throws (protocol::TransportError).
    std::optional<std::string> run(protocol::Transport &transport) const;
};

} // namespace quillbrook::tools
