// Sanity checks of the sample-database generator that every other test relies on.

#include "fixtures/Encoding.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/BareConnection.h"
#include "support/SharedDatabaseTest.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quillbrook::fixtures;

namespace {

// A read-only keyed connection that dumps whole databases as well.
class Database : public quillbrook::support::BareConnection {
public:
    using BareConnection::BareConnection;

    // Every ordinary table, row by row with value kinds, in rowid order.
    std::string dump()
    {
        // Skips virtual tables and reads only ordinary ones. Rows are ordered by the quoted rowid
        // in column 1, so two dumps compare equal only if both row sets and rowids match.
        std::string out;
        for (const auto &table : rows("SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE "
                                      "'CREATE VIRTUAL%' ORDER BY name")) {
            out += "== " + table[0] + "\n";
            // The table name is spliced in double-quoted, and quote() renders the rowid as an SQL
            // literal.
            for (const auto &row : rows("SELECT quote(t.rowid), * FROM \"" + table[0] + "\" t ORDER BY 1")) {
                for (const auto &cell : row)
                    out += cell + "|";
                out += "\n";
            }
        }
        return out;
    }
};

// Writes two lowercase hex digits per byte, high nibble first. For example, byte 0xC6 becomes
// "c6".
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Inflates raw DEFLATE data: window bits of -15 means there is no zlib header or checksum. The
// caller must know the uncompressed size, because the output buffer is allocated once at that
// size.
std::string inflateRaw(const std::string &data, std::size_t size)
{
    std::string out(size, '\0');
    z_stream stream{};
    inflateInit2(&stream, -15);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // A single Z_FINISH call must consume everything. If the data is corrupt, truncated, or larger
    // than size, the result is not Z_STREAM_END and an empty string is returned.
    const int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

// Renders an integer the way value() returns it, so it can be spliced into queries and compared
// with their results.
std::string sql(std::int64_t number) { return std::to_string(number); }

// Each test gets its own temporary folder, so the databases it writes do not collide with other
// tests.
class FixtureTest : public ::testing::Test {
protected:
    std::string file(const std::string &name) const { return m_folder.file(name); }

    quillbrook::support::TemporaryFolder m_folder{"quillbrook-fixture-test"};
};

// The default sample database, written once for the checks that only read it.
class SampleDatabaseTest : public quillbrook::support::SharedDatabaseTest<SampleDatabaseTest> {
protected:
    // Runs once for the suite, so the default database is written only once and shared by every
    // read-only test below.
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-fixture-test");
        writeDatabase((s_folder / "MoneyMoney.sqlite").string());
    }

    // Each test opens its own connection to the shared file with the default password.
    Database db{(s_folder / "MoneyMoney.sqlite").string(), kDefaultPassword};
};

} // namespace

TEST_F(FixtureTest, OpensOnlyWithItsPasswordAndKeepsTheRequestedSchemaVersion)
{
    FixtureOptions options;
    // The password includes an apostrophe and a non-ASCII letter, so quoting and encoding of the
    // key are exercised.
    options.password = "it's a pässwort";
    options.userVersion = 219;
    options.transactions = 10;
    const std::string path = file("custom.sqlite");
    writeDatabase(path, options);

    Database right(path, options.password);
    EXPECT_EQ(right.value("PRAGMA user_version"), "219");
    // Delete journal mode and the absence of journal or WAL files leave the written database as a
    // single file.
    EXPECT_EQ(right.value("PRAGMA journal_mode"), "delete");
    EXPECT_FALSE(fs::exists(path + "-journal"));
    EXPECT_FALSE(fs::exists(path + "-wal"));

    Database wrong(path, kDefaultPassword);
    int error = 0;
    // With the wrong key, the encrypted file is unreadable, so SQLite reports SQLITE_NOTADB
    // instead of returning rows.
    wrong.rows("SELECT count(*) FROM sqlite_master", &error);
    EXPECT_EQ(error, SQLITE_NOTADB);

    const std::string defaults = file("defaults.sqlite");
    writeDatabase(defaults, {.transactions = 0});
    EXPECT_EQ(Database(defaults, kDefaultPassword).value("PRAGMA user_version"), sql(kKnownUserVersion));
}

TEST_F(FixtureTest, RowCountsFollowTheOptions)
{
    struct Case {
        std::uint64_t seed;
        std::size_t transactions;
        std::size_t accounts;
    };
    // Three cases vary the size: an empty run, one with extra generated accounts, and one with
    // only the hand-made accounts. accountCount() and transactionCount() give the expected totals
    // for each.
    for (const Case &c : {Case{1, 0, 0}, Case{7, 300, 20}, Case{8, 50, kHandMadeAccountCount}}) {
        SCOPED_TRACE(c.transactions);
        const FixtureOptions options{.seed = c.seed, .transactions = c.transactions, .accounts = c.accounts};
        const std::string path = file("counts-" + std::to_string(c.seed) + ".sqlite");
        writeDatabase(path, options);
        Database db(path, kDefaultPassword);
        EXPECT_EQ(db.value("SELECT count(*) FROM accounts"), sql(static_cast<std::int64_t>(accountCount(options))));
        EXPECT_EQ(db.value("SELECT count(*) FROM transactions"),
                  sql(static_cast<std::int64_t>(transactionCount(options))));
        EXPECT_EQ(db.value("SELECT count(*) FROM transactions_fts_content"),
                  sql(static_cast<std::int64_t>(transactionCount(options))));
        // The LEFT JOIN finds transactions with no search-content row. Zero such rows means each
        // transaction has its search text.
        EXPECT_EQ(db.value("SELECT count(*) FROM transactions t LEFT JOIN transactions_fts_content f "
                           "ON f.docid = t.rowid WHERE f.docid IS NULL"),
                  "0");
        EXPECT_EQ(db.value("SELECT count(*) FROM payments"), sql(kPaymentCount));
        EXPECT_EQ(db.value("SELECT count(*) FROM securities"), sql(kSecurityCount));
        EXPECT_EQ(db.value("SELECT count(*) FROM statements"), sql(kStatementCount));
        if (c.transactions > 0) {
            // The smallest rowid above the hand-made range marks where generated rows begin.
            EXPECT_EQ(db.value("SELECT min(rowid) FROM transactions WHERE rowid > " +
                               sql(static_cast<std::int64_t>(kHandMadeTransactionCount))),
                      sql(kFirstGeneratedTransactionId));
            // Generated rows lie in the covered years, on accounts that exist, up to today.
            EXPECT_EQ(db.value("SELECT count(*) FROM transactions WHERE rowid >= 1001 AND (timestamp > " +
                               sql(noon(kToday)) + " OR timestamp < " + sql(noon(day(2024, 7, 1))) +
                               " OR local_account_key NOT IN (SELECT rowid FROM accounts))"),
                      "0");
        }
    }
}

TEST_F(FixtureTest, TheSameSeedWritesTheSameRows)
{
    // Two files from the same seed must dump identically. A file from a different seed must
    // differ.
    const FixtureOptions options{.seed = 3, .transactions = 400};
    writeDatabase(file("a.sqlite"), options);
    writeDatabase(file("b.sqlite"), options);
    writeDatabase(file("c.sqlite"), {.seed = 4, .transactions = 400});
    const std::string a = Database(file("a.sqlite"), kDefaultPassword).dump();
    EXPECT_EQ(a, Database(file("b.sqlite"), kDefaultPassword).dump());
    EXPECT_NE(a, Database(file("c.sqlite"), kDefaultPassword).dump());

    // The hand-made rows do not depend on the seed.
    const std::string handMade = "SELECT * FROM transactions WHERE rowid < 1001 ORDER BY rowid";
    EXPECT_EQ(Database(file("a.sqlite"), kDefaultPassword).rows(handMade),
              Database(file("c.sqlite"), kDefaultPassword).rows(handMade));
}

TEST_F(FixtureTest, WriteHomeLaysOutMoneyMoneysFolders)
{
    const std::string home = file("home");
    const std::string path = writeHome(home, {.transactions = 5});
    // writeHome builds the app's sandboxed Application Support layout under the given home. The
    // returned path and the helper functions must all agree on that layout.
    const fs::path support =
        fs::path(home) / "Library/Containers/com.moneymoney-app.retail/Data/Library/Application Support/MoneyMoney";
    EXPECT_EQ(path, (support / "Database/MoneyMoney.sqlite").string());
    EXPECT_EQ(path, databasePath(home));
    EXPECT_EQ(moneyMoneyFolder(home), support.string());
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_TRUE(fs::is_directory(support / "Statements"));
    EXPECT_EQ(statementsFolder(home), (support / "Statements").string());
    // The row count shows that writeHome with default accounts writes only the hand-made accounts.
    EXPECT_EQ(Database(path, kDefaultPassword).value("SELECT count(*) FROM accounts"),
              sql(static_cast<std::int64_t>(kHandMadeAccountCount)));
}

TEST_F(FixtureTest, UntypedVariantHoldsOtherValueKinds)
{
    struct Probe {
        std::string expression; // a typeof() over one loose row
        std::string typed;
        std::string untyped;
    };
    const std::vector<Probe> probes = {
        {"SELECT typeof(type) || typeof(group_key) || typeof(refresh) FROM accounts WHERE rowid = " +
             sql(kLooseAccount),
         "integerintegerinteger", "texttexttext"},
        {"SELECT typeof(group_key) FROM account_groups WHERE rowid = " + sql(kLooseAccountGroup), "integer", "text"},
        {"SELECT typeof(type) FROM categories WHERE rowid = " + sql(kLooseCategory), "integer", "text"},
        {"SELECT typeof(amount) || typeof(value_timestamp) FROM transactions WHERE rowid = " +
             sql(transaction::cafe),
         "realinteger", "texttext"},
        {"SELECT typeof(amount) || typeof(recipient) FROM payments WHERE rowid = " + sql(payment::rentTransfer),
         "realinteger", "texttext"},
        {"SELECT typeof(quantity) || typeof(amount) FROM securities WHERE rowid = " + sql(security::gold),
         "realreal", "textinteger"},
        {"SELECT typeof(year) || typeof(number) FROM statements WHERE rowid = " + sql(statement::taxCertificate),
         "texttext", "integerinteger"},
    };
    // Without declared column types, SQLite applies no type affinity, so values in the loose rows
    // keep their stored kinds. With declared types, those values are coerced to integer or real.
    writeDatabase(file("typed.sqlite"), {.transactions = 0});
    writeDatabase(file("untyped.sqlite"), {.transactions = 0, .untypedColumns = true});
    Database typed(file("typed.sqlite"), kDefaultPassword);
    Database untyped(file("untyped.sqlite"), kDefaultPassword);
    for (const auto &probe : probes) {
        SCOPED_TRACE(probe.expression);
        EXPECT_EQ(typed.value(probe.expression), probe.typed);
        EXPECT_EQ(untyped.value(probe.expression), probe.untyped);
    }
    // Every column of transactions has an empty declared type in the untyped variant.
    EXPECT_EQ(untyped.value("SELECT count(*) FROM pragma_table_info('transactions') WHERE type <> ''"), "0");
    // Only the loose rows change kind.
    EXPECT_EQ(untyped.value("SELECT count(*) FROM transactions WHERE typeof(amount) = 'text'"), "1");
}

TEST_F(FixtureTest, SchemaVariantsChangeOnlyWhatTheyName)
{
    // Each option changes one schema feature: a collation that readers must supply, no purpose
    // column, no transaction index, and search tables without FTS4.
    writeDatabase(file("variant.sqlite"), {.transactions = 20,
                                           .localizedCollation = true,
                                           .purposeColumn = "",
                                           .transactionIndex = false,
                                           .fts4 = false});
    Database db(file("variant.sqlite"), kDefaultPassword);
    EXPECT_NE(db.value("SELECT sql FROM sqlite_master WHERE name = 'accounts'").find("name TEXT COLLATE LOCALIZED"),
              std::string::npos);
    // Without the collation a reader cannot order by such a column.
    int error = 0;
    // This connection has no collation with that name registered, so ordering by the column fails
    // with SQLITE_ERROR.
    db.rows("SELECT name FROM accounts ORDER BY name", &error);
    EXPECT_EQ(error, SQLITE_ERROR);
    EXPECT_EQ(db.value("SELECT count(*) FROM pragma_table_info('transactions') WHERE name GLOB 'a[0-9]*'"), "0");
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name = 'transactions_idx0'"), "0");
    EXPECT_EQ(db.value("SELECT count(*) FROM sqlite_master WHERE name LIKE '%fts%' AND type = 'table'"), "3");
    // The search text is lowercased, with umlauts written as two letters.
    EXPECT_EQ(db.value("SELECT c2text FROM transactions_fts_content WHERE docid = " + sql(transaction::mueller)),
              "mueller-luedenscheidt gmbh rechnung 2026-0612 kundennr. 4711 de52701500001000123456");
}

TEST_F(SampleDatabaseTest, SchemaHasMoneyMoneysShape)
{
    EXPECT_EQ(db.value("PRAGMA user_version"), sql(kKnownUserVersion));
    for (const char *table : {"accounts", "account_groups", "banks", "categories", "category_groups", "transactions",
                              "transactions_fts_content", "payments", "payments_fts_content", "template_groups",
                              "securities", "portfolio_chart", "statements", "statements_fts_content", "config",
                              "pins", "certificates"})
        EXPECT_EQ(db.value(std::string("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '") +
                           table + "'"),
                  "1")
            << table;
    // Implicit rowids only: the authorizer must see "rowid", never a column alias.
    EXPECT_EQ(db.value("SELECT count(*) FROM pragma_table_info('banks') WHERE pk > 0"), "0");
    // The pattern pair matches names that are "a" followed only by digits. Exactly one such column
    // must exist, and it must be kPurposeColumn.
    EXPECT_EQ(db.value("SELECT group_concat(name, ',') FROM pragma_table_info('transactions') "
                       "WHERE name GLOB 'a[0-9]*' AND name NOT GLOB 'a*[^0-9]*'"),
              kPurposeColumn);
    // The index columns must appear in this exact order.
    EXPECT_EQ(db.value("SELECT group_concat(name, ',') FROM pragma_index_info('transactions_idx0')"),
              "local_account_key,category_key,splitted,checkmark,timestamp");
    EXPECT_EQ(db.value("SELECT group_concat(name, ',') FROM pragma_table_info('transactions_fts_content')"),
              "docid,c0x,c1y,c2text");
}

TEST_F(SampleDatabaseTest, CatalogRowsMatchTheFacts)
{
    for (const auto &account : kAccounts) {
        SCOPED_TRACE(account.name);
        // Column 4, sort, is fetched but not compared. userdata is read as lowercase hex so it can
        // be searched for the encoded UUID bytes.
        const auto row = db.rows("SELECT name, type, currency, group_key, sort, refresh, lower(hex(userdata)) FROM accounts "
                                 "WHERE rowid = " + sql(account.id));
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0][0], account.name);
        EXPECT_EQ(row[0][1], sql(account.type));
        EXPECT_EQ(row[0][2], account.currency);
        EXPECT_EQ(row[0][3], sql(account.groupId));
        EXPECT_EQ(row[0][5], sql(account.refresh));
        if (account.uuid) { // "4:uuid,16:" and the 16 bytes
            EXPECT_NE(row[0][6].find(hex("4:uuid,16:" + uuidBytes(account.uuid))), std::string::npos);
        }
    }
    // Balances are netstrings, each written as length, colon, text, comma, and alternate amount
    // and currency.
    EXPECT_EQ(db.value("SELECT balances FROM accounts WHERE rowid = " + sql(account::giro)), "7:2345.67,3:EUR,");
    EXPECT_EQ(db.value("SELECT balances FROM accounts WHERE rowid = " + sql(account::paypal)),
              "6:123.45,3:EUR,6:-25.00,3:USD,");
    EXPECT_EQ(db.value("SELECT pending_balances FROM accounts WHERE rowid = " + sql(account::creditCard)),
              "6:-59.99,3:EUR,");
    EXPECT_EQ(db.value("SELECT instr(userdata, '13:showInReports,1:0,') > 0 FROM accounts WHERE rowid = " +
                       sql(account::cash)),
              "1");
    // Eight distinct values in 0 to 7 means each of the eight account type codes occurs at least
    // once.
    EXPECT_EQ(db.value("SELECT count(DISTINCT type) FROM accounts WHERE type BETWEEN 0 AND 7"), "8");

    for (const auto &group : kAccountGroups)
        EXPECT_EQ(db.value("SELECT name || '/' || group_key FROM account_groups WHERE rowid = " + sql(group.id)),
                  std::string(group.name) + "/" + sql(group.parentId));
    EXPECT_EQ(db.value("SELECT group_concat(rowid) FROM categories WHERE type = 0"), sql(category::uncategorized));
    EXPECT_EQ(db.value("SELECT instr(userdata, '6:budget,3:400,') > 0 FROM categories WHERE rowid = " +
                       sql(category::lebensmittel)),
              "1");
    EXPECT_EQ(db.value("SELECT b.name FROM banks b JOIN accounts a ON a.bank_key = b.rowid WHERE a.rowid = " +
                       sql(account::giro)),
              "Berliner Sparkasse");
}

TEST_F(SampleDatabaseTest, TransactionRowsTheQueriesRelyOn)
{
    EXPECT_EQ(db.value("SELECT splitted FROM transactions WHERE rowid = " + sql(transaction::splitParent)), "1");
    // The split parent carries splitted = 1, and its parts carry splitted = 2 and point back
    // through split_key. Another parent has no parts at all.
    EXPECT_EQ(db.value("SELECT group_concat(rowid) FROM transactions WHERE splitted = 2 AND split_key = " +
                       sql(transaction::splitParent)),
              "7,8");
    EXPECT_EQ(db.value("SELECT count(*) FROM transactions WHERE split_key = " + sql(transaction::splitWithoutParts)),
              "0");
    EXPECT_EQ(db.value("SELECT group_concat(rowid) FROM transactions WHERE booked = 0"),
              sql(transaction::pendingBakery) + "," + sql(transaction::pendingTrain));
    // Transaction timestamps fall at noon of their day.
    EXPECT_EQ(db.value("SELECT timestamp FROM transactions WHERE rowid = " + sql(transaction::salary)),
              sql(noon(day(2026, 6, 26))));
    EXPECT_EQ(db.value("SELECT unformatted_type FROM transactions WHERE rowid = " + sql(transaction::salary)),
              "SALA   166000Lohn");
    EXPECT_EQ(db.value("SELECT a17 IS NULL AND unformatted_purpose <> '' FROM transactions WHERE rowid = " +
                       sql(transaction::purposeFallback)),
              "1");
    EXPECT_EQ(db.value("SELECT ocmt || ' ' || ocmt_cur FROM transactions WHERE rowid = " +
                       sql(transaction::amazonUsd)),
              "-119.99 USD");
    EXPECT_EQ(db.value("SELECT max(timestamp) FROM transactions"), sql(noon(kToday)));

    struct Search {
        std::int64_t id;
        const char *text;
    };
    // Each searched fragment shows a normalisation: umlauts and decomposed umlauts become two
    // letters, accents are dropped and ß becomes ss.
    for (const Search &s : {Search{transaction::mueller, "mueller-luedenscheidt gmbh"},
                            Search{transaction::decomposedUmlaut, "muenchner verkehrsgesellschaft"},
                            Search{transaction::cafe, "cafe koenigsallee cafe latte"},
                            Search{transaction::splitParent, "strassburger strasse"},
                            Search{transaction::transferOut, "notgroschen"}})
        EXPECT_EQ(db.value("SELECT instr(c2text, '" + std::string(s.text) +
                           "') > 0 FROM transactions_fts_content WHERE docid = " + sql(s.id)),
                  "1")
            << s.text;
}

TEST_F(SampleDatabaseTest, PaymentsCarryTheirBlobs)
{
    EXPECT_EQ(db.value("SELECT group_concat(DISTINCT type) FROM (SELECT type FROM payments ORDER BY type)"),
              "1,2,3,7,9,12");
    EXPECT_EQ(db.value("SELECT group_concat(rowid) FROM payments WHERE tombstone = 1"), sql(payment::tombstoned));
    // Three payments of type 12 have no scheduled_or_transmitted value.
    EXPECT_EQ(db.value("SELECT count(*) FROM payments WHERE type = 12 AND scheduled_or_transmitted IS NULL"), "3");

    // Field 40 of the batch transfer: wire type 6 ("C6 02"), length, size, raw DEFLATE of pain.001.
    const auto row = db.rows("SELECT hex(data) FROM payments WHERE rowid = " + sql(payment::batch));
    ASSERT_EQ(row.size(), 1u);
    std::string blob;
    // Turns the hex text back into raw bytes, two digits per byte.
    for (std::size_t i = 0; i + 1 < row[0][0].size(); i += 2)
        blob += static_cast<char>(std::stoi(row[0][0].substr(i, 2), nullptr, 16));
    // The key 0xC6 0x02 is the varint of (40 << 3) | 6 = 326: the low seven bits 0x46 with the
    // continuation bit give 0xC6, and 326 >> 7 gives 0x02.
    const auto key = blob.find("\xc6\x02");
    ASSERT_NE(key, std::string::npos);
    std::size_t position = key + 2;
    // Reads a little-endian base-128 varint: seven bits per byte, with a set high bit meaning more
    // bytes follow. For example, 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
    auto varint = [&] {
        std::uint64_t value = 0;
        for (int shift = 0; position < blob.size(); shift += 7) {
            const auto byte = static_cast<unsigned char>(blob[position++]);
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                break;
        }
        return value;
    };
    const std::uint64_t length = varint();
    const std::size_t end = position + length;
    EXPECT_EQ(end, blob.size()); // the last field
    // Inside the field, the uncompressed size comes first as a varint, and the raw DEFLATE bytes
    // fill the rest of the field.
    const std::uint64_t size = varint();
    const std::string xml = inflateRaw(blob.substr(position, end - position), size);
    ASSERT_EQ(xml.size(), size);
    EXPECT_NE(xml.find("<CdtTrfTxInf>"), std::string::npos);
    EXPECT_NE(xml.find("<Nm>Malerbetrieb Groß &amp; Klein</Nm>"), std::string::npos);
}

TEST_F(SampleDatabaseTest, SecuritiesStatementsAndSecrets)
{
    EXPECT_EQ(db.value("SELECT group_concat(rowid) FROM securities WHERE deleted = 1"), sql(security::telekom));
    // Within portfolio_chart, the rows with securities_key = 0 carry the total, and the newest EUR
    // total must match.
    EXPECT_EQ(db.value("SELECT balance FROM portfolio_chart WHERE securities_key = 0 AND currency = 'EUR' "
                       "ORDER BY timestamp DESC LIMIT 1"),
              "24846.51");
    EXPECT_EQ(db.value("SELECT min(timestamp) FROM portfolio_chart"), sql(noon(kPortfolioChartStart)));
    EXPECT_EQ(db.value("SELECT group_concat(rowid) FROM statements WHERE deleted = 1"), sql(statement::deleted));
    EXPECT_EQ(db.value("SELECT c0text FROM statements_fts_content WHERE docid = " + sql(statement::feeOverview)),
              "gebuehrenuebersicht 2025 gebuehrenuebersicht_2025.pdf");

    // Every row of banks, config, pins and certificates contains the marker text, and exactly two
    // accounts carry it in cred.
    for (const char *query : {"SELECT count(*) FROM banks WHERE instr(login_secret, 'fixture-secret') = 0",
                              "SELECT count(*) FROM config WHERE instr(value, 'fixture-secret') = 0",
                              "SELECT count(*) FROM pins WHERE instr(pin, 'fixture-secret') = 0",
                              "SELECT count(*) FROM certificates WHERE instr(data, 'fixture-secret') = 0"})
        EXPECT_EQ(db.value(query), "0") << query;
    EXPECT_EQ(db.value("SELECT count(*) FROM accounts WHERE instr(cred, 'fixture-secret') > 0"), "2");
}

TEST(FixtureEncodingTest, SearchTextNormalisesLikeTheReader)
{
    struct Case {
        const char *input;
        const char *expected;
    };
    // Normalisation lowercases, writes umlauts as ae, oe or ue, ß as ss, and a combining diaeresis
    // like a precomposed umlaut. Other accents are dropped, and punctuation and digits are left
    // unchanged.
    for (const Case &c : {Case{"Müller-Lüdenscheidt GmbH", "mueller-luedenscheidt gmbh"}, Case{"Café 2024", "cafe 2024"},
                          Case{"STRASSE", "strasse"}, Case{"Straße", "strasse"}, Case{"Ärger über", "aerger ueber"},
                          Case{"Mu\u0308nchen", "muenchen"}, Case{"Señor Niño", "senor nino"},
                          Case{"ÖPNV", "oepnv"}, Case{", -", ", -"}})
        EXPECT_EQ(searchText(c.input), c.expected) << c.input;
}

TEST(FixtureEncodingTest, EncodersWriteMoneyMoneysFormats)
{
    // Each netstring is the byte length, a colon, the text and a comma, and empty values keep
    // their 0: entry.
    EXPECT_EQ(netstrings({"-12.50", "EUR"}), "6:-12.50,3:EUR,");
    EXPECT_EQ(netstringPairs({{"a", ""}}), "1:a,0:,");
    EXPECT_EQ(hex(uuidBytes("0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3")), "0a1b2c3d4e5f6a7b8c9daebfc0d1e2f3");
    // uuidBytes needs a full 32-hex-digit UUID and throws invalid_argument on a short one.
    EXPECT_THROW(uuidBytes("0a1b"), std::invalid_argument);

    // The tag is (field << 3) | wire type, so field 1 varint is 0x08. 150 is then encoded as 0x96
    // 0x01.
    EXPECT_EQ(hex(ProtobufWriter().varint(1, 150).data()), "089601");
    EXPECT_EQ(hex(ProtobufWriter().bytes(1, "abc").bytes(2, "").data()), "0a0361626312" "00");
    // Wire type 5 gives tag 0x1D for field 3, followed by four little-endian bytes.
    EXPECT_EQ(hex(ProtobufWriter().fixed32(3, 1).data()), "1d01000000");
    // The uuid field uses wire type 7: tag 0x0F, then the 16 bytes with no length prefix.
    EXPECT_EQ(hex(ProtobufWriter().uuid(1, std::string(16, '\x11')).data()), "0f" + std::string(32, '1'));
    // A real is a one-byte tag plus eight bytes, nine in total.
    EXPECT_EQ(ProtobufWriter().real(1, 1.5).data().size(), 9u);

    const std::string plain(300, 'x');
    const std::string field = ProtobufWriter().compressed(40, plain).data();
    ASSERT_GE(field.size(), 6u);
    EXPECT_EQ(hex(field.substr(0, 2)), "c602");
    const auto length = static_cast<unsigned char>(field[2]);
    // For this input the length fits in one varint byte, so the field is key (2 bytes) + length
    // (1) + payload.
    ASSERT_EQ(field.size(), 3u + length);
    EXPECT_EQ(hex(field.substr(3, 2)), "ac02"); // 300
    EXPECT_EQ(inflateRaw(field.substr(5), plain.size()), plain);

    // Packed dates store years since 1970 times 10000 plus month times 100 plus day: 2024 gives 54
    // years, so 540315.
    EXPECT_EQ(packedDate(2024, 3, 15), 54u * 10000 + 3 * 100 + 15);
    // iban() computes the two check digits and inserts them after the country code.
    EXPECT_EQ(iban("DE", "370400440532013000"), "DE89370400440532013000");
    EXPECT_EQ(numberText(-4.8), "-4.8");
    EXPECT_EQ(amountText(-12.5), "-12.50");
    // sqlText doubles single quotes and wraps the text in quotes. sqlBlob writes an X'' hex
    // literal.
    EXPECT_EQ(sqlText("it's"), "'it''s'");
    EXPECT_EQ(sqlBlob(std::string("\x00\xff", 2)), "X'00ff'");

    // day() counts days from 1970-01-01, and civilDate() converts that count back to year, month
    // and day.
    EXPECT_EQ(day(1970, 1, 1), 0);
    EXPECT_EQ(kToday, 20634);
    EXPECT_EQ(civilDate(day(2024, 2, 29)).day, 29u);
}
