/*
 * Checks how SQLFilter turns a TransactionFilter and a Catalog into SQL pieces: a FROM clause, a
 * WHERE condition string and positional arguments. The suite writes one sample database, opens it
 * and loads its catalog once; every test reads these shared statics, and restrictedCatalog narrows
 * the catalog to the shared accounts. Parameterized cases pin the exact text and the rows that
 * text selects, while fixed tables check resolution errors, a database without index, and SQLite's
 * query plans for plain filters and for a page statement. The last test pins the raw names and
 * ORDER BY texts of the transaction orders and how text parses back into an order.
 */
#include "banking/TransactionFilter.h"

#include "banking/Catalog.h"
#include "banking/ResolutionError.h"
#include "banking/Transactions.h"
#include "database/SQLiteConnection.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/Records.h"
#include "support/SharedDatabaseTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quillbrook {
namespace {

namespace fx = fixtures;
using Ids = std::vector<std::int64_t>;

using support::dayOf;

// fx::day yields a day number, and times 86400 seconds that becomes the timestamp of the day's
// first second, the value the filter binds for t.timestamp. For example, a `to` of 2026-06-15 is
// bound as startOf(2026, 6, 16), an exclusive end.
std::int64_t startOf(int year, unsigned month, unsigned day) { return fx::day(year, month, day) * 86400; }

// The sample database with only its hand-made transactions, written once for the suite.
class TransactionFilterTest : public support::SharedDatabaseTest<TransactionFilterTest> {
protected:
    // Runs once before any test of the suite. makeFolder has to come first because it sets
    // s_folder, which the path is built from. The catalog is loaded through the connection, so the
    // connection must be open before it.
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-filter");
        const std::string path = (s_folder / "MoneyMoney.sqlite").string();
        fx::writeDatabase(path, support::sampleOptions());
        s_connection = SQLiteConnection::open(path, fx::kDefaultPassword);
        s_catalog = std::make_unique<Catalog>(Catalog::load(*s_connection));
    }
    // Drops the catalog and then the connection, which the catalog was loaded from, and only then
    // hands over to the base class's teardown.
    static void TearDownTestSuite()
    {
        s_catalog.reset();
        s_connection.reset();
        SharedDatabaseTest::TearDownTestSuite();
    }

    // Dereferences the shared catalog, so it is only usable between suite setup and teardown.
    static const Catalog &catalog() { return *s_catalog; }
    // Shares the Girokonto and the group "Karten" (Kreditkarte, Prepaid-Karte).
    static Catalog restrictedCatalog()
    {
        // Builds a fresh catalog by value on each call, so no test's restriction leaks into the
        // shared catalog.
        return s_catalog->restricted(support::sharingOnly({support::kGiroUuid, support::kCardsGroupUuid}));
    }

    // The rowids a filter selects, ascending.
    static Ids select(const SQLFilter &filter)
    {
        // The conditions hold every '?' (the text test asserts FROM has none), so binding
        // filter.arguments in order matches the placeholders. Ordering by rowid makes the result
        // comparable with the ascending expected lists.
        const auto result = s_connection->query(
            "SELECT t.rowid FROM " + filter.from + " WHERE " + filter.conditions + " ORDER BY t.rowid",
            filter.arguments);
        Ids ids;
        for (const auto &row : result.rows)
            ids.push_back(row[0].intValue());
        return ids;
    }

    // The detail column of SQLite's plan for `sql`.
    static std::vector<std::string> planOf(const std::string &sql, const std::vector<SQLValue> &arguments)
    {
        std::vector<std::string> plan;
        // Column 3 of an EXPLAIN QUERY PLAN row is SQLite's detail text; each row's text is
        // appended in the order SQLite reports it.
        for (const auto &row : s_connection->query("EXPLAIN QUERY PLAN " + sql, arguments).rows)
            plan.push_back(*row.at(3).ifText());
        return plan;
    }

    // Shared by every test of the suite and set only in SetUpTestSuite.
    static inline std::shared_ptr<SQLiteConnection> s_connection;
    static inline std::unique_ptr<Catalog> s_catalog;
};

// ---- the SQL text ---------------------------------------------------------------------------

struct TextCase {
    const char *name;
    TransactionFilter filter;
    // True builds the filter against restrictedCatalog() instead of the full catalog.
    bool restricted;
    // The expected FROM clause, conditions and bound arguments, compared as exact strings and
    // values.
    std::string from;
    std::string conditions;
    std::vector<SQLValue> arguments;
};

// Lets GoogleTest print a failing parameter as its case name.
void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

// Combines the shared-database fixture with a TextCase parameter.
class SQLFilterText : public TransactionFilterTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(SQLFilterText, BuildsTheExactStatementPieces)
{
    const TextCase &c = GetParam();
    // The restricted catalog is a temporary built for this line; the filter's strings are read
    // only after construction.
    const SQLFilter filter(c.filter, c.restricted ? restrictedCatalog() : catalog());
    EXPECT_EQ(filter.from, c.from);
    EXPECT_EQ(filter.conditions, c.conditions);
    EXPECT_EQ(filter.arguments, c.arguments);
    // Every placeholder has its argument.
    EXPECT_EQ(static_cast<std::size_t>(std::count(filter.conditions.begin(), filter.conditions.end(), '?')),
              filter.arguments.size());
    // With no placeholder in FROM, every argument belongs to the conditions, so callers can append
    // conditions after FROM and bind arguments in order.
    EXPECT_EQ(std::count(filter.from.begin(), filter.from.end(), '?'), 0);
}

// The leading conditions of every filter without a check-mark criterion. Setting checkmark
// replaces the IN list with an equality, e.g. {.checkmark = true} gives "t.splitted IN (0,2) AND
// t.checkmark = 1".
const std::string kBase = "t.splitted IN (0,2) AND t.checkmark IN (0,1)";
// Every account of the full sample catalog, in catalog order.
const std::string kAllAccounts = "t.local_account_key IN (5,6,7,4,13,1,2,12,9,3,10,11,8,14,15,16)";

// The cases pin the rewriting rules. booked = false adds NOT INDEXED and spells out the visible
// accounts. A text search CROSS JOINs the full-text content, and each word becomes a lower-cased,
// umlaut-spelled pattern ("Müller" becomes "%mueller%"). Currency is upper-cased. The `to` day
// becomes the exclusive start of the next day. Counterparty text keeps '%' unescaped and is bound
// once per name column. Empty or wordless criteria add nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SQLFilterText,
    ::testing::Values(
        TextCase{"Empty", {}, false, "transactions t", kBase, {}},
        // The visible accounts in catalog order: the cards' group comes before the Girokonto's.
        TextCase{"EmptyRestricted", {}, true, "transactions t", kBase + " AND t.local_account_key IN (4,13,1)", {}},
        TextCase{"CheckedOnly", {.checkmark = true}, false, "transactions t",
                 "t.splitted IN (0,2) AND t.checkmark = 1", {}},
        TextCase{"UncheckedOnly", {.checkmark = false}, false, "transactions t",
                 "t.splitted IN (0,2) AND t.checkmark = 0", {}},
        TextCase{"BookedOnly", {.booked = true}, false, "transactions t", kBase + " AND t.booked = 1", {}},
        TextCase{"PendingOnlyListsEveryAccount", {.booked = false}, false, "transactions t NOT INDEXED",
                 kBase + " AND " + kAllAccounts + " AND t.booked = 0", {}},
        TextCase{"PendingOnlyRestricted", {.booked = false}, true, "transactions t NOT INDEXED",
                 kBase + " AND t.local_account_key IN (4,13,1) AND t.booked = 0", {}},
        TextCase{"WorkedExample",
                 {.accounts = {"Tagesgeld"}, .from = dayOf(2024, 1, 1), .text = "Müller", .booked = false},
                 false,
                 "transactions_fts_content f CROSS JOIN transactions t NOT INDEXED ON f.docid = t.rowid",
                 kBase + " AND t.local_account_key IN (3) AND t.timestamp >= ? AND t.booked = 0 AND f.c2text LIKE ?",
                 {SQLValue::integer(startOf(2024, 1, 1)), SQLValue::text("%mueller%")}},
        // Every criterion at once, in the fixed order; references resolve to ascending ids.
        TextCase{"EveryCriterion",
                 {.accounts = {"Kreditkarte", "Girokonto"},
                  .categories = {"Haushalt"},
                  .excludedCategories = {"Umbuchung"},
                  .from = dayOf(2026, 1, 1),
                  .to = dayOf(2026, 6, 30),
                  .minAmount = -100.123456789,
                  .maxAmount = 0.5,
                  .currency = "eur",
                  .text = "Ärger über",
                  .counterparty = "50%",
                  .counterpartyAccount = "de12 3456",
                  .booked = true,
                  .checkmark = false},
                 false, "transactions_fts_content f CROSS JOIN transactions t ON f.docid = t.rowid",
                 "t.splitted IN (0,2) AND t.checkmark = 0 AND t.local_account_key IN (1,4) AND "
                 "t.category_key IN (2,3,14) AND t.category_key NOT IN (11) AND t.timestamp >= ? AND "
                 "t.timestamp < ? AND t.amount >= ? AND t.amount <= ? AND t.currency = ? AND t.booked = 1 AND "
                 "(t.name LIKE ? OR t.unformatted_name LIKE ?) AND upper(replace(t.account, ' ', '')) = ? AND "
                 "f.c2text LIKE ? AND f.c2text LIKE ?",
                 {SQLValue::integer(startOf(2026, 1, 1)), SQLValue::integer(startOf(2026, 7, 1)),
                  SQLValue::real(-100.123456789), SQLValue::real(0.5), SQLValue::text("EUR"), SQLValue::text("%50%%"),
                  SQLValue::text("%50%%"), SQLValue::text("DE123456"), SQLValue::text("%aerger%"),
                  SQLValue::text("%ueber%")}},
        TextCase{"OneDay",
                 {.from = dayOf(2026, 6, 15), .to = dayOf(2026, 6, 15)},
                 false, "transactions t", kBase + " AND t.timestamp >= ? AND t.timestamp < ?",
                 {SQLValue::integer(startOf(2026, 6, 15)), SQLValue::integer(startOf(2026, 6, 16))}},
        // Only blanks are removed from an account number; a tab stays and so do non-ASCII letters,
        // which are upper-cased like the rest.
        TextCase{"CounterpartyAccountKeepsOtherWhiteSpace",
                 {.counterpartyAccount = " ch93\t0076 2011 6238 5295 7ß "},
                 false, "transactions t", kBase + " AND upper(replace(t.account, ' ', '')) = ?",
                 {SQLValue::text("CH93\t00762011623852957SS")}},
        TextCase{"WordlessTextEmptyCounterpartyAndAccount",
                 {.text = "  --  ", .counterparty = "", .counterpartyAccount = ""},
                 false, "transactions t", kBase, {}},
        TextCase{"DuplicateWordsEachCount",
                 {.text = "Miete miete"},
                 false, "transactions_fts_content f CROSS JOIN transactions t ON f.docid = t.rowid",
                 kBase + " AND f.c2text LIKE ? AND f.c2text LIKE ?",
                 {SQLValue::text("%miete%"), SQLValue::text("%miete%")}},
        // The empty category reference is the default category.
        TextCase{"DefaultCategory", {.categories = {""}}, false, "transactions t",
                 kBase + " AND t.category_key IN (1)", {}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- what the filter selects in the sample database -------------------------------------------

struct SelectionCase {
    const char *name;
    TransactionFilter filter;
    bool restricted;
    // The expected rowids in ascending order, matching the ORDER BY of select().
    Ids ids;
};

// Prints only the case name for a failing parameter.
void PrintTo(const SelectionCase &c, std::ostream *os) { *os << c.name; }

class SQLFilterSelection : public TransactionFilterTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SQLFilterSelection, SelectsExactlyTheMatchingRows)
{
    const SelectionCase &c = GetParam();
    // Runs the generated pieces against the shared sample database and compares the selected
    // rowids.
    EXPECT_EQ(select(SQLFilter(c.filter, c.restricted ? restrictedCatalog() : catalog())), c.ids);
}

// Every listable hand-made row: not the split bookings 6 and 9 (only their parts 7 and 8),
// not row 19 with check mark 2 and not row 29 with splitted 3.
const Ids kListable = {1, 2, 3, 4, 5, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                       20, 21, 22, 23, 24, 25, 26, 27, 28};
// The rows of the Girokonto (1) and the cards' group (Kreditkarte 4, Prepaid-Karte 13).
const Ids kRestricted = {1, 2, 3, 4, 5, 7, 8, 10, 11, 16, 20, 21, 24, 28};

// References resolve by name, by group path with a backslash, or by IBAN typed with blanks. Bounds
// on day and amount are inclusive at both ends, as ToDayInclusive, MinAmountInclusive and
// ExactAmountUnrounded show. In the restricted cases the account reference only narrows what is
// already shared.
INSTANTIATE_TEST_SUITE_P(
    Cases, SQLFilterSelection,
    ::testing::Values(
        SelectionCase{"Empty", {}, false, kListable},
        SelectionCase{"EmptyRestricted", {}, true, kRestricted},
        SelectionCase{"Checked", {.checkmark = true}, false, {1, 2, 13, 21}},
        SelectionCase{"Unchecked",
                      {.checkmark = false},
                      false,
                      {3, 4, 5, 7, 8, 10, 11, 12, 14, 15, 16, 17, 18, 20, 22, 23, 24, 25, 26, 27, 28}},
        SelectionCase{"AccountByName", {.accounts = {"Girokonto"}}, false, {1, 2, 3, 7, 8, 10, 16, 20, 21, 24}},
        SelectionCase{"AccountGroupByPath", {.accounts = {"Privat\\Karten"}}, false, {4, 5, 11, 28}},
        SelectionCase{"AccountByIban", {.accounts = {"DE02 1005 0000 0024 2906 61"}}, false,
                      {1, 2, 3, 7, 8, 10, 16, 20, 21, 24}},
        SelectionCase{"RestrictedNarrowedByReference", {.accounts = {"Kreditkarte"}}, true, {4, 5, 11, 28}},
        SelectionCase{"CategoryGroup", {.categories = {"Haushalt"}}, false, {3, 7, 8, 10, 18, 24, 26}},
        SelectionCase{"DefaultCategory", {.categories = {""}}, false, {5}},
        SelectionCase{"ExcludedCategory",
                      {.excludedCategories = {"Umbuchung"}},
                      false,
                      {1, 2, 3, 4, 5, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 24, 26, 27, 28}},
        SelectionCase{"CategoryMinusExcluded",
                      {.categories = {"Haushalt"}, .excludedCategories = {"Haushalt\\Drogerie"}},
                      false,
                      {3, 7, 10, 18, 24, 26}},
        // A day runs from 00:00:00 UTC up to, not including, the next day's start.
        SelectionCase{"OneDay", {.from = dayOf(2026, 6, 15), .to = dayOf(2026, 6, 15)}, false, {7, 8}},
        SelectionCase{"FromDayInclusive", {.from = dayOf(2026, 6, 26)}, false, {1, 10, 11, 25}},
        SelectionCase{"ToDayInclusive", {.to = dayOf(2024, 12, 30)}, false, {23}},
        SelectionCase{"DayBeforeAnyBooking", {.to = dayOf(2024, 12, 29)}, false, {}},
        SelectionCase{"MinAmountInclusive", {.minAmount = 1250}, false, {1, 12, 25}},
        SelectionCase{"MaxAmountInclusive", {.maxAmount = -300}, false, {2, 21, 23}},
        SelectionCase{"ExactAmountUnrounded", {.minAmount = -4.8, .maxAmount = -4.8}, false, {4}},
        SelectionCase{"CurrencyAnyCase", {.currency = "usd"}, false, {12, 14}},
        SelectionCase{"Pending", {.booked = false}, false, {10, 11}},
        SelectionCase{"PendingRestricted", {.accounts = {"Kreditkarte"}, .booked = false}, true, {11}},
        SelectionCase{"Booked",
                      {.booked = true},
                      false,
                      {1, 2, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 24, 25, 26, 27, 28}},
        SelectionCase{"CounterpartyWithUmlaut", {.counterparty = "Müller"}, false, {3, 24}},
        SelectionCase{"CounterpartyIgnoresAsciiCase", {.counterparty = "kiosk"}, false, {26, 27}},
        // '_' keeps its LIKE meaning: one character, here the "ö" of "Schröder".
        SelectionCase{"CounterpartyWildcard", {.counterparty = "Schr_der"}, false, {2}},
        // The raw name is searched too: only row 3 spells the umlauts out there.
        SelectionCase{"CounterpartyRawName", {.counterparty = "MUELLER-LUED"}, false, {3}},
        SelectionCase{"CounterpartyAccountWithBlanks", {.counterpartyAccount = "de94500105175407324031"}, false,
                      {21}},
        SelectionCase{"CounterpartyAccountTypedWithBlanks", {.counterpartyAccount = "GB29 NWBK 6016 1331 9268 19"},
                      false, {12}},
        SelectionCase{"TextUmlaut", {.text = "müller"}, false, {3, 24}},
        // Row 20 stores "u" + combining diaeresis; both spellings find it.
        SelectionCase{"TextDecomposedInData", {.text = "Münchner"}, false, {20}},
        SelectionCase{"TextDecomposedInQuery", {.text = "Mu\u0308nchner"}, false, {20}},
        SelectionCase{"TextSharpS", {.text = "Straße"}, false, {2, 7, 8}},
        SelectionCase{"TextSpelledOut", {.text = "STRASSE"}, false, {2, 7, 8}},
        SelectionCase{"TextAccent", {.text = "Café Latte"}, false, {4}},
        SelectionCase{"TextEveryWordMustMatch", {.text = "Kiosk Kaffee"}, false, {27}},
        SelectionCase{"TextComment", {.text = "Notgroschen"}, false, {21}},
        SelectionCase{"TextWithoutWords", {.text = "  --  "}, false, kListable},
        SelectionCase{"TextRestricted", {.text = "Umbuchung"}, true, {21}},
        SelectionCase{"Combined",
                      {.accounts = {"Girokonto"}, .from = dayOf(2026, 6, 1), .maxAmount = -50, .checkmark = false},
                      false,
                      {3, 7}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- failures ---------------------------------------------------------------------------------

TEST_F(TransactionFilterTest, ReferencesThatMatchNothingFailWithTheirResolutionError)
{
    // One failing filter per case, with the ResolutionError its construction must throw.
    struct Case {
        const char *name;
        TransactionFilter filter;
        bool restricted;
        // Compared with == against the caught error, so the error carries the kind of reference
        // and the text as given.
        ResolutionError error;
    };
    // UnknownAccount puts a valid account before the unknown one, so a single bad reference fails
    // the whole filter and the error names only that reference.
    const Case cases[] = {
        {"UnknownAccount", {.accounts = {"Girokonto", "Nirgendwo"}}, false, {"account", "Nirgendwo"}},
        // An account the user does not share is as unknown as one that does not exist.
        {"UnsharedAccount", {.accounts = {"Tagesgeld"}}, true, {"account", "Tagesgeld"}},
        {"UnknownCategory", {.categories = {"Nirgendwo"}}, false, {"category", "Nirgendwo"}},
        {"UnknownExcludedCategory", {.excludedCategories = {"Haushalt\\Nirgendwo"}}, false,
         {"category", "Haushalt\\Nirgendwo"}},
    };
    for (const auto &c : cases) {
        // Tags any failure inside the loop with the case name.
        SCOPED_TRACE(c.name);
        try {
            // Only the throw matters, so the constructed filter is discarded. If it builds, the
            // case fails, and any exception other than ResolutionError escapes and fails the test.
            SQLFilter(c.filter, c.restricted ? restrictedCatalog() : catalog());
            ADD_FAILURE() << "no error";
        } catch (const ResolutionError &error) {
            EXPECT_EQ(error, c.error);
        }
    }
}

// Without MoneyMoney's index every filter still works, only slower.
TEST_F(TransactionFilterTest, FiltersNeedNoIndex)
{
    // A separate file in the suite folder, so the shared database keeps its index for the other
    // tests.
    const std::string path = (s_folder / "without-index.sqlite").string();
    fx::FixtureOptions options;
    options.transactions = 0;
    // Writes the database without the transaction index that the plan tests expect to see used.
    options.transactionIndex = false;
    fx::writeDatabase(path, options);
    // A connection and catalog local to this test; the shared statics point at the indexed
    // database.
    auto connection = SQLiteConnection::open(path, fx::kDefaultPassword);
    const Catalog loaded = Catalog::load(*connection);
    struct Case {
        const char *name;
        TransactionFilter filter;
        Ids ids;
    };
    // The expected rowids match the shared database's Pending and Kreditkarte selections, so the
    // result does not depend on the index.
    const Case cases[] = {
        {"Pending", {.booked = false}, {10, 11}},
        {"PendingText", {.text = "Bahn", .booked = false}, {11}},
        {"Account", {.accounts = {"Kreditkarte"}}, {4, 5, 11, 28}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SQLFilter filter(c.filter, loaded);
        // The same statement as select() builds, but run on this test's connection.
        const auto result = connection->query("SELECT t.rowid FROM " + filter.from + " WHERE " + filter.conditions +
                                                  " ORDER BY t.rowid",
                                              filter.arguments);
        Ids ids;
        for (const auto &row : result.rows)
            ids.push_back(row[0].intValue());
        EXPECT_EQ(ids, c.ids);
    }
}

// How SQLite runs a filter decides whether a search over a large database takes a second or a
// minute: every row fetched out of rowid order costs a page read and its decryption.
TEST_F(TransactionFilterTest, QueryPlansReadTablesInRowidOrderOrSeekAnAccount)
{
    struct Case {
        const char *name;
        TransactionFilter filter;
        std::vector<std::string> plan;
    };
    // Each case lists SQLite's plan detail lines exactly and in order, so a changed FROM clause,
    // NOT INDEXED or condition order shows up here.
    const Case cases[] = {
        // Only indexed columns: the index alone answers the count.
        {"Empty", {}, {"SCAN t USING COVERING INDEX transactions_idx0"}},
        // One pass over the full-text content, then the matching transactions by rowid.
        {"Text", {.text = "Müller"}, {"SCAN f", "SEARCH t USING INTEGER PRIMARY KEY (rowid=?)"}},
        {"PendingText", {.text = "Müller", .booked = false},
         {"SCAN f", "SEARCH t USING INTEGER PRIMARY KEY (rowid=?)"}},
        // `booked` is not in the index: one pass over the table.
        {"Pending", {.booked = false}, {"SCAN t"}},
        {"PendingOfAnAccount", {.accounts = {"Girokonto"}, .booked = false}, {"SCAN t"}},
        {"Account", {.accounts = {"Girokonto"}, .booked = true},
         {"SEARCH t USING INDEX transactions_idx0 (local_account_key=?)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SQLFilter filter(c.filter, catalog());
        // count(*) keeps the result columns out of the plan, so the plan reflects only the
        // filter's FROM and conditions.
        EXPECT_EQ(planOf("SELECT count(*) FROM " + filter.from + " WHERE " + filter.conditions, filter.arguments),
                  c.plan);
    }
}

// The newest-first page of a filter of indexed columns finds its cut-off time and the rows at or
// after it in the index alone; only those rows are read from the table, by rowid.
TEST_F(TransactionFilterTest, QueryPlansOfPagesCutFromTheIndexReadTheTableByRowid)
{
    struct Case {
        const char *name;
        TransactionFilter filter;
        std::vector<std::string> plan;
    };
    // The expected plans cover an empty filter and an account-with-date filter, and each lists its
    // full chain of subqueries and temporary B-trees.
    const Case cases[] = {
        {"Empty", {},
         {"SEARCH t USING INTEGER PRIMARY KEY (rowid=?)", "LIST SUBQUERY 2",
          "SCAN t USING COVERING INDEX transactions_idx0", "SCALAR SUBQUERY 1",
          "SCAN t USING COVERING INDEX transactions_idx0", "USE TEMP B-TREE FOR ORDER BY", "CREATE BLOOM FILTER",
          "USE TEMP B-TREE FOR ORDER BY"}},
        {"AccountAndDays", {.accounts = {"Girokonto"}, .from = dayOf(2025, 1, 1)},
         {"SEARCH t USING INTEGER PRIMARY KEY (rowid=?)", "LIST SUBQUERY 2",
          "SEARCH t USING COVERING INDEX transactions_idx0 (local_account_key=?)", "SCALAR SUBQUERY 1",
          "SEARCH t USING COVERING INDEX transactions_idx0 (local_account_key=?)", "USE TEMP B-TREE FOR ORDER BY",
          "CREATE BLOOM FILTER", "USE TEMP B-TREE FOR ORDER BY"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SQLFilter filter(c.filter, catalog());
        // Builds the newest-first page statement from the filter and the same catalog; only its
        // SQL and arguments are used, to ask SQLite for the plan.
        const BoundStatement page =
            searchPageStatement(filter, catalog(), TransactionOrder::dateDescending, 5, 2, 20);
        EXPECT_EQ(planOf(page.sql, page.arguments), c.plan);
    }
}

// ---- orders -----------------------------------------------------------------------------------

TEST(TransactionOrderTest, RawValuesAndOrderByTexts)
{
    // Each order with its raw name and the ORDER BY text it must produce.
    struct Case {
        TransactionOrder order;
        const char *raw;
        const char *orderBy;
    };
    // Every ORDER BY text ends in t.rowid ASC, and since rowids are unique, rows with equal
    // leading keys still come out in one fixed order.
    const Case cases[] = {
        {TransactionOrder::dateDescending, "date_desc", "t.timestamp DESC, t.split_key DESC, t.rowid ASC"},
        {TransactionOrder::dateAscending, "date_asc", "t.timestamp ASC, t.split_key ASC, t.rowid ASC"},
        {TransactionOrder::amountAscending, "amount_asc", "t.amount ASC, t.timestamp DESC, t.rowid ASC"},
        {TransactionOrder::amountDescending, "amount_desc", "t.amount DESC, t.timestamp DESC, t.rowid ASC"},
    };
    // Stops the test before the indexed loop if the list of orders and the cases differ in length,
    // so the loop never reads past either array and no order goes untested.
    ASSERT_EQ(allTransactionOrders.size(), std::size(cases));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const Case &c = cases[index];
        SCOPED_TRACE(c.raw);
        // allTransactionOrders must list the orders in the same order as the cases.
        EXPECT_EQ(allTransactionOrders[index], c.order);
        EXPECT_EQ(rawValue(c.order), c.raw);
        EXPECT_EQ(orderByText(c.order), c.orderBy);
        // Parsing the raw name must give back the same order, so raw names round-trip.
        EXPECT_EQ(transactionOrder(c.raw), c.order);
    }
    // Parsing is exact. A different case, a leading or trailing blank, a partial name, the empty
    // string or a hyphen instead of the underscore all give std::nullopt.
    for (const char *text : {"DATE_DESC", "Date_Asc", "date_desc ", " amount_asc", "date", "", "amount-desc"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(transactionOrder(text), std::nullopt);
    }
}

} // namespace
} // namespace quillbrook
