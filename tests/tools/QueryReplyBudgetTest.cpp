#include "tools/QueryReplyBudget.h"

#include "tools/QueryResultPayload.h"
#include "tools/RecordJson.h"

#include "protocol/JsonRpc.h"
#include "protocol/MessageBudget.h"
#include "protocol/ReplyTurn.h"
#include "tools/ReplyEncoding.h"
#include "tools/Tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <vector>

namespace quillbrook::tools {
namespace {

using nlohmann::json;

// How the reply encoder writes a value (ReplyEncoding.cpp: compact, UTF-8, invalid bytes
// replaced).
std::string written(const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::size_t quotesAndBackslashes(const std::string &text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\\'; }));
}

TEST(QueryReplyBudgetTest, CellSizesAreTheLengthsTheReplyWrites)
{
    std::vector<SQLValue> values = {
        SQLValue::integer(0),
        SQLValue::integer(std::numeric_limits<std::int64_t>::min()),
        SQLValue::real(2.5),
        SQLValue::real(-1.2345678901234567e-300),
        SQLValue::real(1e300),
        SQLValue::text(""),
        SQLValue::text("plain text / with a slash"),
        SQLValue::text("quote \" backslash \\ tab \t newline \n bell \x07 nul " + std::string(1, '\0') + " del \x7f"),
        SQLValue::text("Umlaute äöü ß, € and 😀"),
        // Ill-formed UTF-8: a lone continuation byte, a lead byte without its continuation before
        // ASCII, an overlong form, a surrogate, a code point above U+10FFFF, a cut sequence at the end.
        SQLValue::text("a\x80z"),
        SQLValue::text("\xC3("),
        SQLValue::text("\xC0\xAF"),
        SQLValue::text("\xED\xA0\x80"),
        SQLValue::text("\xF4\x90\x80\x80"),
        SQLValue::text("\xE2\x82"),
        SQLValue::text("\xF0\x9F\x98"),
        SQLValue::text("\xE2\x28\xA1"),
        SQLValue::blob({}),
        SQLValue::blob(SQLValue::Blob(123456, 0)),
        SQLValue::null(),
    };
    // Long texts are passed many bytes at a time: each text above again inside runs of plain
    // letters, at offsets before, at and after the edges of such a step.
    const std::size_t shortOnes = values.size();
    for (std::size_t i = 0; i < shortOnes; ++i) {
        if (const std::string *text = values[i].ifText()) {
            for (const std::size_t offset : {0u, 5u, 15u, 16u, 17u, 31u})
                values.push_back(SQLValue::text(std::string(offset, 'x') + *text + std::string(20, 'y')));
            values.push_back(SQLValue::text(std::string(33, 'x') + *text));
        }
    }
    for (const SQLValue &value : values) {
        const std::string cell = written(recordJson(QueryResultPayload::Cell{value}));
        SCOPED_TRACE(cell);
        EXPECT_EQ(encodedCellSize(value).bytes, cell.size());
        EXPECT_EQ(encodedCellSize(value).quotesAndBackslashes, quotesAndBackslashes(cell));
    }
}

// The sql_query reply's message as the server writes it: the payload in the envelope, the tool
// result carrying it twice, the response with the request's id, the line break.
std::size_t messageSize(const QueryResult &result, const json &envelope, const json &id)
{
    const std::string reply = replyText(recordJson(QueryResultPayload(result)), envelope);
    return protocol::jsonrpc::encodeResultResponse(id, ToolResult::reply(reply).encoded()).size() + 1;
}

QueryResult resultOf(std::vector<std::vector<SQLValue>> rows)
{
    return QueryResult{{"a", "b"}, std::move(rows), false};
}

// Rows of every kind of value, the more costly to write the more they are escaped: each result
// is cut so that its message is at most the limit, and the next row would have passed it.
TEST(QueryReplyBudgetTest, AResultIsCutAtTheLastRowWhoseMessageStaysWithinTheLimit)
{
    using protocol::jsonrpc::maxWrittenMessageBytes;
    const auto repeated = [](const std::string &piece, std::size_t bytes) {
        std::string text;
        while (text.size() + piece.size() <= bytes)
            text += piece;
        return text;
    };
    const auto wide = [](const SQLValue &value, std::size_t columns) { return std::vector<SQLValue>(columns, value); };
    struct Case {
        const char *name;
        std::size_t rows; // more than fit
        std::function<std::vector<SQLValue>(std::size_t)> row; // the row at an index
    };
    const std::vector<Case> cases = {
        {"plain letters", 100, [&](std::size_t i) { return wide(SQLValue::text(std::string(60000 + i, 'x')), 1); }},
        {"quotes", 100, [&](std::size_t i) { return wide(SQLValue::text(repeated("\"", 20000 + i)), 1); }},
        {"backslashes and slashes", 100,
         [&](std::size_t i) { return wide(SQLValue::text(repeated("\\/", 30000 + i)), 1); }},
        {"control characters", 100,
         [&](std::size_t i) { return wide(SQLValue::text(repeated(std::string("\x01\n\x1f\t", 4), 12000 + i)), 2); }},
        {"non-ASCII and ill-formed UTF-8", 100,
         [&](std::size_t i) { return wide(SQLValue::text(repeated("ä€😀\xC3(\xF0\x9F\x98", 50000 + i)), 1); }},
        {"blobs", 1500, [&](std::size_t i) { return wide(SQLValue::blob(SQLValue::Blob(i % 100, 0)), 200); }},
        {"numbers", 1500,
         [&](std::size_t i) {
             std::vector<SQLValue> row;
             for (std::size_t c = 0; c < 100; ++c) {
                 const auto offset = static_cast<std::int64_t>(i);
                 row.push_back(SQLValue::integer(std::numeric_limits<std::int64_t>::min() + offset));
                 row.push_back(SQLValue::real(-1.2345678901234567e-300 * static_cast<double>(i + 1)));
             }
             return row;
         }},
        {"mixed", 100, [&](std::size_t i) {
             return std::vector<SQLValue>{SQLValue::integer(static_cast<std::int64_t>(i)), SQLValue::null(),
                                          SQLValue::text(repeated("a\"b\\c\x02 d\xE2\x82", 40000 + i)),
                                          SQLValue::blob(SQLValue::Blob(3, 1))};
         }},
    };
    // The envelope's members and the id take their part of the message too.
    const json plain = {{"data_as_of", "2025-03-14T09:26:53+01:00"}};
    const json full = {{"data_as_of", "2025-03-14T09:26:53+01:00"},
                       {"warning", "Warning: \"not verified\""},
                       {"account_scope", "Only the accounts the user shares."}};
    struct Frame {
        json envelope;
        json id;
    };
    const std::vector<Frame> frames = {{plain, 1}, {full, std::string(1000, '"')}};
    for (const Case &c : cases) {
        for (const Frame &frame : frames) {
            SCOPED_TRACE(std::string(c.name) + ", id of " + std::to_string(frame.id.dump().size()) + " bytes");
            std::vector<std::vector<SQLValue>> rows;
            for (std::size_t i = 0; i < c.rows; ++i)
                rows.push_back(c.row(i));
            QueryResult result{{"\"quoted\" name", "b"}, rows, false};
            result.columns.resize(rows.front().size(), "c\\");
            const QueryResult whole = result;
            const std::size_t room = protocol::jsonrpc::resultRoom(frame.id.dump().size());
            fitQueryResult(result, queryResultRoom(frame.envelope, room));
            ASSERT_TRUE(result.truncated);
            ASSERT_LT(result.rows.size(), whole.rows.size());
            EXPECT_LE(messageSize(result, frame.envelope, frame.id), maxWrittenMessageBytes);
            QueryResult oneMore = result;
            oneMore.rows.push_back(whole.rows[result.rows.size()]);
            EXPECT_GT(messageSize(oneMore, frame.envelope, frame.id), maxWrittenMessageBytes);
        }
    }
}

TEST(QueryReplyBudgetTest, AResultThatFitsWholeSaysSoAndTheRoomCountsItsFalse)
{
    const json envelope = json::object();
    const std::vector<std::vector<SQLValue>> rows = {
        {SQLValue::integer(1), SQLValue::text("abc")},
        {SQLValue::integer(22), SQLValue::null()},
        {SQLValue::real(0.5), SQLValue::text("x\"")},
    };
    // The room in which the whole result's message (of an id of 64 bytes) is exactly at the limit.
    const json id = std::string(62, 'i');
    const std::size_t slack = protocol::jsonrpc::maxWrittenMessageBytes - messageSize(resultOf(rows), envelope, id);
    const std::size_t exact = queryResultRoom(envelope, protocol::jsonrpc::resultRoom(64)) - slack;
    struct Case {
        std::size_t room;
        std::size_t rows;
        bool truncated;
    };
    for (const Case &testCase : std::vector<Case>{{exact, 3, false}, {exact - 1, 2, true}, {exact - 2, 2, true}}) {
        SCOPED_TRACE(testCase.room);
        QueryResult result = resultOf(rows);
        fitQueryResult(result, testCase.room);
        EXPECT_EQ(result.rows.size(), testCase.rows);
        EXPECT_EQ(result.truncated, testCase.truncated);
        EXPECT_EQ(result.columns, (std::vector<std::string>{"a", "b"}));
    }

    // Already cut by the row limit: stays marked.
    QueryResult limited = resultOf(rows);
    limited.truncated = true;
    fitQueryResult(limited, exact);
    EXPECT_TRUE(limited.truncated);
    EXPECT_EQ(limited.rows.size(), 3u);

    // The column names "a","b", twice and their quotes escaped once more, and "false".
    const std::size_t names = 2 * 7 + 4 + 2;
    QueryResult none = resultOf({});
    fitQueryResult(none, names);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_FALSE(none.truncated);
    // Column names alone beyond the room leave nothing to return.
    QueryResult named = resultOf({});
    EXPECT_THROW(fitQueryResult(named, names - 1), QueryReplyTooLargeError);
}

TEST(QueryReplyBudgetTest, AFirstRowBeyondTheRoomIsRefused)
{
    QueryResult result = resultOf({{SQLValue::text(std::string(100, 'x')), SQLValue::null()}});
    try {
        fitQueryResult(result, 200);
        FAIL() << "nothing thrown";
    } catch (const QueryReplyTooLargeError &error) {
        EXPECT_EQ(error.description(),
                  "The first row of the result does not fit in one reply, which carries it twice in a message of at "
                  "most 8 MiB, the most MCP clients read. Select fewer or shorter values, e.g. with substr() or "
                  "length().");
    }
}

TEST(QueryReplyBudgetTest, ALargeResultThatFindsNoTurnIsNotKeptWhileItWaitsAndIsMadeAgainInItsTurn)
{
    using namespace std::chrono_literals;
    struct Case {
        const char *name;
        bool turnHeld;            // another answer holds the turn when the result is made
        std::size_t rowLength;    // of 300 rows
        int runs;                 // how often the statement runs
    };
    const std::vector<Case> cases = {
        {"turn free", false, 2000, 1},
        {"turn held, large result", true, 2000, 2},
        {"turn held, small result kept", true, 200, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each answer keeps 16 KiB freely; 1 MiB beyond that is shared.
        protocol::MessageBudget budget(1024 * 1024, 16 * 1024, SIZE_MAX, 10s);
        protocol::MessageBudget::Share other(budget);
        if (c.turnHeld) {
            ASSERT_TRUE(other.coverInTurn(2 * 1024 * 1024));
        }
        protocol::MessageBudget::Share answers(budget);
        int runs = 0;
        auto fitted = std::async(std::launch::async, [&] {
            const protocol::ReplyTurn turn(answers);
            return fittedQueryResult(
                std::chrono::seconds(10),
                [&] {
                    ++runs;
                    std::vector<std::vector<SQLValue>> rows;
                    for (int i = 0; i < 300; ++i)
                        rows.push_back({SQLValue::integer(runs), SQLValue::text(std::string(c.rowLength, 'x'))});
                    return resultOf(std::move(rows));
                },
                [] { return queryResultRoom(json::object(), protocol::ReplyTurn::resultRoom()); });
        });
        if (c.turnHeld) {
            EXPECT_EQ(fitted.wait_for(200ms), std::future_status::timeout) << "the reply waits for its turn";
            other.cover(0);
        }
        const QueryResult result = fitted.get();
        EXPECT_EQ(runs, c.runs);
        ASSERT_EQ(result.rows.size(), 300u);
        EXPECT_EQ(result.rows.front().front(), SQLValue::integer(c.runs)) << "the reply is the last run's";
    }
}

} // namespace
} // namespace quillbrook::tools
