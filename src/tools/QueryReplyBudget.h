#pragma once

#include "database/Error.h"
#include "database/QueryResult.h"
#include "database/SQLValue.h"
#include "tools/ReplyEncoding.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>

// How much of an "sql_query" result one reply may carry. The row limit alone does not bound a
// reply: each of up to 500 rows may hold 200 values of up to 64 KiB, and the reply carries the
// result twice (as its text item and as structured content) in one message no longer than MCP
// clients read (protocol::jsonrpc::maxWrittenMessageBytes). Rows that do not fit are left out like
// rows beyond the row limit.
namespace quillbrook::tools {

// The first row alone does not fit in a reply, so nothing could be returned.
class QueryReplyTooLargeError : public Error {
public:
    // "The first row of the result does not fit in one reply, which carries it twice in a message
    // of at most 8 MiB, the most MCP clients read. Select fewer or shorter values, e.g. with
    // substr() or length()."
    std::string description() const override;
};

// A cell as the reply writes it (QueryResultPayload): an integer's or real's JSON text, a text
// quoted with JSON's escapes (ill-formed UTF-8 counted as the replacement characters it becomes),
// "<blob N bytes>" quoted, or null.
JsonTextSize encodedCellSize(const SQLValue &value);

// The room a result's column names and rows have in a reply with these envelope members
// (Tools::envelope()) whose tool result may take `resultRoom` bytes (protocol::ReplyTurn::
// resultRoom()): what is left of it beside the rest of the tool result, the reply's other members
// and "truncated": true, as fitQueryResult() counts.
std::size_t queryResultRoom(const nlohmann::json &envelope, std::size_t resultRoom);

// Keeps the leading rows that fit in `room` bytes (queryResultRoom()) together with the column
// names, the arrays' commas and brackets counted as JsonTextSize::inToolResult() (and "truncated":
// false counted when nothing is left out), and sets `truncated` when it drops any. Throws
// QueryReplyTooLargeError when not even the first row fits. Returns what the reply will hold of
// the message budget while it is made and sent (replyFootprint).
std::size_t fitQueryResult(QueryResult &result, std::size_t room);

// The most bytes of texts and blobs worth reading for a reply whose result may take `resultRoom`
// bytes: every byte of a text or of a blob's placeholder takes at least two in the tool result.
inline std::size_t queryReadBudget(std::size_t resultRoom) { return resultRoom / 2; }

// The most a result is kept while its reply waits for its turn: what a session's answers hold of
// the message budget without asking.
inline constexpr std::size_t maxResultKeptWaiting = 256 * 1024;

// Runs the statement (`run`, which takes at most `runTime`), fits its result in `budget()` (asked
// after each run: the reply's envelope comes from the state the run ended in) and makes the reply
// hold its part of the message budget until it is sent (protocol::ReplyTurn). A larger result than
// maxResultKeptWaiting whose turn is not free at once is not kept while it waits: it is freed, the
// reply waits for a turn of the size it measured (a ProtocolError "Server busy" when it does not
// come; the database is not held meanwhile), and the statement runs again in that turn. Both that
// wait and the run's wait for the database end early enough for the run to end before the answer
// is due.
QueryResult fittedQueryResult(std::chrono::milliseconds runTime, const std::function<QueryResult()> &run,
                              const std::function<std::size_t()> &budget);

} // namespace quillbrook::tools
