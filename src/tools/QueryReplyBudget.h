#pragma once

#include "database/Error.h"
#include "database/QueryResult.h"
#include "database/SQLValue.h"

#include <chrono>
#include <cstddef>
#include <functional>

// How much of an "sql_query" result one reply may carry. The row limit alone does not bound a
// reply: each of up to 500 rows may hold values of up to 64 MiB, and the reply is held several
// times over (result, JSON text, structured content, the protocol message). Rows that do not fit
// the budget are left out like rows beyond the row limit.
namespace quillbrook::tools {

// The most bytes the "columns" and "rows" arrays of one reply may take as JSON text.
inline constexpr std::size_t maxQueryReplyBytes = 16 * 1024 * 1024;

// The first row alone is larger than the budget, so nothing could be returned.
class QueryReplyTooLargeError : public Error {
public:
    explicit QueryReplyTooLargeError(std::size_t budget) : m_budget(budget) {}

    // "The first row of the result is larger than 16 MiB. Select fewer or shorter values, e.g.
    // with substr() or length()."
    std::string description() const override;

private:
    std::size_t m_budget;
};

// The length of a cell as the reply writes it (QueryResultPayload): an integer's or real's JSON
// text, a text quoted with JSON's escapes (ill-formed UTF-8 counted as the replacement characters
// it becomes), "<blob N bytes>" quoted, or null.
std::size_t encodedCellSize(const SQLValue &value);

// Keeps the leading rows whose JSON, brackets and commas included, fits in `budget` bytes together
// with the column names and sets `truncated` when it drops any. Throws QueryReplyTooLargeError
// when not even the first row fits. Returns what the reply will hold of the message budget while
// it is made and sent (replyFootprint).
std::size_t fitQueryResult(QueryResult &result, std::size_t budget = maxQueryReplyBytes);

// The most a result is kept while its reply waits for its turn: what a session's answers hold of
// the message budget without asking.
inline constexpr std::size_t maxResultKeptWaiting = 256 * 1024;

// Runs the statement (`run`, which takes at most `runTime`), fits its result and makes the reply
// hold its part of the message budget until it is sent (protocol::ReplyTurn). A larger result than
// maxResultKeptWaiting whose turn is not free at once is not kept while it waits: it is freed, the
// reply waits for a turn of the size it measured (a ProtocolError "Server busy" when it does not
// come; the database is not held meanwhile), and the statement runs again in that turn. Both that
// wait and the run's wait for the database end early enough for the run to end before the answer
// is due.
QueryResult fittedQueryResult(std::chrono::milliseconds runTime, const std::function<QueryResult()> &run,
                              std::size_t budget = maxQueryReplyBytes);

} // namespace quillbrook::tools
