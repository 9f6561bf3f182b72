#include "database/UntrustedStatement.h"

#include "database/LinearFunctions.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/PatternMatch.h"
#include "database/SQLiteConnection.h"
#include "database/SQLiteError.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "platform/LocalizedCollator.h"
#include "support/ChildReport.h"
#include "support/CteFanOut.h"
#include "support/RandomPieces.h"
#include "support/RefusedStatements.h"
#include "support/Sanitizer.h"
#include "support/SharedDatabaseTest.h"
#include "support/ThrownBy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace quillbrook {
namespace {

using namespace std::chrono_literals;
using support::cteFanOut;
using Clock = std::chrono::steady_clock;

// Generous: the machine may be loaded. What counts is that no statement runs on for minutes.
constexpr auto kBudget = 2s;
constexpr auto kGrace = 8s * support::sanitizerTimeFactor;

// Endless rows, each of which does the costly call once more.
std::string everyRow(const std::string &condition)
{
    return "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) FROM r WHERE " + condition;
}

// Each depends on the row, so SQLite cannot work it out once for all rows. Near the longest value
// an agent's statement may make (64 KiB), where the built-ins take a second or more for one call.
const std::string kLong = "printf('%.*c', 60000 + i % 2, 'a')";
const std::string kHalf = "printf('%.*c', 30000, 'a') || 'b'";

// `count` copies of `term` joined by `join`, as the result columns of one SELECT: at most 90 to a
// column, as expressions may be 100 deep.
std::string manyTerms(const std::string &term, const std::string &join, int count)
{
    std::string columns;
    for (int i = 0; i < count; ++i)
        columns += (i == 0 ? "" : i % 90 == 0 ? ", " : join) + term;
    return columns;
}

using support::RandomPieces;

class UntrustedStatementTest : public support::SharedDatabaseTest<UntrustedStatementTest> {
protected:
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-untrusted");
        s_live = writeSampleHome("home", support::sampleOptions());
    }

    // The SQLite error code of an agent statement, 0 when it ran; its time in `elapsed`.
    static int run(MoneyMoneyDatabase &database, const std::string &sql, Clock::duration &elapsed,
                   QueryResult *result = nullptr, std::string *message = nullptr,
                   std::chrono::milliseconds budget = kBudget)
    {
        const auto start = Clock::now();
        int code = 0;
        try {
            QueryResult rows = database.query(sql, {}, 500, budget, 16 * 1024 * 1024);
            if (result)
                *result = std::move(rows);
        } catch (const SQLiteError &error) {
            code = error.code();
            if (message)
                *message = error.description();
        }
        elapsed = Clock::now() - start;
        return code;
    }

    static inline std::filesystem::path s_live;
};

TEST_F(UntrustedStatementTest, SuperLinearStatementsEndWithinTheBudget)
{
    struct Case {
        std::string sql;
        int code; // 0: runs to its end
    };
    const std::vector<Case> corpus = {
        {"SELECT instr(printf('%.*c', 60000, 'a'), " + kHalf + ")", 0},
        {everyRow("instr(" + kLong + ", " + kHalf + ") > 0"), 9},
        {"SELECT length(replace(printf('%.*c', 60000, 'a'), printf('%.*c', 30000, 'a') || 'b', 'x'))", 0},
        {everyRow("length(replace(" + kLong + ", " + kHalf + ", 'x')) > 0"), 9},
        {"SELECT length(replace(printf('%.*c', 2000, 'a'), 'a', printf('%.*c', 30, 'b')))", 0},
        {"SELECT length(replace(printf('%.*c', 2200, 'a'), 'a', printf('%.*c', 30, 'b')))", 18},
        {"SELECT printf('%.*c', 65536, 'a') LIKE '%' || printf('%.*c', 45, 'a') || 'b'", 0},
        {"SELECT printf('%.*c', 65536, 'a') GLOB '*' || printf('%.*c', 45, 'a') || 'b'", 0},
        {"SELECT printf('%.*c', 65536, 'a') GLOB '*' || replace(printf('%.*c', 12, 'x'), 'x', '[a]*') || 'b'", 0},
        {"SELECT 'a' LIKE printf('%.*c', 51, '%')", 1},
        {"SELECT length(trim(printf('%.*c', 60000, 'a'), printf('%.*c', 5000, 'b') || 'a'))", 0},
        {"SELECT length(unhex(printf('%.*c', 60000, ' '), printf('%.*c', 30000, 'b') || ' '))", 0},
        {"SELECT length(printf('%.*c', 100000000, 'a'))", 0},
        {"SELECT json_valid(printf('%.*c', 60000, '['))", 0},
        {everyRow("length(json_array(i, printf('%.*c', 60000 + i % 2, 'x'))) > 0"), 9},
        {"SELECT zeroblob(60000000)", 18},
        {everyRow("length(hex(randomblob(30000))) > 0"), 9},
        // Longer than a statement may be, deeper than an expression may be.
        {"SELECT '" + std::string(100000, 'x') + "'", 18},
        {"SELECT " + [] {
             std::string nested = "1";
             for (int i = 0; i < 200; ++i)
                 nested = "abs(" + nested + ")";
             return nested;
         }(),
         1},
    };
    const auto database = open(s_live);
    for (const Case &c : corpus) {
        SCOPED_TRACE(c.sql.substr(0, 120));
        Clock::duration elapsed{};
        std::string message;
        EXPECT_EQ(run(*database, c.sql, elapsed, nullptr, &message), c.code) << message;
        EXPECT_LT(elapsed, kBudget + kGrace);
        std::cout << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms  "
                  << c.sql.substr(0, 100) << "  " << message << "\n";
    }
    // Results are the built-ins'.
    Clock::duration elapsed{};
    QueryResult result;
    ASSERT_EQ(run(*database, "SELECT instr(printf('%.*c', 60000, 'a'), " + kHalf + "), instr('xaaa', 'aa'), " +
                                 "length(replace(printf('%.*c', 60000, 'a'), printf('%.*c', 30000, 'a') || 'b', "
                                 "'x'))",
                  elapsed, &result),
              0);
    EXPECT_EQ(result.rows.at(0),
              (std::vector<SQLValue>{SQLValue::integer(0), SQLValue::integer(2), SQLValue::integer(60000)}));
}

// Preparing a statement is part of its budget: fan-outs of CTE names that take seconds to prepare
// end at it, while statements with CTEs of a few levels are answered as without a budget.
TEST_F(UntrustedStatementTest, PreparingAStatementEndsWithinTheBudget)
{
    // Unstopped, SQLite prepares each fan-out for 2 to 14 s (4 × 8 the shortest, in the optimised
    // build) and then refuses it for its FROM clause: a budget of a quarter of that ends each one
    // while it is being prepared, also on a faster machine.
    constexpr auto prepareBudget = 500ms;
    const auto database = open(s_live);
    for (const std::string &sql : {cteFanOut(2, 16, "NOT MATERIALIZED "), cteFanOut(2, 16, ""), cteFanOut(4, 8, ""),
                                   cteFanOut(3, 10, "NOT MATERIALIZED ")}) {
        SCOPED_TRACE(sql.substr(0, 120));
        Clock::duration elapsed{};
        std::string message;
        EXPECT_EQ(run(*database, sql, elapsed, nullptr, &message, prepareBudget), 9) << message;
        EXPECT_EQ(message, "SQLite error 9: interrupted");
        EXPECT_LT(elapsed, prepareBudget + kGrace);
        std::cout << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms  " << sql.size()
                  << " bytes, " << sql.substr(0, 70) << "\n";
    }
    const std::string months = "SELECT strftime('%Y-%m', timestamp, 'unixepoch') AS month, currency, "
                               "round(sum(amount), 2) AS total, count(*) AS n FROM transactions GROUP BY month, currency";
    const std::vector<std::string> ordinary = {
        cteFanOut(2, 16, "MATERIALIZED "),
        "WITH m AS (" + months + ") SELECT month, total FROM m WHERE n > 1 ORDER BY month, currency",
        "WITH m AS MATERIALIZED (" + months + "), y AS (SELECT substr(month, 1, 4) AS year, sum(total) AS total "
            "FROM m GROUP BY year) SELECT y.year, y.total, max(m.total) FROM y JOIN m ON substr(m.month, 1, 4) = "
            "y.year GROUP BY y.year ORDER BY y.year",
        "WITH m AS NOT MATERIALIZED (" + months + "), a AS (SELECT * FROM m WHERE total < 0), b AS (SELECT * FROM m "
            "WHERE total >= 0) SELECT (SELECT count(*) FROM a), (SELECT count(*) FROM b), (SELECT sum(a.n) FROM a, b "
            "WHERE a.month = b.month AND a.currency = b.currency)",
    };
    // These must be answered, also by a starved process, where they take seconds: their budget is
    // one that only a fault of the budget itself ends (the test's own time-out comes first).
    const auto answered = std::chrono::hours(1);
    for (const std::string &sql : ordinary) {
        SCOPED_TRACE(sql.substr(0, 120));
        Clock::duration elapsed{};
        QueryResult result;
        std::string message;
        ASSERT_EQ(run(*database, sql, elapsed, &result, &message, answered), 0) << message;
        EXPECT_FALSE(result.rows.empty());
        EXPECT_EQ(result.rows, database->query(sql).rows);
    }
}

TEST_F(UntrustedStatementTest, WorkInsideOneSQLiteCallEndsWithinTheBudgetOrIsRefused)
{
    const auto database = open(s_live);
    Clock::duration elapsed{};
    std::string message;
    // A phrase of 250,000 prefix terms: its set-up alone would run for a minute.
    const std::string phrase = "(WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 250000) "
                               "SELECT '\"' || group_concat('m*', ' ') || '\"' FROM r)";
    const std::string refused = "SQLite error 23: not authorized: full-text MATCH cannot be stopped within the "
                                "statement's time budget; search the *_fts_content tables with LIKE instead";
    for (const std::string &sql : {"SELECT count(*) FROM transactions_fts WHERE transactions_fts MATCH " + phrase,
                                   std::string("SELECT count(*) FROM transactions_fts WHERE text MATCH 'miete'"),
                                   std::string("SELECT match('a', 'b')")}) {
        SCOPED_TRACE(sql.substr(0, 80));
        EXPECT_EQ(run(*database, sql, elapsed, nullptr, &message), 23);
        EXPECT_EQ(message, refused);
    }
    // The table itself stays readable, and the system's own statements keep MATCH.
    EXPECT_EQ(run(*database, "SELECT count(*) FROM transactions_fts", elapsed), 0);
    EXPECT_NO_THROW(database->query("SELECT count(*) FROM transactions_fts WHERE transactions_fts MATCH 'miete'"));

    // Long texts that differ early but compare equal to the end, sorted with the localized
    // collation: the sort is one SQLite call, of a second or more; a budget of a tenth of a second
    // ends it.
    const std::string sort = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 800), "
                             "t(x) AS (SELECT upper(substr(printf('%.*c', 60000, 'a'), 1, i)) || "
                             "substr(printf('%.*c', 60000, 'a'), i + 1) FROM r) "
                             "SELECT length(x) FROM t ORDER BY x COLLATE LOCALIZED";
    const auto start = Clock::now();
    int code = 0;
    try {
        database->query(sort, {}, 500, 100ms, 1 << 20);
    } catch (const SQLiteError &error) {
        code = error.code();
    }
    const auto sortTook = Clock::now() - start;
    std::cout << std::chrono::duration_cast<std::chrono::milliseconds>(sortTook).count() << " ms  sort\n";
    EXPECT_EQ(code, 9);
    EXPECT_LT(sortTook, 100ms + kGrace);
    // Within its budget the same collation still sorts as it should.
    QueryResult sorted;
    ASSERT_EQ(run(*database, "WITH t(x) AS (VALUES ('b'), ('\xC3\xA4'), ('a')) SELECT x FROM t ORDER BY x COLLATE LOCALIZED",
                  elapsed, &sorted),
              0);
    EXPECT_EQ(sorted.rows, (std::vector<std::vector<SQLValue>>{{SQLValue::text("a")},
                                                               {SQLValue::text("\xC3\xA4")},
                                                               {SQLValue::text("b")}}));
}

TEST_F(UntrustedStatementTest, LinearFunctionsAnswerAsTheBuiltIns)
{
    const std::vector<std::string> escapes = {"\\", "%", "_", "a", "\xC3\xA9", "ab", "", "["};
    RandomPieces random(20261212);
    const std::string sql = "SELECT ?2 LIKE ?1, ?2 GLOB ?1, like(?1, ?2, ?3), ?2 NOT LIKE ?1 ESCAPE ?3, instr(?2, ?1), "
                            "instr(CAST(?2 AS BLOB), CAST(?1 AS BLOB)), instr(CAST(?2 AS BLOB), ?1), "
                            "instr(?2, CAST(?1 AS BLOB)), replace(?2, ?1, ?3), replace(?2, ?1, CAST(?3 AS BLOB)), "
                            "trim(?2, ?1), ltrim(?2, ?1 || ?3), rtrim(?2, ?3 || ?1), rtrim(?1 || ?2, ?2), "
                            "hex(unhex(?2, ?1)), hex(unhex(?1 || ?2, ?3))";
    const auto describe = [](const SQLValue &value) -> std::string {
        if (const std::int64_t *integer = value.ifInteger())
            return std::to_string(*integer);
        if (const std::string *string = value.ifText())
            return "'" + *string + "'";
        return value.isNull() ? "NULL" : "?";
    };
    const auto database = open(s_live);
    const auto ours = [&](const std::vector<SQLValue> &arguments) {
        try {
            std::string text;
            const QueryResult result = database->query(sql, arguments, 10, 60000ms, 1 << 20);
            for (const SQLValue &value : result.rows.at(0))
                text += describe(value) + "|";
            return text;
        } catch (const SQLiteError &error) {
            return error.description();
        }
    };
    // SQLite's own functions, on a connection of nothing but SQLite.
    sqlite3 *plain = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
    const auto builtIn = [&](const std::vector<SQLValue> &arguments) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(plain, sql.c_str(), -1, &statement, nullptr);
        for (std::size_t i = 0; i < arguments.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i) + 1, arguments[i].ifText()->c_str(), -1, SQLITE_TRANSIENT);
        std::string text;
        if (const int stepped = sqlite3_step(statement); stepped != SQLITE_ROW) {
            text = "SQLite error " + std::to_string(stepped) + ": " + sqlite3_errmsg(plain);
        } else {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const int type = sqlite3_column_type(statement, column);
                const auto *value = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
                text += type == SQLITE_INTEGER ? describe(SQLValue::integer(sqlite3_column_int64(statement, column)))
                        : type == SQLITE_TEXT  ? describe(SQLValue::text(platform::repairedUTF8(value)))
                                               : describe(SQLValue::null());
                text += "|";
            }
        }
        sqlite3_finalize(statement);
        return text;
    };
    // Corners first: patterns that end in their escape or in an unclosed set, stars before sets.
    const std::vector<std::vector<std::string>> corners = {
        {"a\\", "a", "\\"}, {"%\\", "a\\", "\\"}, {"a[b", "ab", "["}, {"*[ab", "xa", "\\"}, {"*[ab]", "xa", "\\"},
        {"a%%_", "ab", "%"}, {"%_%", "", "_"}, {"ß%", "\xC3\x9F", "\\"}, {"_", "\xC3\xA9", "_"}, {"a_", "a\x80", "a"},
    };
    for (std::size_t i = 0; i < corners.size() + 20000; ++i) {
        const std::vector<SQLValue> arguments =
            i < corners.size()
                ? std::vector<SQLValue>{SQLValue::text(corners[i][0]), SQLValue::text(corners[i][1]),
                                        SQLValue::text(corners[i][2])}
                : std::vector<SQLValue>{SQLValue::text(random.text(4)), SQLValue::text(random.text(6)),
                                        SQLValue::text(escapes[random.below(escapes.size())])};
        SCOPED_TRACE(*arguments[0].ifText() + " ~ " + *arguments[1].ifText() + " escape " + *arguments[2].ifText());
        EXPECT_EQ(ours(arguments), builtIn(arguments));
    }
    sqlite3_close(plain);
}

// Statements whose answer is SQLite's limit or SQLite's reading of a value, run on two connections
// of nothing but SQLite: one with the linear functions, one with the built-ins.
TEST(LinearFunctionsTest, AnswerAtTheLimitsAndInUTF16AsTheBuiltIns)
{
    const auto outcome = [](sqlite3 *handle, const std::string &sql) {
        sqlite3_stmt *statement = nullptr;
        std::string text;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return std::string("prepare: ") + sqlite3_errmsg(handle);
        if (const int stepped = sqlite3_step(statement); stepped != SQLITE_ROW)
            text = std::to_string(stepped) + " " + sqlite3_errmsg(handle);
        else
            text = sqlite3_column_type(statement, 0) == SQLITE_NULL
                       ? "NULL"
                       : reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return text;
    };
    const std::vector<std::string> statements = {
        // Exactly the longest value: the built-in's buffer takes one byte more.
        "SELECT length(replace(printf('%.*c', 65536, 'a'), 'b', 'c'))",
        "SELECT length(replace(printf('%.*c', 65535, 'a'), 'b', 'c'))",
        "SELECT length(replace(printf('%.*c', 65536, 'a'), '', 'c'))",
        "SELECT length(replace(printf('%.*c', 65536, 'a'), 'b', NULL))",
        "SELECT length(replace(printf('%.*c', 32768, 'a'), 'a', 'bb'))",
        "SELECT length(replace(printf('%.*c', 32767, 'a'), 'a', 'bb'))",
        // Y of more characters than the built-in can list within the longest value.
        "SELECT trim('a', printf('%.*c', 5462, 'b'))",
        "SELECT trim('ab', printf('%.*c', 5461, 'b'))",
        "SELECT ltrim(NULL, printf('%.*c', 5462, 'b'))",
        "SELECT rtrim('ab', printf('%.*c', 5462, 'b') || 'x')",
        "SELECT trim(printf('%.*c', 3000, 'b') || 'a' || printf('%.*c', 3000, 'c'), printf('%.*c', 2000, 'c') || "
        "'\xC3\xA9" "b\xC3\xA9')",
        "SELECT replace('abc', 'b', '')",
        "SELECT quote(replace('b', 'b', ''))",
    };
    const std::vector<std::string> utf16 = {
        "SELECT instr('abc', x'61')", "SELECT instr('abc', x'6100')", "SELECT instr(x'616263', 'b')",
        "SELECT instr(x'610062006300', x'62')", "SELECT instr(x'61', 'a')", "SELECT instr('', x'61')",
        "SELECT instr('ab' || char(0) || 'c', x'61')", "SELECT instr(CAST('h\xC3\xA9llo' AS BLOB), x'6c')",
    };
    for (const bool wide : {false, true}) {
        sqlite3 *ours = nullptr;
        sqlite3 *theirs = nullptr;
        ASSERT_EQ(sqlite3_open(":memory:", &ours), SQLITE_OK);
        ASSERT_EQ(sqlite3_open(":memory:", &theirs), SQLITE_OK);
        for (sqlite3 *handle : {ours, theirs}) {
            sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, UntrustedStatement::maxValueLength);
            sqlite3_exec(handle, wide ? "PRAGMA encoding = 'UTF-16le'" : "PRAGMA encoding = 'UTF-8'", nullptr,
                         nullptr, nullptr);
        }
        LinearFunctions::install(ours);
        // The built-in refuses more characters to remove than its list holds with SQLite's bare
        // text; ours gives the same code and says why.
        const std::string trimRefused = "18 string or blob too big: the characters to remove in trim(), ltrim() or "
                                        "rtrim() may be at most 5461, as SQLite lists each in 12 bytes within the 64 "
                                        "KiB a value may take";
        for (const std::string &sql : wide ? utf16 : statements) {
            SCOPED_TRACE(sql);
            const std::string expected = outcome(theirs, sql);
            const bool trimSetRefused = expected == "18 string or blob too big" && sql.find("trim(") != std::string::npos;
            EXPECT_EQ(outcome(ours, sql), trimSetRefused ? trimRefused : expected);
        }
        sqlite3_close(ours);
        sqlite3_close(theirs);
    }
}

TEST_F(UntrustedStatementTest, APatternKeptForAWholeStatementAnswersEveryRowAsTheBuiltIn)
{
    // The pattern stays the same over the rows (compiled once) while the escape changes from row
    // to row, and a second pattern comes from the rows themselves.
    const std::string sql = "WITH t(x, e, p) AS (VALUES ('a%b', '%', 'a_'), ('axb', '%', 'ax%'), ('a%b', 'x', '%b'), "
                            "('AXB', 'x', 'a%'), ('a_b', '\\', '_'), ('ab', '\\', 'a\\%'), ('a\\b', '\\', '%\\')) "
                            "SELECT x LIKE 'a%b', like('a%%b', x, e), like('ax%b', x, e), x GLOB 'a?b', x LIKE p, "
                            "like(p, x, e) FROM t";
    const auto database = open(s_live);
    const QueryResult ours = database->query(sql, {}, 100, 60000ms, 1 << 20);
    sqlite3 *plain = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    std::size_t row = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ASSERT_LT(row, ours.rows.size());
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
            if (sqlite3_column_type(statement, column) == SQLITE_NULL)
                EXPECT_TRUE(ours.rows[row][column].isNull());
            else
                EXPECT_EQ(ours.rows[row][column], SQLValue::integer(sqlite3_column_int64(statement, column)));
        }
        ++row;
    }
    EXPECT_EQ(row, ours.rows.size());
    sqlite3_finalize(statement);
    sqlite3_close(plain);
}

// A row without a loop of many costly calls of our functions stops at the budget.
TEST_F(UntrustedStatementTest, ARowOfManyCallsStopsAtTheBudget)
{
    std::string accents;
    for (int i = 0; i < 5000; ++i)
        accents += "\xC3\xA9";
    const SQLValue longest = SQLValue::text(std::string(60000, 'a'));
    struct Case {
        const char *what;
        std::string term;
        SQLValue argument;
    };
    const std::vector<Case> cases = {
        {"trim with a set of 5000 characters", "length(trim('abc', ?1))", SQLValue::text(accents)},
        {"replace", "length(replace(?1, 'a', 'b'))", longest},
        {"instr", "instr(?1, 'b')", longest},
        {"unhex", "length(unhex('00', ?1))", SQLValue::text(accents)},
        {"LIKE", "(?1 LIKE '%b')", longest},
        {"GLOB, our matcher", "(?1 GLOB '*a*a*a*a*a*b')", SQLValue::text(std::string(24000, 'a'))},
        {"GLOB, handed to SQLite's matcher", "(substr(?1, 1, 20) GLOB '*a*b')", longest},
    };
    const auto database = open(s_live);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The last column fails once every call before it has run.
        const std::string sql = "SELECT " + manyTerms(c.term, " + ", 250) + ", abs(-9223372036854775808)";
        const std::vector<SQLValue> arguments = {c.argument};
        const auto outcome = [&](std::chrono::milliseconds budget) {
            try {
                database->query(sql, arguments, 10, budget, 16 * 1024 * 1024);
                return std::string("a row");
            } catch (const SQLiteError &error) {
                return error.description();
            }
        };
        // A budget used up before the row starts: the first call ends it.
        EXPECT_EQ(outcome(0ms), "SQLite error 9: interrupted");
        // Within its budget the row is computed to its end: a budget no load makes it miss, as a
        // starved process takes minutes for it.
        EXPECT_EQ(outcome(std::chrono::hours(1)), "SQLite error 1: integer overflow");
    }
}

// A call of SQLite's own functions is bounded by the length of its values, a row by the statement's
// length as well.
TEST_F(UntrustedStatementTest, RowsOfSQLitesOwnFunctionsAreBoundByTheLimits)
{
    const auto database = open(s_live);
    const auto outcome = [&](const std::string &sql) {
        try {
            const QueryResult result = database->query(sql, {}, 10, 60000ms, 16 * 1024 * 1024);
            std::int64_t sum = 0;
            for (const SQLValue &value : result.rows.at(0))
                sum += value.intValue();
            return std::to_string(sum);
        } catch (const SQLiteError &error) {
            return error.description();
        }
    };
    const std::string sqlTooLong = "SQLite error 18: string or blob too big: an agent's statement may be at most 10000 "
                                   "bytes long";
    const std::string valueTooLong = "SQLite error 18: string or blob too big: values and table rows in an agent's "
                                     "statement may be at most 64 KiB long; select shorter values, e.g. with substr() "
                                     "or length(), and leave out longer rows";
    // 4,000 length() calls on 16 MiB: both too long.
    EXPECT_EQ(outcome("WITH t(x) AS MATERIALIZED (SELECT CAST(zeroblob(16777216) AS TEXT)) SELECT " +
                      manyTerms("length(x)", " + ", 4000) + " FROM t"),
              sqlTooLong);
    EXPECT_EQ(outcome("WITH t(x) AS MATERIALIZED (SELECT CAST(zeroblob(16777216) AS TEXT)) SELECT length(x) FROM t"),
              valueTooLong);
    EXPECT_EQ(outcome("SELECT length(hex(randomblob(40000)))"), valueTooLong);
    // At the limits the row is SQLite's.
    const std::string longest = "WITH t(x) AS MATERIALIZED (SELECT printf('%.*c', 65000, 'a')) SELECT ";
    int terms = 0;
    while ((longest + manyTerms("length(x)", " + ", terms + 1) + " FROM t").size() <= UntrustedStatement::maxSqlLength)
        ++terms;
    EXPECT_EQ(outcome(longest + manyTerms("length(x)", " + ", terms) + " FROM t"), std::to_string(terms * 65000LL));
    EXPECT_EQ(outcome("SELECT length(hex(randomblob(32767)))"), "65534");
    const std::string select = "SELECT 1";
    EXPECT_EQ(outcome(select + std::string(UntrustedStatement::maxSqlLength - select.size(), ' ')), "1");
    EXPECT_EQ(outcome(select + std::string(UntrustedStatement::maxSqlLength - select.size() + 1, ' ')), sqlTooLong);
    // The system's own statements keep SQLite's limits.
    EXPECT_EQ(database->query("SELECT length(hex(randomblob(1000000))), " + manyTerms("1", " + ", 9000)).rows.at(0).at(0),
              SQLValue::integer(2000000));
}

// SQLite's own costly functions stop at the budget too, in one row of many calls as across rows of
// one call each: json_patch() of two objects of 6,000 keys (under 64 KiB each) takes a tenth of a
// second or more. Unstopped, the row would run for a minute, the rows for two or more.
TEST_F(UntrustedStatementTest, CostlyCallsOfSQLitesOwnFunctionsStopAtTheBudget)
{
    std::string object = "{";
    for (int i = 0; i < 6000; ++i)
        object += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    object += "}";
    ASSERT_LT(object.size(), static_cast<std::size_t>(UntrustedStatement::maxValueLength));
    const std::vector<SQLValue> objects = {SQLValue::text(object), SQLValue::text(object)};
    // Materialized, so that every call reads its objects anew rather than once for the statement.
    const std::string with = "WITH RECURSIVE q(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM q WHERE i < 1000), "
                             "r(i) AS MATERIALIZED (SELECT i FROM q), a(t) AS MATERIALIZED (SELECT ?1), "
                             "b(p) AS MATERIALIZED (SELECT ?2) ";
    std::string column = "length(max(json_patch(t,p)";
    for (int i = 1; i < 32; ++i)
        column += ",json_patch(t,p)";
    column += "))";
    std::string row = with + "SELECT " + column;
    for (int i = 1; i < 12; ++i)
        row += "," + column;
    row += " FROM a, b";
    ASSERT_LE(row.size(), static_cast<std::size_t>(UntrustedStatement::maxSqlLength));
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"one row of 384 calls", row},
        {"1000 rows of one call each", with + "SELECT length(json_patch(t, p)) FROM a, b, r"},
    };
    const auto database = open(s_live);
    for (const auto &[what, sql] : cases) {
        SCOPED_TRACE(what);
        const auto start = Clock::now();
        std::string outcome = "rows";
        try {
            database->query(sql, objects, 2000, 300ms, 16 * 1024 * 1024);
        } catch (const SQLiteError &error) {
            outcome = error.description();
        }
        const auto elapsed = Clock::now() - start;
        EXPECT_EQ(outcome, "SQLite error 9: interrupted");
        EXPECT_LT(elapsed, 300ms + kGrace);
        std::cout << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms  " << what << "\n";
    }
}

// Every refusal of something too long in an agent's statement says what was too long, with SQLite's
// code for it; the system's own statements take such values.
TEST_F(UntrustedStatementTest, EveryRefusalOfALongValueSaysWhy)
{
    const auto database = open(s_live);
    std::string accents;
    for (int i = 0; i < 5462; ++i)
        accents += "\xC3\xA9";
    const std::string trimRefused = "SQLite error 18: string or blob too big: the characters to remove in trim(), ltrim() "
                                    "or rtrim() may be at most 5461, as SQLite lists each in 12 bytes within the 64 KiB "
                                    "a value may take";
    const auto parameterRefused = [](int index) {
        return "SQLite error 18: string or blob too big: values and table rows in an agent's statement may be at most "
               "64 KiB long; parameter " +
               std::to_string(index) + " is longer: pass a shorter value";
    };
    struct Case {
        const char *sql;
        std::vector<SQLValue> arguments;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"SELECT length(trim('abc', ?1))", {SQLValue::text(std::string(5462, 'b'))}, trimRefused},
        {"SELECT length(ltrim('abc', ?1))", {SQLValue::text(accents)}, trimRefused},
        {"SELECT length(rtrim('abc', ?1))", {SQLValue::text(std::string(5461, 'b'))}, "3"},
        {"SELECT length(rtrim('abc', substr(?1, 3)))", {SQLValue::text(accents)}, "3"},
        {"SELECT length(?1)", {SQLValue::text(std::string(65537, 'a'))}, parameterRefused(1)},
        {"SELECT ?1, length(?2)", {SQLValue::text("a"), SQLValue::blob(SQLValue::Blob(65537, 1))}, parameterRefused(2)},
        {"SELECT length(?1)", {SQLValue::text(std::string(65536, 'a'))}, "65536"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        std::string outcome;
        try {
            outcome = std::to_string(database->query(c.sql, c.arguments, 10, 60000ms, 1 << 20).rows.at(0).back().intValue());
        } catch (const SQLiteError &error) {
            outcome = error.description();
        }
        EXPECT_EQ(outcome, c.outcome);
    }
    EXPECT_EQ(database->query("SELECT length(?1)", {SQLValue::text(std::string(70000, 'a'))}).rows.at(0).at(0),
              SQLValue::integer(70000));
    EXPECT_EQ(database->query("SELECT length(trim('abc', ?1))", {SQLValue::text(accents)}).rows.at(0).at(0),
              SQLValue::integer(3));
}

// trim()'s set of characters, taken apart once for a statement when it is the same for every row,
// answers every row as the built-in does; so does one that changes from row to row.
TEST_F(UntrustedStatementTest, ATrimSetKeptForAWholeStatementAnswersEveryRowAsTheBuiltIn)
{
    const std::string sql = "WITH t(x, s) AS (VALUES ('\xC3\xA9\xC3\xA9" "abc\xC3\xA9', '\xC3\xA9'), "
                            "('\xC3\xA9\x80" "abc\x80', 'x\x80'), ('xxabcxx', 'x'), ('\xC3" "abc\xC3', '\xC3'), "
                            "('ab\xE2\x82\xAC', '\xE2\x82\xAC\xE2\x82'), (NULL, 'a'), ('abc', NULL)) "
                            "SELECT trim(x, '\xC3\xA9\x80x'), ltrim(x, ?1), rtrim(x, ?1), trim(x, s), "
                            "rtrim(x, s || 'c'), trim(x, '\xE2\x82\xAC\xE2\x82\xC3') FROM t";
    const std::vector<SQLValue> arguments = {SQLValue::text("\xC3\xA9\xC3\xA9\x80\xE2\x82\xAC" "ab")};
    const auto database = open(s_live);
    const QueryResult ours = database->query(sql, arguments, 100, 60000ms, 1 << 20);
    sqlite3 *plain = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_text(statement, 1, arguments[0].ifText()->c_str(), -1, SQLITE_TRANSIENT);
    std::size_t row = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        ASSERT_LT(row, ours.rows.size());
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column));
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
            if (!text)
                EXPECT_TRUE(ours.rows[row][column].isNull());
            else
                EXPECT_EQ(ours.rows[row][column], SQLValue::text(platform::repairedUTF8(text)));
        }
        ++row;
    }
    EXPECT_EQ(row, ours.rows.size());
    sqlite3_finalize(statement);
    sqlite3_close(plain);
}

TEST_F(UntrustedStatementTest, TheTimeOutSaysWhatHappened)
{
    const auto database = open(s_live);
    Clock::duration elapsed{};
    std::string message;
    EXPECT_EQ(run(*database, everyRow("1"), elapsed, nullptr, &message), 9);
    EXPECT_EQ(message, "SQLite error 9: interrupted");
    // Memory beyond the allowance is refused with a text that says so: a sort of 3000 values of 60 KB.
    // Its budget is ample, so that on a loaded machine the memory bound, not the time, ends it.
    try {
        database->query("WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 3000) "
                        "SELECT randomblob(60000) AS b FROM r ORDER BY b",
                        {}, 500, 120000ms, 16 * 1024 * 1024);
        ADD_FAILURE() << "the sort was not stopped";
    } catch (const SQLiteError &error) {
        EXPECT_EQ(error.code(), 7);
        EXPECT_EQ(error.description(), "SQLite error 7: out of memory: the statement needed more than its 128 MiB of "
                                       "memory and was stopped");
    }
    // The bounds end with the statement: the system's own statements keep SQLite's defaults.
    EXPECT_EQ(database->query("SELECT length(printf('%.*c', 40000000, 'a'))").rows.at(0).at(0),
              SQLValue::integer(40000000));
    EXPECT_EQ(database->query("SELECT 'a' LIKE printf('%.*c', 51, '%')").rows.at(0).at(0), SQLValue::integer(1));
    EXPECT_EQ(sqlite3_hard_heap_limit64(-1), 0);
    EXPECT_EQ(sqlite3_soft_heap_limit64(-1), 0);
}

// What SQLite cannot run is refused in the form of every SQLite error, with words that say what
// happened: SQLite reports a program past its operation limit as out of memory, though nothing ran
// out, and finds no statement in blanks and comments without an error.
TEST_F(UntrustedStatementTest, AStatementSQLiteCannotRunIsRefusedWithWhatHappened)
{
    const auto database = open(s_live);
    for (const support::RefusedStatement &refused : support::refusedStatements()) {
        SCOPED_TRACE(refused.sql.substr(0, 100));
        // A budget no loaded machine uses up, so the refusal, never the time, ends each.
        const auto error = support::thrownBy<SQLiteError>(
            [&] { database->query(refused.sql, {}, 500, 600000ms, 16 * 1024 * 1024); });
        EXPECT_EQ(error.code(), refused.code);
        EXPECT_EQ(error.description(), refused.description);
    }
    // A program within the limit (57,333 operations) still compiles and runs.
    EXPECT_EQ(database->query(support::cteScalarFanOut(2, 11, "NOT MATERIALIZED "), {}, 500, 600000ms, 1 << 20)
                  .rows.at(0)
                  .at(0),
              SQLValue::integer(2048));
}

TEST_F(UntrustedStatementTest, AnotherCallIsAnsweredMeanwhile)
{
    const auto database = open(s_live);
    database->query("SELECT 1");
    auto hostile = std::async(std::launch::async, [&] {
        Clock::duration elapsed{};
        return run(*database, everyRow("instr(" + kLong + ", " + kHalf + ") > 0"), elapsed);
    });
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    EXPECT_EQ(database->query("SELECT 2").rows.at(0).at(0), SQLValue::integer(2));
    const auto waited = Clock::now() - start;
    EXPECT_LT(waited, kBudget + kGrace);
    EXPECT_EQ(hostile.get(), 9);
    std::cout << "other call answered after " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
              << " ms\n";
}

TEST_F(UntrustedStatementTest, RowBombsFailCleanlyInLittleMemory)
{
    // In a child process of its own, so its peak memory is the bombs' alone.
    const auto report = support::reportFromChild<std::array<long, 2>>([] {
        long codes = 0;
        try {
            const auto database = open(s_live);
            std::string zeroblobs = "zeroblob(30000000)";
            std::string randomblobs = "randomblob(30000000)";
            for (int i = 1; i < 20; ++i) {
                zeroblobs += ", zeroblob(30000000)";
                randomblobs += ", randomblob(30000000)";
            }
            Clock::duration elapsed{};
            // Any bound may stop them first: the longest value or the values held (18), SQLite's heap (7).
            const int zeros = run(*database, "SELECT " + zeroblobs, elapsed);
            const int randoms = run(*database, "SELECT " + randomblobs, elapsed);
            codes = (zeros == 18 || zeros == 7) && (randoms == 18 || randoms == 7) ? 1 : zeros * 100 + randoms;
            QueryResult many;
            if (run(*database, "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 1200) "
                               "SELECT zeroblob(60000) FROM r",
                    elapsed, &many) != 0 ||
                !many.truncated)
                codes = -1;
        } catch (...) {
            codes = -2;
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return std::array<long, 2>{codes, usage.ru_maxrss};
    });
    EXPECT_EQ(report[0], 1);
    // Kilobytes. Far below a gigabyte, with room for a loaded machine's allocator.
    EXPECT_LT(report[1], 600L * 1024 * support::sanitizerMemoryFactor);
    std::cout << "peak memory " << report[1] / 1024 << " MiB\n";
}

// LIKE and GLOB call the matcher only for long texts (short ones go to SQLite's own), so it is
// compared here with SQLite's functions directly, on short texts that reach every corner.
TEST(PatternMatchTest, AnswersAsSQLitesLikeAndGlob)
{
    const std::vector<std::string> escapes = {"", "\\", "%", "_", "a", "\xC3\xA9", "["};
    RandomPieces random(20261212);
    sqlite3 *plain = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
    sqlite3_stmt *like = nullptr;
    sqlite3_stmt *likeEscaped = nullptr;
    sqlite3_stmt *glob = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain, "SELECT like(?1, ?2)", -1, &like, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(plain, "SELECT like(?1, ?2, ?3)", -1, &likeEscaped, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(plain, "SELECT glob(?1, ?2)", -1, &glob, nullptr), SQLITE_OK);
    const auto builtIn = [](sqlite3_stmt *statement, const std::vector<std::string> &arguments) {
        sqlite3_reset(statement);
        for (std::size_t i = 0; i < arguments.size(); ++i)
            sqlite3_bind_text(statement, static_cast<int>(i) + 1, arguments[i].c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
        return sqlite3_column_int(statement, 0) == 1;
    };
    const auto bytes = [](const std::string &text) { return reinterpret_cast<const unsigned char *>(text.c_str()); };
    for (int i = 0; i < 30000; ++i) {
        const std::string pattern = random.text(5);
        const std::string text = random.text(7);
        const std::string escape = escapes[random.below(escapes.size())];
        SCOPED_TRACE(pattern + " ~ " + text + " escape " + escape);
        const unsigned char *p = bytes(escape);
        const std::uint32_t escapeCharacter = escape.empty() ? 0 : PatternMatch::readCharacter(p);
        const bool likes = escape.empty() ? builtIn(like, {pattern, text}) : builtIn(likeEscaped, {pattern, text, escape});
        EXPECT_EQ(PatternMatch(bytes(pattern), PatternMatch::Kind::like, escapeCharacter).matches(bytes(text)), likes);
        EXPECT_EQ(PatternMatch(bytes(pattern), PatternMatch::Kind::glob, 0).matches(bytes(text)),
                  builtIn(glob, {pattern, text}));
    }
    sqlite3_finalize(like);
    sqlite3_finalize(likeEscaped);
    sqlite3_finalize(glob);
    sqlite3_close(plain);
}

} // namespace
} // namespace quillbrook
