#include "tools/QueryReplyBudget.h"

#include "tools/QueryResultPayload.h"
#include "tools/RecordJson.h"

#include "protocol/MessageBudget.h"
#include "protocol/ReplyTurn.h"

#include <gtest/gtest.h>

#include <chrono>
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
std::size_t writtenSize(const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace).size(); }

TEST(QueryReplyBudgetTest, CellSizesAreTheLengthsTheReplyWrites)
{
    const std::vector<SQLValue> values = {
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
    for (const SQLValue &value : values) {
        const json cell = recordJson(QueryResultPayload::Cell{value});
        SCOPED_TRACE(cell.dump(-1, ' ', true, json::error_handler_t::replace));
        EXPECT_EQ(encodedCellSize(value), writtenSize(cell));
    }
}

QueryResult resultOf(std::vector<std::vector<SQLValue>> rows)
{
    return QueryResult{{"a", "b"}, std::move(rows), false};
}

TEST(QueryReplyBudgetTest, KeepsTheLeadingRowsThatFit)
{
    const std::vector<std::vector<SQLValue>> rows = {
        {SQLValue::integer(1), SQLValue::text("abc")},
        {SQLValue::integer(22), SQLValue::null()},
        {SQLValue::real(0.5), SQLValue::text("x")},
    };
    // The whole "rows" array as the reply writes it.
    json array = json::array();
    for (const auto &row : rows) {
        json cells = json::array();
        for (const auto &value : row)
            cells.push_back(recordJson(QueryResultPayload::Cell{value}));
        array.push_back(cells);
    }
    // The column names count as well.
    const std::size_t header = writtenSize(json::array({"a", "b"}));
    const std::size_t all = header + writtenSize(array);
    const std::size_t firstTwo = header + writtenSize(json::array({array[0], array[1]}));
    const std::size_t first = header + writtenSize(json::array({array[0]}));

    struct Case {
        std::size_t budget;
        std::size_t rows;
        bool truncated;
    };
    for (const Case &testCase : std::vector<Case>{{all, 3, false}, {all - 1, 2, true}, {firstTwo, 2, true},
                                                  {firstTwo - 1, 1, true}, {first, 1, true}}) {
        SCOPED_TRACE(testCase.budget);
        QueryResult result = resultOf(rows);
        fitQueryResult(result, testCase.budget);
        EXPECT_EQ(result.rows.size(), testCase.rows);
        EXPECT_EQ(result.truncated, testCase.truncated);
        EXPECT_EQ(result.columns, (std::vector<std::string>{"a", "b"}));
    }

    // Already cut by the row limit: stays marked.
    QueryResult limited = resultOf(rows);
    limited.truncated = true;
    fitQueryResult(limited, all);
    EXPECT_TRUE(limited.truncated);

    QueryResult none = resultOf({});
    fitQueryResult(none, header + 2);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_FALSE(none.truncated);
    // Column names alone beyond the budget leave nothing to return.
    QueryResult named = resultOf({});
    EXPECT_THROW(fitQueryResult(named, header + 1), QueryReplyTooLargeError);
}

TEST(QueryReplyBudgetTest, AFirstRowBeyondTheBudgetIsRefused)
{
    QueryResult result = resultOf({{SQLValue::text(std::string(100, 'x')), SQLValue::null()}});
    try {
        fitQueryResult(result, 50);
        FAIL() << "nothing thrown";
    } catch (const QueryReplyTooLargeError &error) {
        EXPECT_EQ(error.description(), "The first row of the result is larger than 50 bytes. Select fewer or shorter "
                                       "values, e.g. with substr() or length().");
    }
    EXPECT_EQ(QueryReplyTooLargeError(maxQueryReplyBytes).description(),
              "The first row of the result is larger than 16 MiB. Select fewer or shorter values, e.g. with substr() "
              "or length().");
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
        if (c.turnHeld)
            ASSERT_TRUE(other.coverInTurn(2 * 1024 * 1024));
        protocol::MessageBudget::Share answers(budget);
        int runs = 0;
        auto fitted = std::async(std::launch::async, [&] {
            const protocol::ReplyTurn turn(answers);
            return fittedQueryResult(std::chrono::seconds(10), [&] {
                ++runs;
                std::vector<std::vector<SQLValue>> rows;
                for (int i = 0; i < 300; ++i)
                    rows.push_back({SQLValue::integer(runs), SQLValue::text(std::string(c.rowLength, 'x'))});
                return resultOf(std::move(rows));
            });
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
