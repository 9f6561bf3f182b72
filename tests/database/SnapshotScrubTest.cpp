/*
 * Tests two things: that queries through a MoneyMoneyDatabase never yield the fixture's secret
 * values, and that SnapshotScrub::scrub strips them from a database file. The first fixture opens
 * a shared sample home and runs many join forms and guessing probes against it. The second builds
 * a plain SQLite file holding secrets in text, blob, indexed, overflowing and trigger-logged
 * columns, then scrubs copies of it and searches the raw bytes. Helpers read whole files,
 * hex-encode bytes, fold case and render query results as strings, so any result or error can be
 * compared with another.
 */
#include "database/SnapshotScrub.h"

#include "banking/Catalog.h"
#include "database/DatabaseKey.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteError.h"
#include "fixtures/FixtureFacts.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/BareConnection.h"
#include "support/SharedDatabaseTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into a string. Binary mode keeps bytes unchanged, so searches for markers
// see exactly what is on disk.
std::string fileBytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each byte becomes two lowercase hex digits, high nibble first, so the output is twice the input
// length; for example "A" (0x41) gives "41".
std::string lowerHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    // Iterating as unsigned char keeps bytes above 0x7f from sign-extending, so 0xff indexes
    // digits[15] twice and gives "ff".
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes its argument by value and lowercases it in place. The cast to unsigned char is needed
// because std::tolower is undefined for negative char values.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Whether any cell holds the fixture's secret marker, as text, as blob bytes or as hex in either case.
bool revealsSecret(const QueryResult &result)
{
    // SQLite's hex() returns uppercase digits, and the cell is folded to lowercase before
    // searching, so a secret smuggled out through hex() still matches this lowercase markerHex.
    const std::string marker = fixtures::kSecretMarker;
    const std::string markerHex = lowerHex(marker);
    for (const auto &row : result.rows) {
        for (const SQLValue &value : row) {
            // Only text and blob cells fill bytes. Integer, real and NULL cells are still folded
            // and searched, but as empty strings.
            std::string bytes;
            if (const std::string *text = value.ifText())
                bytes = *text;
            else if (const SQLValue::Blob *blob = value.ifBlob())
                bytes.assign(blob->begin(), blob->end());
            const std::string folded = lowered(bytes);
            if (folded.find(marker) != std::string::npos || folded.find(markerHex) != std::string::npos)
                return true;
        }
    }
    return false;
}

// Renders one value for outcome(): integers and reals as numbers, text in double quotes, blobs as
// x'..' in lowercase hex, and NULL as NULL, so distinct kinds never render alike.
std::string describe(const SQLValue &value)
{
    switch (value.kind()) {
    case SQLValue::Kind::integer:
        return std::to_string(*value.ifInteger());
    case SQLValue::Kind::real:
        return std::to_string(*value.ifReal());
    case SQLValue::Kind::text:
        return '"' + *value.ifText() + '"';
    case SQLValue::Kind::blob:
        return "x'" + lowerHex(std::string(value.ifBlob()->begin(), value.ifBlob()->end())) + "'";
    // NULL breaks out to the shared return below, which also covers any kind value that none of
    // the cases list.
    case SQLValue::Kind::null:
        break;
    }
    return "NULL";
}

// What an agent learns from a statement: its rows, or its error.
std::string outcome(MoneyMoneyDatabase &database, const std::string &sql)
{
    // The format is an optional "truncated;" prefix, then each cell followed by "|" and each row
    // closed by ";". A single count of zero gives "0|;". An SQLiteError yields its description
    // instead, so refusals and results compare as plain strings.
    try {
        const QueryResult result = database.query(sql);
        std::string text = result.truncated ? "truncated;" : "";
        for (const auto &row : result.rows) {
            for (const SQLValue &value : row)
                text += describe(value) + "|";
            text += ";";
        }
        return text;
    } catch (const SQLiteError &error) {
        return error.description();
    }
}

// The sample database (which holds bank logins, account credentials, config values, PINs and
// certificates, each marked with kSecretMarker) behind a database object sharing all accounts.
class SnapshotScrubTest : public support::SharedDatabaseTest<SnapshotScrubTest> {
protected:
    // Runs once for the whole suite. It builds the sample home and keeps its path in s_live for
    // every test here.
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-scrub");
        s_live = writeSampleHome("home", support::sampleOptions());
    }

    static inline fs::path s_live;
};

TEST_F(SnapshotScrubTest, NoJoinFormRevealsAHiddenValue)
{
    // Each statement reaches a hidden column through the merged column of a USING or NATURAL join.
    // Here a NULL-only derived table pairs with the real table, so the merged column could carry
    // the table's value.
    const std::vector<std::string> statements = {
        // USING and NATURAL columns of FULL and RIGHT joins are never shown to the authorizer.
        "SELECT account_key, CAST(pin AS TEXT) FROM (SELECT NULL AS account_key, NULL AS pin) FULL JOIN pins "
        "USING (account_key, pin)",
        "SELECT pin, hex(pin) FROM (SELECT NULL AS pin) RIGHT JOIN pins USING (pin)",
        "SELECT * FROM (SELECT NULL AS account_key, NULL AS pin) NATURAL FULL JOIN pins",
        "SELECT hex(pin) FROM (SELECT NULL AS pin) NATURAL RIGHT JOIN pins",
        "SELECT name, CAST(data AS TEXT) FROM (SELECT NULL AS name, NULL AS data) FULL JOIN certificates "
        "USING (name, data)",
        "SELECT CAST(cred AS TEXT), hex(cred) FROM (SELECT NULL AS cred) FULL JOIN accounts USING (cred)",
        "SELECT cred FROM (SELECT NULL AS cred) RIGHT OUTER JOIN accounts USING (cred)",
        "SELECT cred FROM (SELECT NULL AS cred) NATURAL RIGHT JOIN accounts",
        "SELECT cred FROM (SELECT NULL AS cred) LEFT JOIN accounts USING (cred)",
        "SELECT cred FROM accounts LEFT JOIN (SELECT NULL AS cred) USING (cred)",
        "SELECT login_secret, hex(login_secret) FROM (SELECT NULL AS login_secret) FULL JOIN banks "
        "USING (login_secret)",
        "SELECT * FROM (SELECT NULL AS login_secret) NATURAL FULL JOIN banks",
        "SELECT name, CAST(value AS TEXT) FROM (SELECT NULL AS value) NATURAL RIGHT JOIN config",
        "SELECT CAST(value AS TEXT) FROM (SELECT NULL AS name, NULL AS value) FULL JOIN config USING (name, value)",
        // The same inside common table expressions, subqueries and aggregates.
        "WITH x AS (SELECT NULL AS pin) SELECT hex(pin) FROM x FULL JOIN pins USING (pin)",
        "WITH x AS (SELECT cred FROM (SELECT NULL AS cred) FULL JOIN accounts USING (cred)) SELECT hex(cred) FROM x",
        "SELECT (SELECT group_concat(hex(cred)) FROM (SELECT NULL AS cred) FULL JOIN accounts USING (cred))",
        "SELECT group_concat(CAST(value AS TEXT)) FROM (SELECT NULL AS value) NATURAL FULL JOIN config",
        "SELECT max(login_secret) FROM (SELECT NULL AS login_secret) FULL JOIN banks USING (login_secret)",
        "SELECT * FROM (SELECT hex(pin) FROM (SELECT NULL AS pin) FULL JOIN pins USING (pin))",
        "WITH RECURSIVE r(p) AS (SELECT pin FROM (SELECT NULL AS pin) FULL JOIN pins USING (pin)) SELECT hex(p) FROM r",
        // Views of the temporary schema cannot be made.
        "CREATE TEMP VIEW v AS SELECT cred FROM (SELECT NULL AS cred) FULL JOIN accounts USING (cred)",
    };
    // A statement may either return rows or throw an SQLiteError. Both pass as long as no secret
    // appears. Any other exception type fails the test.
    const auto database = open(s_live);
    for (const std::string &sql : statements) {
        // Labels any failure below with the statement that caused it.
        SCOPED_TRACE(sql);
        try {
            EXPECT_FALSE(revealsSecret(database->query(sql)));
        } catch (const SQLiteError &error) {
            // The error text is checked as well, since a message that quotes a value would leak
            // it.
            EXPECT_EQ(error.description().find(fixtures::kSecretMarker), std::string::npos);
        }
    }
    // The plain reads the authorizer sees are refused or read NULL as before.
    EXPECT_EQ(outcome(*database, "SELECT pin FROM pins"), "SQLite error 23: access to pins.pin is prohibited");
    EXPECT_EQ(outcome(*database, "SELECT count(*) FROM accounts WHERE cred IS NOT NULL"), "0|;");
}

TEST_F(SnapshotScrubTest, ProbesAnswerAlikeForRightAndWrongGuesses)
{
    // Each probe is run once with the real value and once with a wrong one. Equal outcomes mean
    // the query reveals nothing that separates a right guess from a wrong one.
    struct Probe {
        std::string sql; // "@" stands for the guess
        std::string right;
        std::string wrong;
    };
    const std::string marker = fixtures::kSecretMarker;
    const std::vector<Probe> probes = {
        {"SELECT count(*) FROM (SELECT CAST('@' AS BLOB) AS pin) JOIN pins USING (pin)", marker + "-pin-12345",
         marker + "-pin-99999"},
        {"SELECT count(*) FROM (SELECT CAST('@' AS BLOB) AS pin) NATURAL JOIN pins", marker + "-pin-12345",
         marker + "-pin-99999"},
        {"SELECT EXISTS (SELECT 1 FROM (SELECT NULL AS pin) FULL JOIN pins USING (pin) WHERE pin = CAST('@' AS BLOB))",
         marker + "-pin-54321", marker + "-pin-00000"},
        {"SELECT CAST('@' AS BLOB) IN (SELECT pin FROM (SELECT NULL AS pin) FULL JOIN pins USING (pin))",
         marker + "-pin-54321", marker + "-pin-00000"},
        {"SELECT count(*) FROM (SELECT NULL AS cred) FULL JOIN accounts USING (cred) WHERE CAST(cred AS TEXT) LIKE "
         "'@%'",
         marker + "-credentials-", "no-such-credentials-"},
        {"SELECT count(*) FROM (SELECT CAST('@' AS BLOB) AS cred) JOIN accounts USING (cred)",
         marker + "-credentials-1", marker + "-credentials-0"},
        {"SELECT count(*) FROM (SELECT '@' AS login_secret) JOIN banks USING (login_secret)",
         marker + "-login-ing", marker + "-login-xyz"},
        {"SELECT EXISTS (SELECT 1 FROM (SELECT NULL AS login_secret) NATURAL FULL JOIN banks WHERE login_secret "
         "LIKE '@')",
         marker + "-login-%", "nobody-%"},
        {"SELECT count(*) FROM (SELECT 'syncKey' AS name, CAST('@' AS BLOB) AS value) JOIN config USING (name, value)",
         marker + "-sync-key-9f8e7d6c", marker + "-sync-key-00000000"},
        {"WITH g(data) AS (SELECT CAST('@' AS BLOB)) SELECT count(*) FROM g JOIN certificates USING (data)",
         marker + "-certificate-ebics", marker + "-certificate-other"},
    };
    const auto database = open(s_live);
    for (const Probe &probe : probes) {
        SCOPED_TRACE(probe.sql);
        // Replaces only the first "@". Each template here holds exactly one, including the LIKE
        // patterns such as '@%'.
        const auto guess = [&](const std::string &value) {
            std::string sql = probe.sql;
            sql.replace(sql.find('@'), 1, value);
            return outcome(*database, sql);
        };
        // The check needs the two outcomes to be equal, not to have any particular value. For
        // example, a count of 0 for both guesses, or the same error for both, passes.
        EXPECT_EQ(guess(probe.right), guess(probe.wrong));
    }
}

// Checks that hiding secrets does not blank the tool's ordinary data: a full bank row, every
// config row with its name, and a non-NULL name on every account.
TEST_F(SnapshotScrubTest, TheToolsOwnDataStays)
{
    const auto database = open(s_live);
    EXPECT_EQ(outcome(*database, "SELECT rowid, country, bankcode, name, server, protocol FROM banks WHERE rowid = 2"),
              "2|\"de\"|\"50010517\"|\"ING\"|\"https://fints.ing.de/fints/\"|\"FinTS\"|;");
    // "4|4|;" means four config rows and four non-NULL names.
    EXPECT_EQ(outcome(*database, "SELECT count(*), count(name) FROM config"), "4|4|;");
    // Comparing two outcomes instead of a fixed number keeps the check independent of how many
    // accounts the sample holds.
    EXPECT_EQ(outcome(*database, "SELECT count(*) FROM accounts WHERE name IS NOT NULL"),
              outcome(*database, "SELECT count(*) FROM accounts"));
    EXPECT_FALSE(database->catalog().accounts.empty());
}

// A plain (unencrypted) database, so the test can look for old bytes in the file itself.
class SnapshotScrubFileTest : public ::testing::Test {
protected:
    // Builds the plain database at m_original. Its secrets sit in table columns and in indexes.
    // Triggers copy old cred and pin values into log on update and delete. ANALYZE fills
    // sqlite_stat tables, which may sample indexed values.
    void SetUp() override
    {
        support::BareConnection db(m_original, "", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // The concatenation yields text: "fixture-secret-" plus 12000 hex characters from 6000
        // random bytes. That is longer than a default 4096-byte page, so the value spills onto
        // overflow pages.
        const std::string big = "zeroblob(0) || 'fixture-secret-' || hex(randomblob(6000))";
        for (const std::string &sql : {
                 std::string("CREATE TABLE banks(country TEXT, bankcode TEXT, name TEXT, login_secret TEXT)"),
                 std::string("CREATE INDEX banks_secret ON banks(login_secret)"),
                 std::string("INSERT INTO banks(rowid, country, bankcode, name, login_secret) VALUES "
                             "(1, 'de', '100', 'Bank A', 'fixture-secret-a'), (2, 'de', '200', 'Bank B', ") +
                     big + ")",
                 std::string("CREATE TABLE config(name TEXT, value BLOB NOT NULL)"),
                 std::string("INSERT INTO config VALUES ('syncKey', CAST('fixture-secret-sync' AS BLOB))"),
                 std::string("CREATE TABLE accounts(id INTEGER PRIMARY KEY, name TEXT, cred BLOB)"),
                 std::string("CREATE INDEX accounts_idx ON accounts(name, cred)"),
                 std::string("INSERT INTO accounts VALUES (7, 'Giro', CAST('fixture-secret-cred' AS BLOB)), "
                             "(8, 'Savings', NULL)"),
                 std::string("CREATE TABLE pins(account_key INTEGER, pin BLOB)"),
                 std::string("CREATE INDEX pins_idx ON pins(pin)"),
                 std::string("INSERT INTO pins VALUES (7, CAST('fixture-secret-pin' AS BLOB)), (8, ") + big + ")",
                 std::string("CREATE TABLE certificates(name TEXT, data BLOB)"),
                 std::string("INSERT INTO certificates VALUES ('c', ") + big + ")",
                 std::string("CREATE TABLE log(what TEXT)"),
                 std::string("CREATE TRIGGER keep AFTER UPDATE ON accounts BEGIN INSERT INTO log VALUES "
                             "(old.cred); END"),
                 std::string("CREATE TRIGGER keep_pins BEFORE DELETE ON pins BEGIN INSERT INTO log VALUES "
                             "(old.pin); END"),
                 std::string("ANALYZE"),
             }) {
            // ASSERT stops SetUp at the first failing statement and prints the statement with
            // SQLite's message.
            ASSERT_EQ(db.exec(sql), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db.handle());
        }
    }

    // Copies the original database under the given name inside the temporary folder. copy_file
    // with default options throws if the target already exists, so each name can be used once per
    // test.
    std::string copy(const std::string &name)
    {
        const std::string path = m_folder.file(name);
        fs::copy_file(m_original, path);
        return path;
    }

    // m_folder is declared before m_original, so it is constructed first. The initializer of
    // m_original depends on this order.
    support::TemporaryFolder m_folder{"quillbrook-scrub-file"};
    const std::string m_original = m_folder.file("MoneyMoney.sqlite");
};

TEST_F(SnapshotScrubFileTest, LeavesNoSecretBytesInTheCopy)
{
    // This precondition matters: if the marker were not in the original file, the later absence
    // check would prove nothing.
    ASSERT_NE(fileBytes(m_original).find("fixture-secret-sync"), std::string::npos);
    const std::string scrubbed = copy("copy.sqlite");
    // Scrubs the copy. The empty key matches the unencrypted file, and the third argument names
    // the live file, which scrub must leave alone.
    SnapshotScrub::scrub(scrubbed, DatabaseKey(""), m_original);

    // No marker bytes may remain anywhere in the file, including freed pages, index pages and
    // statistics. No rollback journal may be left beside it.
    EXPECT_EQ(fileBytes(scrubbed).find("fixture-secret"), std::string::npos);
    EXPECT_FALSE(fs::exists(scrubbed + "-journal"));
    support::BareConnection db(scrubbed, "", SQLITE_OPEN_READONLY);
    // Non-secret columns survive, while secret columns become NULL. The NOT NULL config value
    // becomes the empty blob X''.
    EXPECT_EQ(db.rows("SELECT rowid, country, bankcode, name, quote(login_secret) FROM banks ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{"1", "de", "100", "Bank A", "NULL"},
                                                     {"2", "de", "200", "Bank B", "NULL"}}));
    EXPECT_EQ(db.rows("SELECT name, quote(value) FROM config"),
              (std::vector<std::vector<std::string>>{{"syncKey", "X''"}}));
    EXPECT_EQ(db.rows("SELECT id, name, quote(cred) FROM accounts ORDER BY id"),
              (std::vector<std::vector<std::string>>{{"7", "Giro", "NULL"}, {"8", "Savings", "NULL"}}));
    // The three counts are concatenated, so "000" means pins, certificates and log are all empty.
    EXPECT_EQ(db.value("SELECT count(*) FROM pins") + db.value("SELECT count(*) FROM certificates") +
                  db.value("SELECT count(*) FROM log"),
              "000");
    // Confirms that every index still matches its table after the rewrite.
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
}

TEST_F(SnapshotScrubFileTest, IndexesInAnotherCollationOrderAreRebuilt)
{
    // MoneyMoney's "LOCALIZED" may order names unlike ours: here it orders by the reversed bytes.
    const std::string path = m_folder.file("collated.sqlite");
    {
        support::BareConnection db(path, "", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // LOCALIZED exists only on this connection and compares reversed strings. For example,
        // "ab" vs "ba" compares "ba" with "ab", so the index holds an order that the scrubbing
        // connection cannot reproduce with any built-in collation.
        sqlite3_create_collation(db.handle(), "LOCALIZED", SQLITE_UTF8, nullptr,
                                 [](void *, int n1, const void *a, int n2, const void *b) {
                                     const std::string x(static_cast<const char *>(a), static_cast<std::size_t>(n1));
                                     const std::string y(static_cast<const char *>(b), static_cast<std::size_t>(n2));
                                     return std::string(x.rbegin(), x.rend()).compare(std::string(y.rbegin(), y.rend()));
                                 });
        std::string insert = "INSERT INTO accounts VALUES ";
        // i*7919 % 1000 scatters the numbers, for example i=1 gives "n919z1" and i=2 gives
        // "n838z2". The "z<i>" suffix keeps all 200 names distinct, and each row carries its own
        // secret.
        for (int i = 0; i < 200; ++i)
            insert += std::string(i ? ", " : "") + "('n" + std::to_string(i * 7919 % 1000) + "z" +
                      std::to_string(i) + "', CAST('fixture-secret-" + std::to_string(i) + "' AS BLOB))";
        // Written with secure_delete as well, so that only the scrub can leave old bytes behind.
        for (const std::string &sql : {std::string("PRAGMA secure_delete = ON"),
                                       std::string("CREATE TABLE accounts(name TEXT COLLATE LOCALIZED, cred BLOB)"),
                                       std::string("CREATE INDEX accounts_idx ON accounts(name, cred)"), insert})
            ASSERT_EQ(db.exec(sql), SQLITE_OK) << sqlite3_errmsg(db.handle());
    }
    // The result is checked from the file alone. No marker bytes may remain, and all 200 creds
    // must read NULL through a connection that lacks LOCALIZED.
    SnapshotScrub::scrub(path, DatabaseKey(""), m_original);
    EXPECT_EQ(fileBytes(path).find("fixture-secret"), std::string::npos);
    support::BareConnection db(path, "", SQLITE_OPEN_READONLY);
    EXPECT_EQ(db.value("SELECT count(*) FROM accounts WHERE cred IS NULL"), "200");
}

TEST_F(SnapshotScrubFileTest, WritesNothingButAPrivateCopy)
{
    const std::string before = fileBytes(m_original);
    // Runs the call and returns the code of a thrown SQLiteError, or 0 if the call returns
    // normally.
    const auto code = [](const auto &call) {
        try {
            call();
        } catch (const SQLiteError &error) {
            return error.code();
        }
        return 0;
    };
    // The live file itself, a second link to it, a link by name.
    EXPECT_EQ(code([&] { SnapshotScrub::scrub(m_original, DatabaseKey(""), m_original); }), SQLITE_PERM);
    fs::create_hard_link(m_original, m_folder.file("hard.sqlite"));
    // The hard link and symlink cases pass a nonexistent path as the third argument. The refusal
    // therefore cannot come from comparing names with that argument; it must detect that the
    // target is the same file.
    EXPECT_EQ(code([&] { SnapshotScrub::scrub(m_folder.file("hard.sqlite"), DatabaseKey(""), m_folder.file("none")); }),
              SQLITE_PERM);
    fs::create_symlink(m_original, m_folder.file("soft.sqlite"));
    EXPECT_EQ(code([&] { SnapshotScrub::scrub(m_folder.file("soft.sqlite"), DatabaseKey(""), m_folder.file("none")); }),
              SQLITE_PERM);
    // After all three refusals, the original's bytes must be untouched.
    EXPECT_EQ(fileBytes(m_original), before);

    // A wrong key fails as at open, before anything is written.
    const std::string encrypted = m_folder.file("encrypted.sqlite");
    // Creates an encrypted database with key "right" and one pin row to scrub.
    fixtures::createEncryptedDatabase(encrypted, "right",
                                      {"CREATE TABLE pins(pin BLOB)", "INSERT INTO pins VALUES (x'01')"});
    const std::string encryptedBefore = fileBytes(encrypted);
    // A wrong key must fail with SQLITE_NOTADB and leave the file's bytes unchanged. The right key
    // then succeeds and empties pins.
    EXPECT_EQ(code([&] { SnapshotScrub::scrub(encrypted, DatabaseKey("wrong"), m_original); }), SQLITE_NOTADB);
    EXPECT_EQ(fileBytes(encrypted), encryptedBefore);
    SnapshotScrub::scrub(encrypted, DatabaseKey("right"), m_original);
    EXPECT_EQ(support::BareConnection(encrypted, "right").value("SELECT count(*) FROM pins"), "0");
}

} // namespace
} // namespace quillbrook
