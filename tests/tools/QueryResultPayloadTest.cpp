/*
 * Checks how query results become JSON: each cell by its own kind, and a whole result as its
 * columns, its rows and a truncated flag. The first two tests build values by hand. The third
 * writes a sample database into a temporary folder, opens it and runs real SQL, so the kinds come
 * from the database itself. replyText gives the compact text the reply carries, which is compared
 * byte for byte.
 */
#include "tools/QueryResultPayload.h"

#include "database/MoneyMoneyDatabase.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "tools/ReplyEncoding.h"
#include "tools/ReplyTestSupport.h"

#include <gtest/gtest.h>

namespace quillbrook::tools {
namespace {

using nlohmann::json;
namespace fx = fixtures;

TEST(QueryResultPayloadTest, EachCellIsWrittenByItsOwnKind)
{
    struct Case {
        const char *name;
        SQLValue value;
        json expected;
    };
    // The lowest int64 is spelled as -9223372036854775807 - 1 because the literal
    // 9223372036854775808 does not fit a signed 64-bit integer.
    const std::vector<Case> cases = {
        {"integer", SQLValue::integer(-9223372036854775807 - 1), json(std::int64_t{-9223372036854775807 - 1})},
        {"real", SQLValue::real(2.5), json(2.5)},
        {"integral real", SQLValue::real(3.0), json(3.0)},
        {"text", SQLValue::text("Café"), json("Café")},
        // A text that looks like a number stays a text.
        {"numeric text", SQLValue::text("42"), json("42")},
        {"empty text", SQLValue::text(""), json("")},
        {"blob", SQLValue::blob({0x00, 0xff, 0x10}), json("<blob 3 bytes>")},
        {"empty blob", SQLValue::blob({}), json("<blob 0 bytes>")},
        {"null", SQLValue::null(), json(nullptr)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const json written = recordJson(QueryResultPayload::Cell{c.value});
        EXPECT_EQ(written, c.expected);
        // json equality counts 3.0 and 3 as equal, so the type is checked on its own to keep an
        // integral real written as a float.
        EXPECT_EQ(written.type(), c.expected.type());
    }
}

TEST(QueryResultPayloadTest, AResultKeepsColumnsRowsAndTheTruncationFlag)
{
    QueryResult result;
    result.columns = {"id", "name"};
    // Even with no rows, the result still writes rows as an empty array and truncated as false.
    EXPECT_EQ(recordJson(QueryResultPayload(result)),
              json::parse(R"({"columns": ["id", "name"], "rows": [], "truncated": false})"));

    // Each cell keeps its own kind, not its column's: "7" stays text and 7 stays an integer,
    // whichever column they are in.
    result.rows = {{SQLValue::integer(1), SQLValue::text("7")}, {SQLValue::text("2"), SQLValue::integer(7)}};
    result.truncated = true;
    EXPECT_EQ(recordJson(QueryResultPayload(result)),
              json::parse(R"({"columns": ["id", "name"], "rows": [[1, "7"], ["2", 7]], "truncated": true})"));
}

TEST(QueryResultPayloadTest, ValuesOfARealQueryKeepTheirKinds)
{
    const replytest::TemporaryFolder folder;
    const auto live = folder.path() / "MoneyMoney.sqlite";
    fx::writeDatabase(live.string(), replytest::sampleOptions());
    const auto database = replytest::openDatabase(live, folder.path() / "snapshots");

    // x'010203' is a three-byte blob literal, written only as its size and never as its content.
    const QueryResult result =
        database->query("SELECT 42 AS i, 2.5 AS r, 'Miete/Juni' AS t, x'010203' AS b, NULL AS n", {}, 500);
    // The slash in Miete/Juni stays unescaped in the compact text.
    EXPECT_EQ(replyText(recordJson(QueryResultPayload(result))),
              R"({"columns":["i","r","t","b","n"],"rows":[[42,2.5,"Miete/Juni","<blob 3 bytes>",null]],)"
              R"("truncated":false})");

    // The row limit cuts off, and says so.
    const QueryResult cut = database->query("SELECT rowid FROM accounts ORDER BY rowid", {}, 2);
    // With 2 as the last argument, only rowids 1 and 2 come back and truncated is true, which
    // needs the fixture to hold more than two accounts.
    EXPECT_EQ(recordJson(QueryResultPayload(cut)),
              json::parse(R"({"columns": ["rowid"], "rows": [[1], [2]], "truncated": true})"));
}

} // namespace
} // namespace quillbrook::tools
