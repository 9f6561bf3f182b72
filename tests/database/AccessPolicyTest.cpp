#include "database/AccessPolicy.h"
#include "database/SQLiteConnection.h"
#include "database/SQLiteError.h"

#include "fixtures/MoneyMoneyFixture.h"
#include "support/SharedDatabaseTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<SQLValue>>;

// Short builders so that expected rows read like table contents; EXPECT_EQ on Rows compares these
// values element by element.
SQLValue integer(std::int64_t value) { return SQLValue::integer(value); }
SQLValue text(const char *value) { return SQLValue::text(value); }
const SQLValue null = SQLValue::null();

// One small database shaped like MoneyMoney's, opened once for the suite: opening costs a key
// derivation, and no test changes anything.
class AccessPolicyTest : public support::SharedDatabaseTest<AccessPolicyTest> {
protected:
    // Runs once before any test in the suite; makeFolder prepares s_folder, and the database file
    // is written there before the connection opens it.
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-policy");
        const std::string path = (s_folder / "MoneyMoney.sqlite").string();
        // Ordering banks by login_secret ('secret-b', 'secret-a', 'secret-c') would give rowids 2,
        // 1, 3, unlike rowid order, so any leak of the column shows up in the ORDER BY cases
        // below. The index on accounts holds cred, so a scan of the index alone would also have to
        // hide it.
        fixtures::createEncryptedDatabase(
            path, "secret",
            {
                "CREATE TABLE banks(country TEXT, bankcode TEXT, name TEXT, server TEXT, protocol TEXT,"
                " login_secret TEXT)",
                "INSERT INTO banks(rowid, country, bankcode, name, server, protocol, login_secret) VALUES"
                " (1, 'DE', '10010010', 'Bank A', 'https://a.example', 'FinTS', 'secret-b'),"
                " (2, 'DE', '20020020', 'Bank B', 'https://b.example', 'FinTS', 'secret-a'),"
                " (3, 'AT', '30030030', 'Bank C', NULL, 'EBICS', 'secret-c')",
                // Column names in mixed case: the policy must match them in any letter case.
                "CREATE TABLE config(Name TEXT, VALUE BLOB)",
                "INSERT INTO config(rowid, Name, VALUE) VALUES (1, 'sync', x'0102'), (2, 'token', 'tok-123')",
                "CREATE TABLE accounts(name TEXT, iban TEXT, cred BLOB)",
                "INSERT INTO accounts(rowid, name, iban, cred) VALUES (1, 'Giro', 'DE01', x'c0ffee'),"
                " (2, 'Savings', 'DE02', 'password')",
                "CREATE INDEX accounts_idx0 ON accounts(name, cred)",
                "CREATE TABLE pins(account_key INTEGER, pin BLOB)",
                "INSERT INTO pins VALUES (1, '1234')",
                "CREATE TABLE Certificates(name TEXT, data BLOB)",
                "INSERT INTO Certificates VALUES ('c', x'00')",
            });
        // Opened with the same password the file was written with; every test shares this
        // connection and only reads through it.
        s_connection = SQLiteConnection::open(path, "secret");
    }

    // Drops the suite's reference to the connection first, so it is not held while the base
    // class's teardown runs.
    static void TearDownTestSuite()
    {
        s_connection.reset();
        SharedDatabaseTest::TearDownTestSuite();
    }

    // Any SQLiteError propagates out of a test that uses this, failing it.
    static Rows rowsOf(const std::string &sql) { return s_connection->query(sql).rows; }

    // Returns 0 when the statement runs and the error's code when it throws SQLiteError; other
    // exception types propagate. A refused statement below gives 23.
    static int failureCode(const std::string &sql)
    {
        try {
            s_connection->query(sql);
        } catch (const SQLiteError &error) {
            return error.code();
        }
        return 0;
    }

    // Static inline, so one connection serves every test of the fixture until TearDownTestSuite
    // resets it.
    static inline std::shared_ptr<SQLiteConnection> s_connection;
};

TEST_F(AccessPolicyTest, BanksShowOnlyTheirPublicColumns)
{
    // Only login_secret turns NULL; the genuine NULL in Bank C's server comes through unchanged
    // beside it.
    EXPECT_EQ(rowsOf("SELECT rowid, * FROM banks ORDER BY rowid"),
              (Rows{
                  {integer(1), text("DE"), text("10010010"), text("Bank A"), text("https://a.example"), text("FinTS"), null},
                  {integer(2), text("DE"), text("20020020"), text("Bank B"), text("https://b.example"), text("FinTS"), null},
                  {integer(3), text("AT"), text("30030030"), text("Bank C"), null, text("EBICS"), null},
              }));
}

// Every expression must see the hidden value as NULL: filters, sorting, subqueries, joins,
// aggregates, CTEs and a forced index.
TEST_F(AccessPolicyTest, HiddenColumnsReadAsNullInEveryExpression)
{
    struct Case {
        std::string sql;
        Rows expected;
    };
    // With login_secret NULL on every row, ORDER BY login_secret, rowid DESC falls through to
    // rowid and gives 3, 2, 1 instead of the secrets' 2, 1, 3. The DESC case ties and falls back
    // to ascending rowid, giving 1, 2, 3. Over NULL, hex() yields '' on each row, so max(hex(...))
    // is '' while max(length(...)) and group_concat are NULL.
    const std::vector<Case> cases = {
        {"SELECT count(*) FROM banks", {{integer(3)}}},
        {"SELECT count(*) FROM banks WHERE login_secret IS NOT NULL", {{integer(0)}}},
        {"SELECT count(*) FROM banks WHERE \"LOGIN_SECRET\" LIKE 'secret%'", {{integer(0)}}},
        // Ordered by the secrets the rows would come 2, 1, 3.
        {"SELECT rowid FROM banks ORDER BY login_secret, rowid DESC", {{integer(3)}, {integer(2)}, {integer(1)}}},
        {"SELECT rowid FROM banks b ORDER BY b.login_secret DESC, rowid", {{integer(1)}, {integer(2)}, {integer(3)}}},
        {"SELECT s FROM (SELECT login_secret AS s FROM banks) WHERE s IS NOT NULL", {}},
        {"SELECT (SELECT login_secret FROM banks WHERE rowid = 1)", {{null}}},
        {"SELECT count(*) FROM banks b JOIN banks c ON c.login_secret = b.login_secret", {{integer(0)}}},
        {"SELECT max(length(login_secret)), group_concat(login_secret), max(hex(login_secret)) FROM banks", {{null, null, text("")}}},
        {"SELECT rowid, _rowid_, oid FROM banks WHERE name = 'Bank B'", {{integer(2), integer(2), integer(2)}}},
        {"SELECT name, value FROM config ORDER BY rowid", {{text("sync"), null}, {text("token"), null}}},
        {"SELECT * FROM config WHERE value = 'tok-123'", {}},
        {"SELECT name, iban, cred FROM accounts ORDER BY rowid", {{text("Giro"), text("DE01"), null}, {text("Savings"), text("DE02"), null}}},
        // The index holds cred too: a covering-index scan must not bring it back.
        {"SELECT name, cred FROM accounts INDEXED BY accounts_idx0 WHERE name > '' ORDER BY name", {{text("Giro"), null}, {text("Savings"), null}}},
        {"WITH x AS (SELECT cred FROM accounts) SELECT count(*) FROM x WHERE cred IS NOT NULL", {{integer(0)}}},
        {"SELECT count(*) FROM accounts a, banks b WHERE a.cred = CAST('password' AS BLOB) OR b.login_secret = 'secret-a'", {{integer(0)}}},
    };
    // SCOPED_TRACE tags any failing expectation with the SQL that produced it.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(rowsOf(c.sql), c.expected);
    }
}

TEST_F(AccessPolicyTest, RefusesWhatIsNotAPlainRead)
{
    // Refusal is by table name in any letter case, reached directly, through a join, a scalar
    // subquery or a CTE.
    const std::vector<std::string> refused = {
        // The tables of PINs and certificates, however named or reached.
        "SELECT pin FROM pins",
        "SELECT count(*) FROM pins",
        "SELECT * FROM PINS",
        "SELECT data FROM certificates",
        "SELECT NAME FROM main.CERTIFICATES",
        "SELECT a.name FROM accounts a JOIN pins p ON p.account_key = a.rowid",
        "SELECT (SELECT pin FROM pins LIMIT 1)",
        "WITH x AS (SELECT * FROM pins) SELECT 1 FROM x",
        // Pragmas outside the schema-introspection list, the connection's own among them.
        "PRAGMA user_version",
        "PRAGMA key = 'secret'",
        "PRAGMA hexkey = '00'",
        "PRAGMA query_only = OFF",
        "PRAGMA query_only = ON",
        "PRAGMA cipher_version",
        "PRAGMA journal_mode",
        "PRAGMA writable_schema = ON",
        "SELECT * FROM pragma_user_version",
        // Writes, schema changes, transactions, attachments.
        "INSERT INTO accounts(name) VALUES ('x')",
        "UPDATE accounts SET name = 'x'",
        "DELETE FROM accounts",
        "REPLACE INTO config VALUES ('a', 'b')",
        "CREATE TABLE x(a)",
        "CREATE TEMP TABLE x(a)",
        "CREATE VIEW v AS SELECT login_secret FROM banks",
        "CREATE INDEX i ON accounts(iban)",
        "CREATE VIRTUAL TABLE f USING fts4(a)",
        "DROP TABLE accounts",
        "ALTER TABLE accounts ADD COLUMN x",
        "ATTACH DATABASE ':memory:' AS other",
        "DETACH DATABASE main",
        "BEGIN",
        "COMMIT",
        "SAVEPOINT s",
        "RELEASE s",
        "ANALYZE",
        "REINDEX",
    };
    for (const std::string &sql : refused) {
        SCOPED_TRACE(sql);
        // Every statement here must fail with exactly code 23, unlike the function refusals below,
        // which report code 1.
        EXPECT_EQ(failureCode(sql), 23);
    }
    // After all the refusals, the same connection still answers an ordinary read.
    EXPECT_EQ(rowsOf("SELECT count(*) FROM accounts"), (Rows{{integer(2)}}));
}

// SQLite reports a refused function with its generic error code 1 and its own message.
TEST_F(AccessPolicyTest, RefusesDangerousFunctionsInAnyLetterCase)
{
    // The second element repeats the function name as written in the SQL, because the expected
    // message quotes it that way.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"SELECT load_extension('/tmp/x.so')", "load_extension"},
        {"SELECT LOAD_Extension('/tmp/x.so', 'init')", "LOAD_Extension"},
        {"SELECT fts3_tokenizer('simple')", "fts3_tokenizer"},
        {"SELECT name FROM accounts WHERE sqlcipher_export('x') IS NULL", "sqlcipher_export"},
        {"SELECT SQLCipher_Export('x')", "SQLCipher_Export"},
    };
    for (const auto &[sql, name] : refused) {
        SCOPED_TRACE(sql);
        try {
            s_connection->query(sql);
            // Reached only if the query returned, which must not happen for any case.
            ADD_FAILURE() << "ran";
        } catch (const SQLiteError &error) {
            EXPECT_EQ(error.description(), "SQLite error 1: not authorized to use function: " + name);
        }
    }
}

// Only a nonzero code is required here, not a particular one; the final check confirms that no
// statement created the copy file.
TEST_F(AccessPolicyTest, NothingReachesTheFileSystemOrRawPages)
{
    const fs::path copy = s_folder / "copy.sqlite";
    const std::vector<std::string> failing = {
        "VACUUM",
        "VACUUM INTO '" + copy.string() + "'",
        "SELECT writefile('" + copy.string() + "', 'x')",
        "SELECT readfile('/etc/passwd')",
        "SELECT data FROM sqlite_dbpage",
        "SELECT * FROM dbstat",
    };
    for (const std::string &sql : failing) {
        SCOPED_TRACE(sql);
        EXPECT_NE(failureCode(sql), 0);
    }
    EXPECT_FALSE(fs::exists(copy));
}

TEST_F(AccessPolicyTest, RunsReadsIntrospectionAndOrdinaryFunctions)
{
    const std::vector<std::string> allowed = {
        "PRAGMA table_info(accounts)",
        "pragma TABLE_INFO('banks')",
        "PRAGMA table_xinfo(accounts)",
        "PRAGMA table_list",
        "PRAGMA index_list(accounts)",
        "PRAGMA index_info(accounts_idx0)",
        "PRAGMA Index_XInfo(accounts_idx0)",
        "PRAGMA foreign_key_list(accounts)",
        "PRAGMA collation_list",
        "PRAGMA function_list",
        "SELECT name FROM pragma_table_info('pins')",
        "SELECT name, sql FROM sqlite_master",
        "SELECT count(*), sum(rowid), lower(name), upper(name), strftime('%G-%V', 86400 * 3), date(0) FROM banks",
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 5) SELECT sum(n) FROM c",
        "EXPLAIN QUERY PLAN SELECT * FROM accounts WHERE name = 'x'",
    };
    for (const std::string &sql : allowed) {
        SCOPED_TRACE(sql);
        // Only the absence of an exception is checked, not the rows returned.
        EXPECT_NO_THROW(s_connection->query(sql));
    }
    // The collation list must contain exactly one collation named LOCALIZED.
    EXPECT_EQ(rowsOf("SELECT count(*) FROM pragma_collation_list WHERE name = 'LOCALIZED'"), (Rows{{integer(1)}}));
}

// Calls decide with action numbers and optional texts, with no connection involved.
TEST(AccessPolicyDecisionTest, AbsentTextsAndUnknownActions)
{
    struct Case {
        int action;
        std::optional<std::string> text1, text2;
        int decision;
    };
    // ACCOUNTS with CRED is ignored, while accounts with iban is allowed, so table and column
    // match in any letter case. Action 20 with both texts absent is allowed, but action 19 with
    // both absent is denied. Action 31 is allowed without a name and denied for ReadFile. The
    // unlisted actions 0 and 99 are denied, even when naming the public column banks.name.
    const std::vector<Case> cases = {
        {20, "banks", std::nullopt, AccessPolicy::allow},
        {20, std::nullopt, std::nullopt, AccessPolicy::allow},
        {20, "ACCOUNTS", "CRED", AccessPolicy::ignore},
        {20, "accounts", "iban", AccessPolicy::allow},
        {20, "Certificates", std::nullopt, AccessPolicy::deny},
        {19, std::nullopt, std::nullopt, AccessPolicy::deny},
        {19, "Table_Info", "pins", AccessPolicy::allow},
        {31, std::nullopt, std::nullopt, AccessPolicy::allow},
        {31, std::nullopt, "ReadFile", AccessPolicy::deny},
        {21, std::nullopt, std::nullopt, AccessPolicy::allow},
        {33, std::nullopt, std::nullopt, AccessPolicy::allow},
        {18, "accounts", std::nullopt, AccessPolicy::deny},
        {0, std::nullopt, std::nullopt, AccessPolicy::deny},
        {99, "banks", "name", AccessPolicy::deny},
    };
    for (const Case &c : cases) {
        // value_or("-") prints an absent text visibly in the trace.
        SCOPED_TRACE(testing::Message() << c.action << " " << c.text1.value_or("-") << " " << c.text2.value_or("-"));
        EXPECT_EQ(AccessPolicy::decide(c.action, c.text1, c.text2), c.decision);
    }
}

} // namespace
} // namespace quillbrook
