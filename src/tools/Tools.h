#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook {
class MoneyMoneyDatabase;
struct DataState;
}

namespace quillbrook::tools {

// The result of one "tools/call": one text item and the error flag; a successful call's text is
// the reply's JSON, which is also the structured content. The text is held once, however large.
struct ToolResult {
    std::string text;
    bool structured = false; // the text is also the structured content
    bool isError = false;
    // The length of encoded() of a reply, as Tools::json() measured it before it let the reply
    // through, so that writing it counts its text no second time.
    std::optional<std::size_t> encodedBytes;

    // One text item, no structured content, the error flag set.
    static ToolResult error(const std::string &message);
    // The reply of this JSON text: one text item and the same as structured content.
    static ToolResult reply(std::string json);

    // The content list: [{"type": "text", "text": ...}].
    nlohmann::json content() const;
    // The structured content, read from the text; none for an error.
    std::optional<nlohmann::json> structuredContent() const;
    // The MCP "CallToolResult" as the compact JSON text jsonrpc::encode() writes of toJson(),
    // written from the text (which it takes) without a tree of it.
    std::string encoded() &&;
    // The length of encoded() of reply(json), counted without writing it.
    static std::size_t encodedReplySize(std::string_view json);
    // The MCP "CallToolResult" object.
    nlohmann::json toJson() const;
};

// What a tool call needs: the process's database object, an optional hint on how the user can
// grant data access (appended to snapshot errors), and the switch that says whether "sql_query"
// may run right now (safe to call from any thread; it throws when the settings cannot be read,
// and a call of "sql_query" then answers with that error).
//
// The members are defined by area: call() in ToolDispatcher.cpp, definitions() and
// enabledDefinitions() in ToolCatalogue.cpp, json() in ReplyEncoding.cpp.
struct Tools {
    std::shared_ptr<MoneyMoneyDatabase> database;
    std::optional<std::string> accessHint;
    std::function<bool()> sqlQuery;

    // Runs one tool by name with its argument object; never throws: every failure is an error result.
    // Handling a request (protocol::ReplyTurn), it waits for the database object's turn until
    // databaseWaitLimit of its answer's deadline; a turn that does not come by then is answered
    // with DatabaseBusyError's "Server busy" text.
    ToolResult call(const std::string &name, const nlohmann::json &arguments) const;
    // The time by which the request handled on this thread stops waiting for a turn so as to
    // leave `leaving` before its answer is due; nothing outside a request.
    static std::optional<std::chrono::steady_clock::time_point> databaseWaitLimit(std::chrono::milliseconds leaving);

    // The twelve tool definitions (MCP "Tool" objects with input and output schemas), in order.
    static const std::vector<nlohmann::json> &definitions();
    // The switch for what is offered (the tool list, the schema resource, the instructions): false
    // also while sqlQuery() throws, which only a call of "sql_query" reports.
    bool sqlAllowed() const noexcept;
    // The definitions offered now: all of them, or all but "sql_query" while sqlAllowed() is false.
    std::vector<nlohmann::json> enabledDefinitions() const;

    // Wraps an encoded payload (recordJson() of a payload record: an object with snake-case keys,
    // RecordJson.h) in the reply envelope ("data_as_of" and "warning" from `data`, the state the
    // payload's own operation ended in; "account_scope" from the sharing choice) and returns it as
    // the one text item and as structured content. Throws ReplyEncodingError when a number in it
    // is not finite, and ReplyTooLargeError when the result would not fit in its response
    // (protocol::ReplyTurn::resultRoom; ReplyEncoding.h).
    ToolResult json(const nlohmann::json &payload, const DataState &data) const;
    // The same with the envelope given (envelope()), when the reply was made to fit beside it.
    ToolResult json(const nlohmann::json &payload, const nlohmann::json &envelope) const;
    // The reply envelope's members for a payload whose operation ended in `data`.
    nlohmann::json envelope(const DataState &data) const;

private:
    // call() without the count of what its statements read.
    ToolResult uncountedCall(const std::string &name, const nlohmann::json &arguments) const;
};

} // namespace quillbrook::tools
