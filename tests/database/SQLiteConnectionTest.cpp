/*
 * Exercises SQLiteConnection against encrypted databases that the fixture builds in a temporary
 * folder. Each test opens a file with its key and calls query with SQL, bound arguments and,
 * optionally, a row limit and a time budget. It then reads the columns, rows and truncated flag of
 * the QueryResult. Failures arrive as SQLiteError carrying SQLite's result code, which
 * sqliteErrorOf captures. The cases cover keys, paths, the single-statement rule, binding, text
 * repair, size and time limits, collation, the read-only policy, lifetime and page-cache sizing.
 */
#include "database/SQLiteConnection.h"
#include "database/EmptyStatementError.h"
#include "database/SQLiteError.h"

#include "fixtures/MoneyMoneyFixture.h"
#include "support/TemporaryFolder.h"
#include "support/ThrownBy.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

namespace fs = std::filesystem;
using fixtures::createEncryptedDatabase;

// Runs `body`, which must throw SQLiteError, and returns that error.
SQLiteError sqliteErrorOf(const std::function<void()> &body)
{
    // Only SQLiteError and its subclasses are caught here, so any other exception escapes and
    // fails the test on its own.
    try {
        body();
    } catch (const SQLiteError &error) {
        return error;
    }
    // When nothing was thrown, the failure is recorded and an error with code -1 is returned. No
    // case expects that code, so the caller's own checks fail as well.
    ADD_FAILURE() << "no SQLiteError was thrown";
    return SQLiteError(-1, "none");
}

std::size_t openDescriptors()
{
    // Counts the entries of /proc/self/fd, so it works only on Linux. The iterator holds one
    // descriptor of its own while counting, but that adds the same amount to every count, so
    // counts can still be compared.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The rowids are fixed at 1 to 3, so "ORDER BY rowid" yields a, b, c and "rowid <= n" yields the
// first n rows.
const std::vector<std::string> kThreeRows = {
    "CREATE TABLE t(x)",
    "INSERT INTO t(rowid, x) VALUES (1, 'a'), (2, 'b'), (3, 'c')",
};

class SQLiteConnectionTest : public ::testing::Test {
protected:
    // Builds an encrypted database with the given statements, key and user_version in the test's
    // folder and returns its path. The default version is 220.
    std::string databaseWith(const std::vector<std::string> &statements, const std::string &password = "secret",
                             int userVersion = 220, const std::string &name = "db.sqlite")
    {
        const std::string path = (m_folder.path() / name).string();
        createEncryptedDatabase(path, password, statements, userVersion);
        return path;
    }

    std::shared_ptr<SQLiteConnection> openWith(const std::vector<std::string> &statements)
    {
        return SQLiteConnection::open(databaseWith(statements), "secret");
    }

    support::TemporaryFolder m_folder{"quillbrook-sqlite"};
};

TEST_F(SQLiteConnectionTest, OpensWithKeysThatNeedNoQuotingRules)
{
    // Each key is used both to create and to open its database. A key that open passed on altered,
    // for example quoted or cut at its NUL, would not reach the pages the fixture wrote.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"plain", "fixture-password"},
        {"single quotes", "it's a ''quoted'' key'"},
        {"double quote and backslash", "a\"b\\c"},
        {"non-ASCII", "Pässwört €"},
        {"NUL byte inside", std::string("abc\0def", 7)},
    };
    for (const auto &[label, key] : keys) {
        SCOPED_TRACE(label);
        const std::string path = databaseWith(kThreeRows, key, 220, "keys.sqlite");
        const auto connection = SQLiteConnection::open(path, key);
        EXPECT_EQ(connection->query("SELECT count(*) FROM t").rows.at(0).at(0), SQLValue::integer(3));
        EXPECT_EQ(connection->userVersion(), 220);
    }
}

TEST_F(SQLiteConnectionTest, WrongKeyFailsAsNotADatabaseWithoutRevealingTheKeyOrLeakingTheHandle)
{
    const std::string path = databaseWith(kThreeRows, "abc");
    // The third key matches the right one up to its NUL. It must fail, which shows the key is used
    // at its full length.
    const std::vector<std::string> wrongKeys = {
        "wrongkey",
        "wrong'key",
        // Only the bytes before the NUL are right: a key cut at the NUL would open the database.
        std::string("abc\0wrongkey", 12),
        std::string("\0wrongkey", 9),
        "",
    };
    // Descriptors are counted before and after all failed opens, to show that each failure closes
    // the handle it opened.
    const std::size_t descriptorsBefore = openDescriptors();
    for (const std::string &key : wrongKeys) {
        SCOPED_TRACE(key);
        const SQLiteError error = sqliteErrorOf([&] { SQLiteConnection::open(path, key); });
        // 26 is SQLite's "not a database" code, which is what a wrong key produces.
        EXPECT_EQ(error.code(), 26);
        EXPECT_TRUE(error.isNotADatabase());
        // Each non-empty wrong key contains "wrong", so the error text must not echo the key.
        EXPECT_EQ(error.description().find("wrong"), std::string::npos) << error.description();
    }
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

TEST_F(SQLiteConnectionTest, OpenFailuresReportSQLiteCodes)
{
    const SQLiteError missing = sqliteErrorOf([&] { SQLiteConnection::open((m_folder.path() / "none.sqlite").string(), "k"); });
    // 14 is SQLite's cannot-open code.
    EXPECT_EQ(missing.code(), 14);
    EXPECT_FALSE(missing.isNotADatabase());
    EXPECT_EQ(missing.description(), "SQLite error 14: unable to open database file");

    // "%00" in a URI ends the name in SQLite, so a NUL must never reach it as a shorter path.
    const std::string path = databaseWith(kThreeRows);
    // A path with a NUL and more bytes after it must fail to open, rather than open the real file
    // named by the bytes before the NUL.
    EXPECT_EQ(sqliteErrorOf([&] { SQLiteConnection::open(path + std::string("\0x", 2), "secret"); }).code(), 14);
}

TEST_F(SQLiteConnectionTest, PathsWithURICharactersOpen)
{
    // The names hold characters that have meaning in a URI (?, =, &, #, %20) and non-ASCII
    // letters. Each must be taken as part of the file name.
    for (const std::string name : {"a b?c=d&e#f%20g.sqlite", "Datenbank ü.sqlite"}) {
        SCOPED_TRACE(name);
        const std::string path = databaseWith(kThreeRows, "secret", 220, name);
        EXPECT_EQ(SQLiteConnection::open(path, "secret")->query("SELECT x FROM t").rows.size(), 3u);
    }
    // A relative path is taken from the working folder.
    const fs::path previous = fs::current_path();
    databaseWith(kThreeRows, "secret", 220, "relative.sqlite");
    // The working folder is changed only for this call. EXPECT_NO_THROW catches any error, so the
    // restore on the next lines always runs.
    fs::current_path(m_folder.path());
    EXPECT_NO_THROW(SQLiteConnection::open("relative.sqlite", "secret"));
    fs::current_path(previous);
}

TEST_F(SQLiteConnectionTest, ReadsUserVersion)
{
    // user_version is a signed value, so 0 and a negative number are read back as well.
    for (const int version : {0, 220, -7}) {
        SCOPED_TRACE(version);
        const std::string path = databaseWith(kThreeRows, "secret", version, "version.sqlite");
        EXPECT_EQ(SQLiteConnection::open(path, "secret")->userVersion(), version);
    }
}

TEST_F(SQLiteConnectionTest, RunsExactlyOneStatement)
{
    const auto connection = openWith(kThreeRows);
    struct Case {
        std::string sql;
        int code; // -1: runs
    };
    // Trailing semicolons, blanks and two non-ASCII space characters after the statement are
    // accepted. Anything after a semicolon, even a comment, counts as a second statement (code
    // 21). Text with no statement at all gives code 0.
    const std::vector<Case> cases = {
        {"SELECT 1", -1},
        {"SELECT 1;", -1},
        {"  SELECT 1 ;  \n\t;\r\n ", -1},
        {"SELECT 1 -- a comment inside the statement", -1},
        {"SELECT 1;\u00a0\u2003", -1},
        {"SELECT 1; SELECT 2", 21},
        {"SELECT 1;SELECT 2;", 21},
        {"SELECT 1; -- a comment", 21},
        {"SELECT 1; /* a comment */", 21},
        {"", 0},
        {"   \n\t ", 0},
        {"-- only a comment", 0},
        {";", 0},
        {"/* c */", 0},
        {" ;; ;\n", 0},
        {"-- only a comment\n;", 0},
        {"/* c */ ; /* unclosed", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.code < 0) {
            EXPECT_EQ(connection->query(c.sql).rows, (std::vector<std::vector<SQLValue>>{{SQLValue::integer(1)}}));
            continue;
        }
        // Empty statements are caught here as SQLiteError with code 0, and they are also checked
        // below as EmptyStatementError with their own message.
        const SQLiteError error = sqliteErrorOf([&] { connection->query(c.sql); });
        EXPECT_EQ(error.code(), c.code);
        if (c.code == 21) {
            EXPECT_EQ(error.description(), "SQLite error 21: only a single statement is allowed");
        }
        if (c.code == 0) {
            EXPECT_EQ(support::thrownBy<EmptyStatementError>([&] { connection->query(c.sql); }).description(),
                      "SQLite error 0: the SQL text holds no statement, only blanks, comments or semicolons: send "
                      "one statement, such as a SELECT.");
        }
    }
}

TEST_F(SQLiteConnectionTest, StopsAtTheRowLimit)
{
    const auto connection = openWith(kThreeRows);
    struct Case {
        std::int64_t rows;
        std::int64_t limit;
        std::size_t expectedRows;
        bool truncated;
    };
    // Each case lists the rows that exist, the limit, the rows expected and whether the result is
    // truncated. With 3 rows and limit 2, 2 rows come back, truncated. With 0 rows and limit 0,
    // nothing is left out, so it is not truncated. A negative limit acts like 0.
    const std::vector<Case> cases = {
        {2, 2, 2, false}, {3, 2, 2, true}, {3, 3, 3, false}, {3, 0, 0, true},
        {0, 0, 0, false}, {3, -1, 0, true}, {3, SQLiteConnection::noLimit, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, limit " << c.limit);
        const QueryResult result =
            connection->query("SELECT x FROM t WHERE rowid <= ? ORDER BY rowid", {SQLValue::integer(c.rows)}, c.limit);
        EXPECT_EQ(result.columns, std::vector<std::string>{"x"});
        EXPECT_EQ(result.rows.size(), c.expectedRows);
        EXPECT_EQ(result.truncated, c.truncated);
        if (!result.rows.empty()) {
            EXPECT_EQ(result.rows.front().front(), SQLValue::text("a"));
        }
    }
}

TEST_F(SQLiteConnectionTest, BindsAndReadsEveryKind)
{
    const auto connection = openWith(kThreeRows);
    // Zero bytes in the middle and at the end check that blobs are read by their length, not up to
    // a NUL.
    const SQLValue::Blob bytes = {0x00, 0xff, 0x10, 0x00};
    struct Case {
        std::string label;
        SQLValue value;
        std::string type;
    };
    const std::vector<Case> cases = {
        {"largest integer", SQLValue::integer(INT64_MAX), "integer"},
        {"smallest integer", SQLValue::integer(INT64_MIN), "integer"},
        {"real", SQLValue::real(-12.125), "real"},
        {"text", SQLValue::text("Grüße \"x\" 'y'"), "text"},
        {"empty text", SQLValue::text(""), "text"},
        {"blob with NUL bytes", SQLValue::blob(bytes), "blob"},
        {"empty blob", SQLValue::blob({}), "blob"},
        {"null", SQLValue::null(), "null"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // ?1 is used twice. typeof reports how the value was bound, which tells an empty text, an
        // empty blob and null apart.
        const QueryResult result = connection->query("SELECT ?1 AS value, typeof(?1) AS type", {c.value});
        EXPECT_EQ(result.columns, (std::vector<std::string>{"value", "type"}));
        ASSERT_EQ(result.rows.size(), 1u);
        EXPECT_EQ(result.rows[0][0], c.value);
        EXPECT_EQ(result.rows[0][1], SQLValue::text(c.type));
    }
}

TEST_F(SQLiteConnectionTest, TextsEndAtNULAndAreRepairedToUTF8)
{
    // The three texts are built from raw bytes. The expected rows show the first one cut at its
    // zero byte and the others with their stray bytes replaced.
    const auto connection = openWith({
        "CREATE TABLE t(x)",
        "INSERT INTO t(rowid, x) VALUES (1, CAST(x'610062' AS TEXT)), (2, CAST(x'61ff62' AS TEXT)),"
        " (3, CAST(x'e282' AS TEXT))",
    });
    const QueryResult stored = connection->query("SELECT x FROM t ORDER BY rowid");
    EXPECT_EQ(stored.rows, (std::vector<std::vector<SQLValue>>{
                               {SQLValue::text("a")}, {SQLValue::text("a\xEF\xBF\xBD" "b")}, {SQLValue::text("\xEF\xBF\xBD")}}));

    // Both the value returned and SQLite's length see only "a", so a bound text also ends at its
    // first NUL.
    const QueryResult bound = connection->query("SELECT ?1, length(?1)", {SQLValue::text(std::string("a\0b", 3))});
    EXPECT_EQ(bound.rows.at(0), (std::vector<SQLValue>{SQLValue::text("a"), SQLValue::integer(1)}));
}

TEST_F(SQLiteConnectionTest, ArgumentsMustFitTheParameters)
{
    const auto connection = openWith(kThreeRows);
    const SQLiteError error = sqliteErrorOf([&] {
        connection->query("SELECT ?, ?", {SQLValue::integer(1), SQLValue::integer(2), SQLValue::integer(3)});
    });
    // 25 is SQLite's range error, raised for binding a third argument to two parameters. Too few
    // arguments is allowed, and the missing ones stay NULL.
    EXPECT_EQ(error.code(), 25);

    const QueryResult fewer = connection->query("SELECT ?, ?", {SQLValue::integer(1)});
    EXPECT_EQ(fewer.rows.at(0), (std::vector<SQLValue>{SQLValue::integer(1), SQLValue::null()}));
}

TEST_F(SQLiteConnectionTest, FailedStatementsLeaveTheConnectionUsable)
{
    const auto connection = openWith(kThreeRows);
    // The failures come from different stages: parsing, name lookup, a step that overflows an
    // integer, and the single-statement check. After each one, the next query must still work.
    const std::vector<std::pair<std::string, int>> failures = {
        {"SELEC 1", 1},
        {"SELECT nope FROM t", 1},
        {"SELECT abs(-9223372036854775807 - 1)", 1}, // integer overflow while stepping
        {"SELECT 1; SELECT 2", 21},
    };
    for (const auto &[sql, code] : failures) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(sqliteErrorOf([&] { connection->query(sql); }).code(), code);
        EXPECT_EQ(connection->query("SELECT count(*) FROM t").rows.at(0).at(0), SQLValue::integer(3));
    }
}

TEST_F(SQLiteConnectionTest, TimeBudgetEndsEndlessStatements)
{
    const auto connection = openWith(kThreeRows);
    const std::string endless = "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT count(*) FROM c";
    // The arguments are the SQL, the bindings, the row limit and the time budget. Code 9 is
    // SQLite's interrupt, raised once the 300 ms budget has run out.
    const SQLiteError error = sqliteErrorOf([&] { connection->query(endless, {}, 10, std::chrono::milliseconds(300)); });
    EXPECT_EQ(error.code(), 9);
    EXPECT_EQ(error.description(), "SQLite error 9: interrupted");

    // The budget belongs to that one statement: the next ones run normally, with or without one.
    const std::string bounded =
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 100000) SELECT count(*) FROM c";
    EXPECT_EQ(connection->query(bounded).rows.at(0).at(0), SQLValue::integer(100000));
    EXPECT_EQ(connection->query("SELECT x FROM t", {}, 10, std::chrono::milliseconds(60000)).rows.size(), 3u);
    // The largest possible budget must not overflow when it is turned into a deadline.
    EXPECT_EQ(connection->query("SELECT x FROM t", {}, 10, std::chrono::milliseconds::max()).rows.size(), 3u);
    // A budget that is already used up stops even the shortest statement.
    EXPECT_EQ(sqliteErrorOf([&] { connection->query(bounded, {}, 10, std::chrono::milliseconds(-5)); }).code(), 9);
}

TEST_F(SQLiteConnectionTest, ValuesLargerThan64MiBAreRefused)
{
    const auto connection = openWith(kThreeRows);
    // Code 18 is SQLite's too-big error, and the cap is 64 MiB, which is 67,108,864 bytes.
    // zeroblob(67108865) is one byte over it. hex doubles 40,000,000 bytes into 80,000,000
    // characters, which is also over.
    for (const std::string sql : {"SELECT randomblob(100000000)", "SELECT length(zeroblob(67108865))",
                                  "SELECT length(hex(zeroblob(40000000)))"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(sqliteErrorOf([&] { connection->query(sql); }).code(), 18);
    }
    // A 1,000,000-byte value stays well under the cap and is returned.
    EXPECT_EQ(connection->query("SELECT length(randomblob(1000000))").rows.at(0).at(0), SQLValue::integer(1000000));
}

TEST_F(SQLiteConnectionTest, LocalizedCollationOrdersNumbersByValueAndIgnoresCase)
{
    const auto connection = openWith({
        "CREATE TABLE t(name)",
        "INSERT INTO t(rowid, name) VALUES (1, 'Konto 10'), (2, 'konto 2'), (3, 'Banane'), (4, 'apfel'),"
        " (5, 'Konto 1'), (6, 'citrus')",
    });
    // LOCALIZED ignores case when ordering and compares runs of digits by their value, so "Konto
    // 1" < "konto 2" < "Konto 10".
    const QueryResult sorted = connection->query("SELECT name FROM t ORDER BY name COLLATE LOCALIZED");
    std::vector<std::string> names;
    for (const auto &row : sorted.rows)
        names.push_back(*row.at(0).ifText());
    EXPECT_EQ(names, (std::vector<std::string>{"apfel", "Banane", "citrus", "Konto 1", "konto 2", "Konto 10"}));

    // Only identical texts are equal: case and canonically equivalent forms still differ.
    const QueryResult equal = connection->query(
        "SELECT 'Konto' = 'konto' COLLATE LOCALIZED, 'é' = ('e' || char(769)) COLLATE LOCALIZED,"
        " 'Konto' = 'Konto' COLLATE LOCALIZED");
    EXPECT_EQ(equal.rows.at(0),
              (std::vector<SQLValue>{SQLValue::integer(0), SQLValue::integer(0), SQLValue::integer(1)}));
}

TEST_F(SQLiteConnectionTest, ConnectionIsReadOnlyAndGuarded)
{
    const std::string path = databaseWith(kThreeRows);
    // The file's write time is taken before opening, so the test can show that nothing was
    // written.
    const auto before = fs::last_write_time(path);
    const auto connection = SQLiteConnection::open(path, "secret");
    // The policy is installed: writes and pragmas outside the list fail to compile.
    EXPECT_EQ(sqliteErrorOf([&] { connection->query("INSERT INTO t VALUES ('d')"); }).code(), 23);
    EXPECT_EQ(sqliteErrorOf([&] { connection->query("PRAGMA query_only = OFF"); }).code(), 23);
    EXPECT_EQ(connection->query("SELECT count(*) FROM t").rows.at(0).at(0), SQLValue::integer(3));
    EXPECT_EQ(fs::last_write_time(path), before);
    // A missing journal file shows that no write transaction was ever started.
    EXPECT_FALSE(fs::exists(path + "-journal"));
}

TEST_F(SQLiteConnectionTest, ConnectionOutlivesItsOtherHolders)
{
    const std::string path = databaseWith(kThreeRows);
    auto connection = SQLiteConnection::open(path, "secret");
    std::shared_ptr<SQLiteConnection> operation = connection;
    connection.reset();
    // The snapshot file may be gone while the connection is held, as snapshots are deleted after opening.
    fs::remove(path);
    // The connection owns its open handle, so it keeps reading after the file has been removed and
    // after the other shared_ptr has been reset.
    EXPECT_EQ(operation->query("SELECT count(*) FROM t").rows.at(0).at(0), SQLValue::integer(3));
}

// A snapshot never changes: its connection keeps every page it decrypted, up to a cap, so a
// second pass over a table reads no page from the file again.
TEST(SQLiteConnectionCacheTest, ThePageCacheHoldsTheWholeFileUpToItsCap)
{
    // Each case maps a file size to the page cache in KiB: 9/8 of the file, but at least 2000 and
    // at most 256 MiB. For example, 100 MiB is 102,400 KiB, times 9/8 gives 115,200. 1 MiB gives
    // 1,152, which is raised to 2,000. 300 MiB would give 345,600, which is capped at 262,144.
    // UINTMAX_MAX checks that the calculation does not overflow.
    constexpr std::uintmax_t mebibyte = 1024 * 1024;
    struct Case {
        std::uintmax_t fileSize;
        std::int64_t kibibytes;
    };
    const Case cases[] = {
        {0, 2000},                         // SQLite's default as the least
        {1 * mebibyte, 2000},
        {100 * mebibyte, 115200},          // the file and an eighth for the cache's bookkeeping
        {200 * mebibyte, 230400},
        {300 * mebibyte, 262144},          // capped at 256 MiB
        {UINTMAX_MAX, 262144},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileSize);
        EXPECT_EQ(SQLiteConnection::pageCacheKibibytes(c.fileSize), c.kibibytes);
    }
    EXPECT_EQ(SQLiteConnection::maxPageCacheBytes, 256 * 1024 * 1024);
}

TEST(SQLiteErrorTest, Description)
{
    // Both description and what() use the form "SQLite error <code>: <message>". isNotADatabase is
    // true only for code 26; code 11, a malformed image, is a different failure.
    EXPECT_EQ(SQLiteError(23, "not authorized").description(), "SQLite error 23: not authorized");
    EXPECT_EQ(std::string(SQLiteError(-3, "x").what()), "SQLite error -3: x");
    EXPECT_TRUE(SQLiteError(26, "file is not a database").isNotADatabase());
    EXPECT_FALSE(SQLiteError(11, "database disk image is malformed").isNotADatabase());
}

} // namespace
} // namespace quillbrook
