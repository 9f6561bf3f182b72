/*
 * Tests the transaction search, paging and detail lookups of MoneyMoneyDatabase against three
 * files written once per suite: the sample fixture, a fixture with 2000 generated bookings, and a
 * small hand-made schema whose rows exercise split bookings, ties at one timestamp and raw booking
 * type strings. Each test opens its own database object through the shared-database base class,
 * optionally restricted by an AccountAccess from sharing(), and compares id lists, whole records
 * or thrown errors. Index-cut paging is checked against a plain SQL statement built from the same
 * SQLFilter and run on a direct SQLiteConnection. A last suite checks the JSON form of the records
 * without any database.
 */
#include "banking/Transactions.h"

#include "CatalogDatabase.h"
#include "banking/Catalog.h"
#include "banking/ResolutionError.h"
#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"
#include "database/SQLiteError.h"
#include "database/SnapshotError.h"
#include "fixtures/Encoding.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/Records.h"
#include "support/SharedDatabaseTest.h"
#include "support/ThrownBy.h"
#include "tools/RecordJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace quillbrook {

using tools::recordJson;

// Failure messages show records as their JSON.
[[maybe_unused]] static void PrintTo(const Transaction &transaction, std::ostream *os) { *os << recordJson(transaction).dump(); }
// Both overloads are static and marked [[maybe_unused]], so neither warns when no assertion in
// this file happens to print its type.
[[maybe_unused]] static void PrintTo(const TransactionDetails &details, std::ostream *os) { *os << recordJson(details).dump(); }

namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using Ids = std::vector<std::int64_t>;

using catalogtest::uuidUserdata;
using support::dayOf;
using support::idsOf;
using support::kCardsGroupUuid;
using support::kGiroUuid;
using support::thrownBy;

// Collects the ids of the nested transactions in the order given, so detail lists compare with
// plain id lists. It sits beside support::idsOf from the using declaration above, and each call
// picks an overload by its argument type.
Ids idsOf(const std::vector<TransactionDetails> &details)
{
    Ids ids;
    for (const auto &entry : details)
        ids.push_back(entry.transaction.id);
    return ids;
}

// ---- a small hand-made database -----------------------------------------------------------------

// Two accounts in one group: "Geteilt" (shared in the restricted tests) and "Privat" (never shared).
constexpr const char *kSharedUuid = "11111111-2222-3333-4444-555555555555";
constexpr const char *kPrivateUuid = "66666666-7777-8888-9999-000000000000";
// Noon of the rows' main day; the rows add or subtract 86400 seconds to land on the day after or
// the day before.
constexpr std::int64_t kNoon = fx::noon(fx::day(2026, 3, 10));

// One hand-made transaction row. In these rows, splitted 0 marks a plain booking, 1 a split
// booking and 2 one of its parts, whose splitKey holds the split booking's rowid; a null type
// stores NULL as the raw booking type.
struct Row {
    std::int64_t id;
    std::int64_t account;
    std::int64_t timestamp;
    double amount;
    int splitted = 0;
    std::optional<std::int64_t> splitKey = std::nullopt;
    const char *type = nullptr;
};

// Builds the INSERT text for one row. Every row gets category 2, currency EUR, the name "Name
// <id>", 'Zweck' in a17, booked 1, checkmark 0, and its timestamp also as value timestamp. For
// example, {101, 1, kNoon, -10} gives "... VALUES (101, 1, 2, <kNoon>, <kNoon>, <-10 as text>,
// 'EUR', 'Name 101', 'Zweck', 1, 0, 0, NULL, NULL)". A missing split key or type becomes NULL, and
// the type text is quoted by fx::sqlText.
std::string insert(const Row &row)
{
    return "INSERT INTO transactions(rowid, local_account_key, category_key, timestamp, value_timestamp, amount, "
           "currency, name, a17, booked, checkmark, splitted, split_key, unformatted_type) VALUES (" +
           std::to_string(row.id) + ", " + std::to_string(row.account) + ", 2, " + std::to_string(row.timestamp) +
           ", " + std::to_string(row.timestamp) + ", " + fx::numberText(row.amount) + ", 'EUR', 'Name " +
           std::to_string(row.id) + "', 'Zweck', 1, 0, " + std::to_string(row.splitted) + ", " +
           (row.splitKey ? std::to_string(*row.splitKey) : "NULL") + ", " +
           (row.type ? fx::sqlText(row.type) : "NULL") + ")";
}

// Rows 101 to 108 and 120 are all of 2026-03-09 to 2026-03-11; the booking-type rows are of 2026-01-02.
const std::vector<Row> kHandMadeRows = {
    {101, 1, kNoon, -10},
    {102, 1, kNoon, -10},
    {103, 1, kNoon + 86400, -10},
    {104, 1, kNoon, -20, 1},       // split into 105 (shared account) and 106 (private account)
    {105, 1, kNoon, -15, 2, 104},
    {106, 2, kNoon, -5, 2, 104},
    {107, 1, kNoon, -30, 2, 120},
    {108, 2, kNoon, -10},
    {120, 1, kNoon - 86400, -30, 1}, // split into 107
    {121, 2, kNoon, -40, 1},         // a private split booking: part 122 in the shared account
    {122, 1, kNoon - 86400, -40, 2, 121},
    // Raw booking types: exactly 13 characters; a combining mark in the purpose code and an
    // umlaut in the booking text; blanks (tab, no-break space) around codes; a blank booking key.
    {201, 1, fx::noon(fx::day(2026, 1, 2)), -1, 0, std::nullopt, "OTHR005105000"},
    {202, 1, fx::noon(fx::day(2026, 1, 2)), -1, 0, std::nullopt, "Mu\u0308LL005109000Überweisung"},
    {203, 1, fx::noon(fx::day(2026, 1, 2)), -1, 0, std::nullopt, "\tAB\u00A01 90000 0Text mit  Blanks "},
    {204, 1, fx::noon(fx::day(2026, 1, 2)), -1, 0, std::nullopt, "SALA   166000"},
    {205, 1, fx::noon(fx::day(2026, 1, 2)), -1, 0, std::nullopt, "ÄÖÜ"},
};

// Starts from the catalog test schema, replaces its transactions table with a fuller one plus the
// index transactions_idx0, then adds one group, two accounts in it, two categories and every row
// of kHandMadeRows. ErrorsPassThroughUnchanged edits the returned texts by searching for "bankcode
// TEXT, splitted", so that spelling in the CREATE TABLE must stay as it is.
std::vector<std::string> handMadeStatements()
{
    std::vector<std::string> statements = catalogtest::catalogSchema();
    // pop_back drops only the last statement, so it relies on catalogSchema listing the
    // transactions table last; any other order would remove a different table.
    statements.pop_back(); // its transactions table lacks what searches and details read
    // Account 1 'Geteilt' and account 2 'Privat' are the local_account_key values the rows use,
    // and category 2 'Essen' is the one insert() gives every row.
    const std::vector<std::string> rows = {
        "CREATE TABLE transactions(local_account_key INTEGER, category_key INTEGER, timestamp INTEGER, "
        "value_timestamp INTEGER, amount REAL, currency TEXT, name TEXT, a17 TEXT, unformatted_name TEXT, "
        "unformatted_purpose TEXT, unformatted_type TEXT, booked INTEGER, checkmark INTEGER, comment TEXT, "
        "account TEXT, bankcode TEXT, splitted INTEGER, split_key INTEGER, eref TEXT, mref TEXT, kref TEXT, "
        "cred TEXT, dept TEXT, pn TEXT, rtrn TEXT, identifier TEXT, ocmt REAL, ocmt_cur TEXT)",
        "CREATE INDEX transactions_idx0 ON transactions(local_account_key, category_key, splitted, checkmark, "
        "timestamp)",
        "INSERT INTO account_groups(rowid, name, group_key, sort, userdata) VALUES (1, 'Konten', 0, 1, " +
            uuidUserdata("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee") + ")",
        "INSERT INTO accounts(rowid, name, type, currency, group_key, sort, userdata) VALUES (1, 'Geteilt', 1, "
        "'EUR', 1, 1, " + uuidUserdata(kSharedUuid) + ")",
        "INSERT INTO accounts(rowid, name, type, currency, group_key, sort, userdata) VALUES (2, 'Privat', 1, "
        "'EUR', 1, 2, " + uuidUserdata(kPrivateUuid) + ")",
        "INSERT INTO categories(rowid, name, type, group_key, sort) VALUES (1, 'Unkategorisiert', 0, 0, 0)",
        "INSERT INTO categories(rowid, name, type, group_key, sort) VALUES (2, 'Essen', 1, 0, 1)",
    };
    // The schema and reference rows go first, so every table exists before the transaction inserts
    // run.
    statements.insert(statements.end(), rows.begin(), rows.end());
    // Rowids are given explicitly, so the insert order does not decide the ids the tests expect.
    for (const auto &row : kHandMadeRows)
        statements.push_back(insert(row));
    return statements;
}

// ---- the test fixture -------------------------------------------------------------------------

// The sample database with only its hand-made transactions, the same with 2000 generated ones, and
// the small hand-made database, written once for all tests; each test opens its own database
// objects on them.
class TransactionsTest : public support::SharedDatabaseTest<TransactionsTest> {
protected:
    // Runs once before the first test of the suite, so all tests read the same three files; the
    // folder is made before anything is written into it.
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-transactions");
        fx::writeDatabase(sample().string(), support::sampleOptions());
        // Default FixtureOptions give the 2000 generated bookings; together with the 25 hand-made
        // ones, the paging test expects 2025 rows.
        fx::writeDatabase(generated().string(), fx::FixtureOptions{});
        // Takes a bare file name, while handMade() builds the full path from the same name, so the
        // two names must match.
        writeHandMadeDatabase("handmade.sqlite", handMadeStatements());
    }

    static fs::path sample() { return s_folder / "sample.sqlite"; }
    static fs::path generated() { return s_folder / "generated.sqlite"; }
    static fs::path handMade() { return s_folder / "handmade.sqlite"; }

    // Every transaction the filter finds, read in one page.
    static std::vector<Transaction> all(MoneyMoneyDatabase &database, const TransactionFilter &filter = {},
                                        TransactionOrder order = TransactionOrder::dateDescending)
    {
        // A limit of 100000 is meant to exceed every test database. The two expectations below
        // make a larger result fail loudly instead of coming back silently cut short.
        const TransactionPage page = database.searchTransactions(filter, order, 100000, 0);
        EXPECT_FALSE(page.hasMore);
        EXPECT_EQ(page.total, static_cast<std::int64_t>(page.transactions.size()));
        return page.transactions;
    }
};

// ---- search: orders and paging -----------------------------------------------------------------

TEST_F(TransactionsTest, FourOrdersOverTheSampleBreakTiesByRowid)
{
    // Each test opens its own database object on the shared file.
    const auto database = open(sample());
    struct Case {
        TransactionOrder order;
        Ids ids;
    };
    // 11 and 25 share a day, as do the split parts 7 and 8 and the transfers 21 and 22.
    const Case cases[] = {
        {TransactionOrder::dateDescending,
         {11, 25, 10, 1, 4, 5, 7, 8, 3, 28, 12, 27, 26, 17, 15, 14, 16, 2, 21, 22, 20, 24, 18, 13, 23}},
        {TransactionOrder::dateAscending,
         {23, 13, 18, 24, 20, 21, 22, 2, 16, 14, 15, 17, 26, 27, 12, 28, 3, 7, 8, 5, 4, 1, 10, 11, 25}},
        {TransactionOrder::amountAscending,
         {23, 2, 21, 5, 3, 7, 11, 20, 16, 8, 28, 14, 10, 15, 17, 18, 27, 26, 4, 13, 24, 22, 25, 12, 1}},
        {TransactionOrder::amountDescending,
         {1, 12, 25, 22, 24, 13, 4, 26, 27, 18, 17, 15, 10, 14, 28, 8, 16, 20, 11, 7, 3, 5, 21, 2, 23}},
    };
    // In both date orders, 11 comes before 25 and 21 before 22, so rows of one day are broken by
    // ascending rowid whichever way the days run.
    for (const auto &c : cases) {
        // The trace names the order in any failure message, since the four cases share one
        // assertion.
        SCOPED_TRACE(rawValue(c.order));
        EXPECT_EQ(idsOf(all(*database, {}, c.order)), c.ids);
    }
}

// The filter keeps the March rows and drops the January booking-type rows 201 to 205. The split
// bookings 104, 120 and 121 never appear, because the search lists their parts instead.
TEST_F(TransactionsTest, FourOrdersBreakTiesBySplitKeyTimestampAndRowid)
{
    const auto database = open(handMade());
    // Only a lower bound is set, so every row from that day on passes.
    const TransactionFilter filter{.from = dayOf(2026, 3, 1)};
    struct Case {
        TransactionOrder order;
        Ids ids;
    };
    // On 2026-03-10: 101, 102, 108 without split key, 105 and 106 of 104, 107 of 120; 103 a day later,
    // 122 (of 121) a day earlier. Amounts -10: 101, 102, 108 and the newer 103.
    const Case cases[] = {
        {TransactionOrder::dateDescending, {103, 107, 105, 106, 101, 102, 108, 122}},
        {TransactionOrder::dateAscending, {122, 101, 102, 108, 105, 106, 107, 103}},
        {TransactionOrder::amountAscending, {122, 107, 105, 103, 101, 102, 108, 106}},
        {TransactionOrder::amountDescending, {106, 103, 101, 102, 108, 105, 107, 122}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(rawValue(c.order));
        EXPECT_EQ(idsOf(all(*database, filter, c.order)), c.ids);
    }
}

// Uses the 25 sample rows in date-descending order as the reference list that each page must cut.
TEST_F(TransactionsTest, PagesCutTheOrderedListAndSayWhetherMoreFollow)
{
    const auto database = open(sample());
    const Ids full = idsOf(all(*database));
    ASSERT_EQ(full.size(), 25u);
    struct Case {
        std::int64_t limit;
        std::int64_t offset;
        std::size_t count;
        bool hasMore;
    };
    // Traced cases: {10, 15} ends exactly at 25, so hasMore is false; {10, 20} has only 5 rows
    // left; {1, 23} still leaves row index 24, so hasMore is true; offsets of 25 and 1000 give
    // empty pages.
    const Case cases[] = {
        {10, 0, 10, true}, {10, 10, 10, true}, {10, 15, 10, false}, {10, 20, 5, false},
        {10, 25, 0, false}, {10, 1000, 0, false}, {25, 0, 25, false}, {1, 24, 1, false}, {1, 23, 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + " offset " + std::to_string(c.offset));
        const TransactionPage page = database->searchTransactions({}, TransactionOrder::dateDescending, c.limit,
                                                                  c.offset);
        EXPECT_EQ(page.total, 25);
        // The page echoes the requested offset even when it lies beyond the last row.
        EXPECT_EQ(page.offset, c.offset);
        EXPECT_EQ(page.hasMore, c.hasMore);
        // The offset is clamped to 25 so the iterator stays inside the vector for offsets past the
        // end, where the expected slice is empty.
        const auto begin = full.begin() + std::min<std::int64_t>(c.offset, 25);
        EXPECT_EQ(idsOf(page.transactions), Ids(begin, begin + static_cast<std::ptrdiff_t>(c.count)));
    }
}

// Newest-first pages of filters that read only indexed columns are cut at a booking time found in
// the index before any row is read. Every page must be the plain statement's: ties at the cut-off
// time (several bookings a day here), pages that end at or beyond the last row, offsets beyond the
// end, and filters that cannot be cut.
TEST_F(TransactionsTest, NewestFirstPagesCutFromTheIndexAreThoseOfThePlainStatement)
{
    const auto database = open(generated());
    // A second, direct connection to the same file runs the reference statement and builds the
    // statements under test.
    const auto connection = SQLiteConnection::open(generated().string(), fx::kDefaultPassword);
    // The catalog is loaded so the test can build the same SQLFilter and page statement it
    // compares against.
    const Catalog catalog = Catalog::load(*connection);
    // Every cut case depends on the generated file having the transaction index, so the test stops
    // here without it.
    ASSERT_TRUE(catalog.hasTransactionIndex);
    struct Case {
        const char *name;
        TransactionFilter filter;
        bool cut;
    };
    // Filters on accounts, days, categories and check mark are expected to read only indexed
    // columns, matching the columns of transactions_idx0 as the hand-made schema defines it.
    // Amount, currency, booked and text filters are expected not to.
    const Case cases[] = {
        {"Everything", {}, true},
        {"AccountAndYear", {.accounts = {"Girokonto"}, .from = dayOf(2025, 1, 1), .to = dayOf(2025, 12, 31)}, true},
        {"CategoriesChecked", {.categories = {"Lebensmittel", "Miete"}, .checkmark = false}, true},
        {"NotACategory", {.excludedCategories = {"Lebensmittel"}}, true},
        {"Amount", {.minAmount = -40.0}, false},
        {"Currency", {.currency = "eur"}, false},
        {"Booked", {.booked = true}, false},
        {"Pending", {.booked = false}, false},
        {"Text", {.text = "Miete"}, false},
    };
    int ties = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SQLFilter sql(c.filter, catalog);
        EXPECT_EQ(sql.readsIndexedColumnsOnly, c.cut);
        // The reference query combines the same column list, FROM text, WHERE conditions and
        // date-descending ORDER BY with no cut, and takes the limit and offset as its last two
        // parameters.
        const std::string plain = "SELECT " + TransactionColumns::list(catalog) + " FROM " + sql.from + " WHERE " +
                                  sql.conditions + "\nORDER BY " +
                                  std::string(orderByText(TransactionOrder::dateDescending)) + " LIMIT ? OFFSET ?";
        // The filter's own arguments are bound first and the limit and offset appended after them,
        // matching the order of the placeholders. Taking row[0] as the id relies on
        // TransactionColumns::list putting the id first.
        const auto plainPage = [&](std::int64_t limit, std::int64_t offset) {
            std::vector<SQLValue> arguments = sql.arguments;
            arguments.push_back(SQLValue::integer(limit));
            arguments.push_back(SQLValue::integer(offset));
            Ids ids;
            for (const auto &row : connection->query(plain, arguments).rows)
                ids.push_back(row[0].intValue());
            return ids;
        };
        // The total comes from the reference query read with a limit far above any filter's
        // result.
        const std::int64_t total = static_cast<std::int64_t>(plainPage(1'000'000, 0).size());
        ASSERT_GT(total, 0);
        // The pages cover the start, a middle page, pages ending exactly at the total, pages
        // straddling it, pages starting at it or far beyond it, and the whole list with and
        // without one spare slot.
        const std::pair<std::int64_t, std::int64_t> pages[] = {
            {1, 0}, {7, 0}, {13, 5}, {50, 3}, {97, 194}, {1, total - 1}, {10, total - 10}, {10, total - 5},
            {10, total}, {10, total + 100}, {total, 0}, {total + 1, 0},
        };
        for (const auto &[limit, offset] : pages) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " offset " + std::to_string(offset));
            const TransactionPage page = database->searchTransactions(c.filter, TransactionOrder::dateDescending,
                                                                      limit, offset);
            EXPECT_EQ(page.total, total);
            const Ids expected = plainPage(limit, offset);
            EXPECT_EQ(idsOf(page.transactions), expected);
            // Builds the statement the search would use for this page, given the known total, so
            // the test can see whether it was cut.
            const BoundStatement statement =
                searchPageStatement(sql, catalog, TransactionOrder::dateDescending, limit, offset, total);
            // A cut statement is recognized by the word "coalesce" in its SQL text.
            const bool cutHere = statement.sql.find("coalesce") != std::string::npos;
            // A cut is expected only when the filter allows one and the page ends at or before the
            // total. For example, {10, total - 10} is cut, while {10, total - 5} reaches past the
            // end and is not.
            EXPECT_EQ(cutHere, c.cut && offset + limit <= total);
            // A tie at the cut-off: the next row shares the page's last booking day.
            const Ids next = plainPage(1, offset + limit);
            // Only cut pages that have both a last row and a following row can show a tie at the
            // cut-off.
            if (cutHere && !expected.empty() && !next.empty()) {
                // The dates are read through transactionDetails, because plainPage returns only
                // ids.
                const auto day = [&](std::int64_t id) { return database->transactionDetails({id}).at(0).transaction.date; };
                ties += day(expected.back()) == day(next.front()) ? 1 : 0;
            }
        }
    }
    // Requiring more than three ties across all cases makes sure the cut is actually exercised
    // inside one day, not only between days.
    EXPECT_GT(ties, 3) << "the cases cut pages between bookings of one day";
}

// Bookings of one time are ordered by split key, then rowid, across the cut-off as well.
TEST_F(TransactionsTest, PagesCutAmongBookingsOfOneTimeKeepTheirOrder)
{
    // The hand-made March rows have several bookings at one timestamp, so cuts fall among bookings
    // that differ only in split key and rowid.
    const auto database = open(handMade());
    const TransactionFilter filter{.from = dayOf(2026, 3, 1)};
    // The date-descending list from FourOrdersBreakTiesBySplitKeyTimestampAndRowid.
    const Ids full = {103, 107, 105, 106, 101, 102, 108, 122};
    // Limits 1 to 9 and offsets 0 to 9 place the cut at every position of the 8 rows, as well as
    // past the end.
    for (std::int64_t limit = 1; limit <= 9; ++limit) {
        for (std::int64_t offset = 0; offset <= 9; ++offset) {
            SCOPED_TRACE("limit " + std::to_string(limit) + " offset " + std::to_string(offset));
            // Both bounds are clamped to 8 rows. For example, limit 3 at offset 6 expects {108,
            // 122}, and any offset of 8 or more expects an empty page.
            const auto begin = full.begin() + std::min<std::int64_t>(offset, 8);
            const auto end = full.begin() + std::min<std::int64_t>(offset + limit, 8);
            EXPECT_EQ(idsOf(database->searchTransactions(filter, TransactionOrder::dateDescending, limit, offset)
                                .transactions),
                      Ids(begin, end));
        }
    }
}

TEST_F(TransactionsTest, AFilterThatMatchesNothingGivesAnEmptyPage)
{
    const auto database = open(sample());
    const TransactionPage page =
        database->searchTransactions({.text = "Nirgendwoseinwort"}, TransactionOrder::dateDescending, 50, 0);
    // The whole page is compared, so the total of zero, the echoed offset and hasMore false are
    // all checked together.
    EXPECT_EQ(page, (TransactionPage{.total = 0, .offset = 0, .transactions = {}, .hasMore = false}));
}

// Over 2000 generated bookings with several per day: paging through any order visits every
// transaction once, and the whole list follows the order's keys with the rowid last.
TEST_F(TransactionsTest, PagingThroughEveryOrderIsStableOverGeneratedData)
{
    // The comparator below spells out each order's keys, so the check does not depend on any of
    // the hand-written lists.
    const auto database = open(generated());
    // before(order) returns a strict less-than for the order, which std::is_sorted uses on the
    // whole list.
    const auto before = [](TransactionOrder order) {
        return [order](const Transaction &a, const Transaction &b) {
            // Every booking is at noon, so days order like timestamps; no split key sorts lowest.
            const auto date = [](const Transaction &t) { return std::tuple(t.date, t.splitParentId); };
            switch (order) {
            case TransactionOrder::dateDescending:
                return date(a) != date(b) ? date(a) > date(b) : a.id < b.id;
            case TransactionOrder::dateAscending:
                return date(a) != date(b) ? date(a) < date(b) : a.id < b.id;
            case TransactionOrder::amountAscending:
                // Amount ties put the newer day first and then ascending rowid in both amount
                // orders; the split key plays no part there.
                return a.amount != b.amount ? a.amount < b.amount : a.date != b.date ? a.date > b.date : a.id < b.id;
            case TransactionOrder::amountDescending:
                return a.amount != b.amount ? a.amount > b.amount : a.date != b.date ? a.date > b.date : a.id < b.id;
            }
            // Only reached for a value outside the four enumerators; it also keeps every path
            // returning.
            return false;
        };
    };
    for (const TransactionOrder order : allTransactionOrders) {
        SCOPED_TRACE(rawValue(order));
        const auto full = all(*database, {}, order);
        // 2025 is the 2000 generated bookings plus the 25 hand-made ones.
        ASSERT_EQ(full.size(), 2025u);
        EXPECT_TRUE(std::is_sorted(full.begin(), full.end(), before(order)));
        std::vector<Transaction> paged;
        // Page size 97 does not divide 2025 (20 × 97 = 1940), so the 21st page holds the last 85
        // rows and ends the loop with hasMore false.
        for (std::int64_t offset = 0;; offset += 97) {
            const TransactionPage page = database->searchTransactions({}, order, 97, offset);
            EXPECT_EQ(page.total, 2025);
            paged.insert(paged.end(), page.transactions.begin(), page.transactions.end());
            if (!page.hasMore)
                break;
        }
        // The joined pages must equal the single full read, so no row is skipped or repeated at
        // any page border.
        EXPECT_EQ(idsOf(paged), idsOf(full));
    }
}

// ---- search: records ---------------------------------------------------------------------------

TEST_F(TransactionsTest, SearchReadsEachFieldByItsRule)
{
    const auto database = open(sample());
    // The records are keyed by id, so each expected record is found regardless of its position in
    // the list.
    std::map<std::int64_t, Transaction> byId;
    for (auto &transaction : all(*database))
        byId[transaction.id] = transaction;

    // Each record is given in full, so EXPECT_EQ also fails on any field set that is not expected.
    // Unknown categories and accounts read as empty strings, and a row in the default category
    // comes with uncategorized set.
    const Transaction expected[] = {
        {.id = 1, .date = dayOf(2026, 6, 26), .amount = 3250, .currency = "EUR", .name = "Arbeitgeber Nordlicht AG",
         .purpose = "Gehalt Juni 2026", .category = "Einnahmen\\Gehalt", .accountId = 1, .account = "Girokonto",
         .checked = true, .counterpartyAccount = "DE89370400440532013000", .counterpartyBankCode = "COBADEFFXXX",
         .bookingText = "Lohn"},
        // A value day before the booking day.
        {.id = 2, .date = dayOf(2026, 6, 1), .valueDate = dayOf(2026, 5, 29), .amount = -850, .currency = "EUR",
         .name = "Hausverwaltung Schröder & Söhne", .purpose = "Miete Juni 2026 Wohnung 3. OG links, Hauptstraße 5",
         .category = "Wohnen\\Miete", .accountId = 1, .account = "Girokonto", .checked = true,
         .counterpartyAccount = "DE75120300001020304050", .counterpartyBankCode = "BYLADEM1001",
         .bookingText = "Dauerauftrag"},
        {.id = 4, .date = dayOf(2026, 6, 20), .valueDate = dayOf(2026, 6, 19), .amount = -4.8, .currency = "EUR",
         .name = "Café Königsallee", .purpose = "Café Latte und Croissant", .category = "Freizeit\\Restaurant & Café",
         .accountId = 4, .account = "Kreditkarte", .bookingText = "Kartenzahlung"},
        // The default category.
        {.id = 5, .date = dayOf(2026, 6, 18), .amount = -107.43, .currency = "EUR", .name = "AMAZON.COM",
         .purpose = "Amazon.com Order 112-7654321", .category = "Unkategorisiert", .uncategorized = true,
         .accountId = 4, .account = "Kreditkarte", .bookingText = "Kartenzahlung Ausland"},
        // A part of a split booking.
        {.id = 7, .date = dayOf(2026, 6, 15), .amount = -80, .currency = "EUR",
         .name = "Edeka Center Straßburger Straße", .purpose = "Lebensmittel", .category = "Haushalt\\Lebensmittel",
         .accountId = 1, .account = "Girokonto", .splitParentId = 6},
        {.id = 10, .date = dayOf(2026, 6, 29), .amount = -23.45, .currency = "EUR", .name = "Bäckerei Weißbrot",
         .purpose = "Kartenzahlung", .category = "Haushalt\\Lebensmittel", .accountId = 1, .account = "Girokonto",
         .pending = true},
        // A value timestamp of 0 gives no value day.
        {.id = 12, .date = dayOf(2026, 6, 10), .amount = 1500, .currency = "USD", .name = "Acme Corp.",
         .purpose = "Invoice 2026-17", .category = "Einnahmen\\Gehalt", .accountId = 10, .account = "Business USD",
         .counterpartyAccount = "GB29NWBK60161331926819", .counterpartyBankCode = "NWBKGB2L"},
        // Six characters of booking type: no booking text.
        {.id = 14, .date = dayOf(2026, 6, 5), .amount = -25, .currency = "USD", .name = "Spotify AB",
         .purpose = "Spotify Premium Family", .category = "Freizeit\\Abonnements", .accountId = 6, .account = "PayPal",
         .counterpartyAccount = "billing@spotify.com"},
        // No purpose column value: the raw purpose.
        {.id = 16, .date = dayOf(2026, 6, 2), .amount = -45.6, .currency = "EUR", .name = "Techniker Krankenkasse",
         .purpose = "Beitrag Zusatzversicherung 06/2026", .category = "Versicherungen", .accountId = 1,
         .account = "Girokonto"},
        // A category the catalog does not know.
        {.id = 17, .date = dayOf(2026, 6, 7), .amount = -12, .currency = "EUR", .name = "Wochenmarkt",
         .purpose = "Obst und Gemüse", .category = "", .accountId = 7, .account = "Bargeld"},
        // An account the catalog does not know.
        {.id = 18, .date = dayOf(2026, 4, 1), .amount = -9.99, .currency = "EUR", .name = "Unbekannter Händler",
         .purpose = "Buchung ohne Konto", .category = "Haushalt\\Lebensmittel", .accountId = 999, .account = ""},
        {.id = 21, .date = dayOf(2026, 5, 25), .amount = -300, .currency = "EUR", .name = "Erika Mustermann",
         .purpose = "Umbuchung Tagesgeld", .category = "Umbuchung", .accountId = 1, .account = "Girokonto",
         .checked = true, .comment = "Notgroschen aufstocken", .counterpartyAccount = "DE94 5001 0517 5407 3240 31",
         .counterpartyBankCode = "INGDDEFFXXX"},
        // A NULL value timestamp gives no value day.
        {.id = 28, .date = dayOf(2026, 6, 11), .amount = -33, .currency = "EUR", .name = "Lufthansa",
         .purpose = "Gepäckgebühr", .category = "Freizeit\\Reisen", .accountId = 4, .account = "Kreditkarte"},
    };
    for (const auto &transaction : expected) {
        SCOPED_TRACE(transaction.id);
        // ASSERT stops at a missing id before operator[] would insert a default record to compare.
        ASSERT_TRUE(byId.contains(transaction.id));
        EXPECT_EQ(byId[transaction.id], transaction);
    }
}

TEST_F(TransactionsTest, LooseValuesOfUntypedColumnsAreRead)
{
    // With no generated bookings, the file holds only the 25 hand-made rows, as the last
    // expectation checks.
    fx::FixtureOptions options;
    options.transactions = 0;
    options.untypedColumns = true;
    const fs::path path = s_folder / "untyped.sqlite";
    fx::writeDatabase(path.string(), options);
    const auto database = open(path);
    // Row 4 holds its amount, value timestamp and original amount as texts.
    const auto details = database->transactionDetails({fx::transaction::cafe});
    ASSERT_EQ(details.size(), 1u);
    // The amount, value timestamp and original amount stored as text still read as numbers and a
    // day.
    EXPECT_EQ(details[0].transaction.amount, -4.8);
    EXPECT_EQ(details[0].transaction.valueDate, dayOf(2026, 6, 19));
    EXPECT_EQ(details[0].originalAmount, Money(-4.8, "EUR"));
    // The text-typed values must not break the full search either.
    EXPECT_EQ(all(*database).size(), 25u);
}

TEST_F(TransactionsTest, WithoutAPurposeColumnThePurposeIsTheRawOne)
{
    fx::FixtureOptions options;
    options.transactions = 0;
    // An empty name leaves the file without a purpose column.
    options.purposeColumn = "";
    const fs::path path = s_folder / "no-purpose.sqlite";
    fx::writeDatabase(path.string(), options);
    const auto database = open(path);
    const auto details = database->transactionDetails({fx::transaction::salary, fx::transaction::rent});
    ASSERT_EQ(details.size(), 2u);
    // The salary's purpose falls back to its raw text with its markers, while the rent gets no
    // purpose at all.
    EXPECT_EQ(details[0].transaction.purpose, "SVWZ+Gehalt Juni 2026 EREF+NL-2026-06-4711");
    EXPECT_EQ(details[1].transaction.purpose, std::nullopt);
}

// ---- search: filters, sharing and errors ---------------------------------------------------------

TEST_F(TransactionsTest, SearchUsesTheFilter)
{
    const auto database = open(sample());
    struct Case {
        const char *name;
        TransactionFilter filter;
        Ids ids;
    };
    // Text search ignores case (MÜLLER finds Müller) and accents (cafe latte finds Café Latte),
    // and a decomposed u with a combining diaeresis still finds row 20. In AccountAndDays, row 3
    // lies on the first day and rows 7 and 8 on the last, so both day bounds are inclusive.
    const Case cases[] = {
        {"TextWithUmlaut", {.text = "MÜLLER"}, {3, 24}},
        {"TextDecomposed", {.text = "Mu\u0308nchner"}, {20}},
        {"TextAccent", {.text = "cafe latte"}, {4}},
        {"Pending", {.booked = false}, {11, 10}},
        {"AccountAndDays", {.accounts = {"Girokonto"}, .from = dayOf(2026, 6, 12), .to = dayOf(2026, 6, 15)},
         {7, 8, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(all(*database, c.filter)), c.ids);
    }
}

TEST_F(TransactionsTest, ARestrictedCatalogNeverShowsAnUnsharedAccount)
{
    // The Girokonto and the cards' group (Kreditkarte 4, Prepaid-Karte 13).
    const auto database = open(sample(), sharing({kGiroUuid, kCardsGroupUuid}));
    struct Case {
        const char *name;
        TransactionFilter filter;
    };
    const Case cases[] = {
        {"Empty", {}},
        {"Pending", {.booked = false}},
        {"Text", {.text = "Umbuchung"}},
        {"Counterparty", {.counterparty = "Erika"}},
        {"Checked", {.checkmark = true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = all(*database, c.filter);
        // Each case must find something, so the account check below cannot pass on an empty list.
        EXPECT_FALSE(found.empty());
        for (const auto &transaction : found)
            EXPECT_TRUE(transaction.accountId == 1 || transaction.accountId == 4 || transaction.accountId == 13)
                << transaction.id;
    }
    // A shared account named in the filter narrows the shared set.
    EXPECT_EQ(idsOf(all(*database, {.accounts = {"Kreditkarte"}})), (Ids{11, 4, 5, 28}));
    // An unshared one is not found at all.
    EXPECT_EQ(thrownBy<ResolutionError>([&] { database->searchTransactions({.accounts = {"Tagesgeld"}},
                                                                           TransactionOrder::dateDescending, 50, 0); }),
              ResolutionError("account", "Tagesgeld"));
}

TEST_F(TransactionsTest, ErrorsPassThroughUnchanged)
{
    EXPECT_EQ(thrownBy<ResolutionError>([&] {
                  open(sample())->searchTransactions({.categories = {"Nirgendwo"}}, TransactionOrder::dateAscending,
                                                     50, 0);
              }),
              ResolutionError("category", "Nirgendwo"));
    // An empty sharing list and a list naming no known uuid both end in nothingShared, for
    // searches and details alike.
    EXPECT_EQ(thrownBy<AccountAccessError>([&] {
                  open(sample(), sharing({}))->searchTransactions({}, TransactionOrder::dateAscending, 50, 0);
              }),
              AccountAccessError::nothingShared());
    EXPECT_EQ(thrownBy<AccountAccessError>([&] { open(sample(), sharing({"no-such-uuid"}))->transactionDetails({1}); }),
              AccountAccessError::nothingShared());
    // A missing file reports its case through which() rather than a message text.
    EXPECT_EQ(thrownBy<SnapshotError>([&] {
                  open(s_folder / "missing.sqlite")->searchTransactions({}, TransactionOrder::dateAscending, 50, 0);
              }).which(),
              SnapshotError::Case::databaseNotFound);

    // A transactions table without the column "bankcode".
    std::vector<std::string> statements = handMadeStatements();
    // Removes "bankcode TEXT, " only from the CREATE TABLE of transactions; every other statement
    // is left unchanged.
    for (auto &statement : statements) {
        const auto column = statement.find("bankcode TEXT, splitted");
        if (statement.starts_with("CREATE TABLE transactions") && column != std::string::npos)
            statement.erase(column, std::string("bankcode TEXT, ").size());
    }
    const fs::path damaged = s_folder / "no-bankcode.sqlite";
    // Written with fx::kDefaultPassword like the other fixtures, so it opens normally and fails
    // only when a query names the column.
    fx::createEncryptedDatabase(damaged.string(), fx::kDefaultPassword, statements);
    // SQLite's own error text passes through unchanged, with the alias t the queries use, for
    // searches and details alike.
    EXPECT_EQ(thrownBy<SQLiteError>([&] {
                  open(damaged)->searchTransactions({}, TransactionOrder::dateAscending, 50, 0);
              }).description(),
              "SQLite error 1: no such column: t.bankcode");
    EXPECT_EQ(thrownBy<SQLiteError>([&] { open(damaged)->transactionDetails({101}); }).description(),
              "SQLite error 1: no such column: t.bankcode");
}

// Searches and details work without MoneyMoney's index transactions_idx0, only slower.
TEST_F(TransactionsTest, NoOperationNeedsTheIndex)
{
    fx::FixtureOptions options;
    options.transactions = 0;
    // The file is written without transactions_idx0.
    options.transactionIndex = false;
    const fs::path path = s_folder / "no-index.sqlite";
    fx::writeDatabase(path.string(), options);
    const auto database = open(path);
    EXPECT_EQ(idsOf(all(*database, {.booked = false})), (Ids{11, 10}));
    EXPECT_EQ(idsOf(all(*database, {.text = "Müller"})), (Ids{3, 24}));
    // Split parts are also found without the index.
    const auto details = database->transactionDetails({fx::transaction::splitParent});
    ASSERT_EQ(details.size(), 1u);
    ASSERT_TRUE(details[0].splits.has_value());
    EXPECT_EQ(idsOf(*details[0].splits), (Ids{7, 8}));
}

// ---- details -------------------------------------------------------------------------------------

TEST_F(TransactionsTest, DetailsComeInTheCallersOrderWithRepeatsAndWithoutUnknownIds)
{
    const auto database = open(sample());
    struct Case {
        Ids asked;
        Ids given;
    };
    // Traced: {5, 3, 5, 999} gives {5, 3, 5}, keeping the caller's order and the repeat and
    // dropping the unknown id; ids of 0 or below find nothing. Rows 6, 19 and 29 are absent from
    // every search list, yet they are still returned by id.
    const Case cases[] = {
        {{5, 3, 5, 999}, {5, 3, 5}},
        {{999, 1000000}, {}},
        {{-1, 0, 1}, {1}},
        // Rows no search lists are still shown by id: a split booking, odd check mark, odd split value.
        {{29, 19, 6}, {29, 19, 6}},
    };
    for (const auto &c : cases) {
        // PrintToString shows the asked ids in the trace, since the ids vector has no plain stream
        // form.
        SCOPED_TRACE(::testing::PrintToString(c.asked));
        EXPECT_EQ(idsOf(database->transactionDetails(c.asked)), c.given);
    }
}

TEST_F(TransactionsTest, AnEmptyIdListNeedsNoDatabase)
{
    // The file does not exist, so any attempt to open it would fail.
    const auto database = open(s_folder / "missing.sqlite");
    // An empty list returns before the database is touched, so no SnapshotError is raised and
    // isOpen stays false.
    EXPECT_TRUE(database->transactionDetails({}).empty());
    EXPECT_FALSE(database->isOpen());
}

TEST_F(TransactionsTest, DetailsReadTheBankFields)
{
    const auto database = open(sample());
    // The details come back in the order asked, so index 0 is row 3, index 1 is row 24, and so on
    // up to row 28 at index 5.
    const auto details = database->transactionDetails({3, 24, 1, 14, 5, 28});
    ASSERT_EQ(details.size(), 6u);

    // Row 3 sets raw name and raw purpose besides the codes and three references; every field of
    // TransactionDetails is compared.
    const TransactionDetails mueller{
        .transaction = {.id = 3, .date = dayOf(2026, 6, 12), .amount = -89.9, .currency = "EUR",
                        .name = "Müller-Lüdenscheidt GmbH", .purpose = "Rechnung 2026-0612 Kundennr. 4711",
                        .category = "Haushalt\\Online-Shopping", .accountId = 1, .account = "Girokonto",
                        .counterpartyAccount = "DE52701500001000123456", .counterpartyBankCode = "BYLADEMMXXX",
                        .bookingText = "SEPA-Basislastschrift"},
        .rawName = "MUELLER-LUEDENSCHEIDT GMBH",
        .rawPurpose = "EREF+ML-2026-0612 MREF+MLG-4711 CRED+DE98ZZZ09999999999 SVWZ+Rechnung 2026-0612",
        .purposeCode = "OTHR",
        .bookingKey = "005",
        .transactionCode = "105",
        .textKeyExtension = "000",
        .endToEndReference = "ML-2026-0612",
        .mandateReference = "MLG-4711",
        .creditorId = "DE98ZZZ09999999999"};
    EXPECT_EQ(details[0], mueller);

    // Every reference column.
    const TransactionDetails returnDebit{
        .transaction = {.id = 24, .date = dayOf(2026, 4, 14), .valueDate = dayOf(2026, 4, 13), .amount = 89.9,
                        .currency = "EUR", .name = "Müller-Lüdenscheidt GmbH",
                        .purpose = "Rücklastschrift Rechnung 2026-0401", .category = "Haushalt\\Online-Shopping",
                        .accountId = 1, .account = "Girokonto", .bookingText = "Rücklastschrift"},
        .purposeCode = "RTRN",
        .bookingKey = "005",
        .transactionCode = "109",
        .textKeyExtension = "000",
        .endToEndReference = "ML-2026-0401",
        .mandateReference = "MLG-4711",
        .customerReference = "KREF-77",
        .creditorId = "DE98ZZZ09999999999",
        .debtorId = "DE11ZZZ00000012345",
        .primanota = "931",
        .returnReason = "AC04",
        .providerId = "20260414-000123"};
    EXPECT_EQ(details[1], returnDebit);

    // "SALA   166000Lohn": the blank booking key is absent.
    EXPECT_EQ(details[2].purposeCode, "SALA");
    EXPECT_EQ(details[2].bookingKey, std::nullopt);
    EXPECT_EQ(details[2].transactionCode, "166");
    EXPECT_EQ(details[2].textKeyExtension, "000");
    EXPECT_EQ(details[2].transaction.bookingText, "Lohn");
    EXPECT_EQ(details[2].rawName, "ARBEITGEBER NORDLICHT AG");
    EXPECT_EQ(details[2].endToEndReference, "NL-2026-06-4711");
    // "CCRD01": six characters give the purpose code only.
    EXPECT_EQ(details[3].purposeCode, "CCRD");
    EXPECT_EQ(details[3].bookingKey, std::nullopt);
    EXPECT_EQ(details[3].transactionCode, std::nullopt);
    EXPECT_EQ(details[3].textKeyExtension, std::nullopt);
    EXPECT_EQ(details[3].transaction.bookingText, std::nullopt);
    // The original amount with its currency, and one without a currency.
    EXPECT_EQ(details[4].originalAmount, Money(-119.99, "USD"));
    // An original amount without a currency is still present, with an empty currency, while row 3
    // has none at all.
    EXPECT_EQ(details[5].originalAmount, Money(-33, ""));
    EXPECT_EQ(details[0].originalAmount, std::nullopt);
    // None of the six rows is a split booking or a part, so the split fields stay at their empty
    // defaults.
    for (const auto &entry : details) {
        EXPECT_FALSE(entry.isSplitParent);
        EXPECT_EQ(entry.splits, std::nullopt);
    }
}

TEST_F(TransactionsTest, BookingTypeCodesCountCharactersAndTrimBlanks)
{
    const auto database = open(handMade());
    struct Case {
        std::int64_t id;
        std::optional<std::string> purposeCode, bookingKey, transactionCode, textKeyExtension, bookingText;
    };
    // Traced: "OTHR005105000" has exactly 13 characters and splits 4 + 3 + 3 + 3 into OTHR, 005,
    // 105 and 000, leaving no booking text. "SALA   166000" gives a blank booking key, which reads
    // as absent. "ÄÖÜ" yields no code at all.
    const Case cases[] = {
        {201, "OTHR", "005", "105", "000", std::nullopt},
        // "u" and a combining diaeresis are one character.
        {202, "Mu\u0308LL", "005", "109", "000", "Überweisung"},
        // A tab and a no-break space are trimmed; a blank inside a code stays; the booking text is
        // not trimmed.
        {203, "AB", "1 9", "000", "0 0", "Text mit  Blanks "},
        {204, "SALA", std::nullopt, "166", "000", std::nullopt},
        {205, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        // One row at a time, so a missing row fails at its own id.
        const auto details = database->transactionDetails({c.id});
        ASSERT_EQ(details.size(), 1u);
        EXPECT_EQ(details[0].purposeCode, c.purposeCode);
        EXPECT_EQ(details[0].bookingKey, c.bookingKey);
        EXPECT_EQ(details[0].transactionCode, c.transactionCode);
        EXPECT_EQ(details[0].textKeyExtension, c.textKeyExtension);
        EXPECT_EQ(details[0].transaction.bookingText, c.bookingText);
    }
}

TEST_F(TransactionsTest, DetailsOfASplitBookingListItsPartsInRowidOrder)
{
    const auto database = open(sample());
    // The requested ids are a split booking with parts, a split booking whose parts are gone, and
    // one part.
    const auto details = database->transactionDetails(
        {fx::transaction::splitParent, fx::transaction::splitWithoutParts, fx::transaction::splitPartFood});
    ASSERT_EQ(details.size(), 3u);

    EXPECT_TRUE(details[0].isSplitParent);
    ASSERT_TRUE(details[0].splits.has_value());
    // The parts come in rowid order, each pointing back to 6, while the split booking itself has
    // no parent and reads as uncategorized.
    EXPECT_EQ(idsOf(*details[0].splits), (Ids{7, 8}));
    for (const auto &part : *details[0].splits)
        EXPECT_EQ(part.splitParentId, 6);
    EXPECT_EQ(details[0].transaction.splitParentId, std::nullopt);
    EXPECT_TRUE(details[0].transaction.uncategorized);
    // The parts read like search results.
    const auto searched = all(*database, {.from = dayOf(2026, 6, 15), .to = dayOf(2026, 6, 15)});
    EXPECT_EQ(*details[0].splits, searched);

    // A split booking whose parts are missing.
    EXPECT_TRUE(details[1].isSplitParent);
    // An empty vector, not std::nullopt, marks a split booking without parts, so the two cases
    // stay distinct.
    EXPECT_EQ(details[1].splits, std::vector<Transaction>{});

    // A part is no split booking itself.
    EXPECT_FALSE(details[2].isSplitParent);
    EXPECT_EQ(details[2].splits, std::nullopt);
    EXPECT_EQ(details[2].transaction.splitParentId, 6);
}

TEST_F(TransactionsTest, SharingLimitsDetailsAndSplitPartsAlike)
{
    struct Case {
        const char *name;
        AccountAccess access;
        Ids asked;
        Ids given;
        // The parts of the first record given, when it is a split booking.
        Ids parts;
    };
    // Traced from the hand-made rows: sharing only 'Geteilt' drops 106 and 108 (private account)
    // and 121 (a split booking in the private account), and leaves 104 with only its shared part
    // 105. Sharing only 'Privat' gives 121 and 106; 121's part 122 lies in the shared account and
    // is hidden, so its parts list is empty.
    const Case cases[] = {
        {"AllShared", AccountAccess::all(), {104, 106, 121}, {104, 106, 121}, {105, 106}},
        // The part in the private account stays hidden, like the private account's bookings.
        {"SharedAccountOnly", sharing({kSharedUuid}), {104, 106, 108, 121}, {104}, {105}},
        {"SharedSplitWithSharedPart", sharing({kSharedUuid}), {120}, {120}, {107}},
        // A private split booking stays hidden even when one of its parts is shared.
        {"PrivateParent", sharing({kSharedUuid}), {121, 122}, {122}, {}},
        {"PrivateAccountOnly", sharing({kPrivateUuid}), {121, 104, 105, 106}, {121, 106}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own database with that case's access.
        const auto details = open(handMade(), c.access)->transactionDetails(c.asked);
        EXPECT_EQ(idsOf(details), c.given);
        // Parts are checked only when the first record carries splits; in PrivateParent the first
        // record is the part 122, so its empty parts list is not compared.
        if (!details.empty() && details[0].splits) {
            EXPECT_EQ(idsOf(*details[0].splits), c.parts);
        }
    }
}

TEST_F(TransactionsTest, ARestrictedSearchListsOnlyTheSharedParts)
{
    const auto database = open(handMade(), sharing({kSharedUuid}));
    // The date-descending list without 106 and 108 from the private account; 122 stays even though
    // its split booking 121 is private.
    EXPECT_EQ(idsOf(all(*database, {.from = dayOf(2026, 3, 1)})), (Ids{103, 107, 105, 101, 102, 122}));
}

// ---- JSON ----------------------------------------------------------------------------------------

TEST(TransactionsJsonTest, FlagsAreTrueOrAbsentAndOptionalsAbsentWhenEmpty)
{
    // Empty strings still appear in the output, while unset optionals and false flags are left
    // out.
    const Transaction plain{.id = 7, .date = Day(0), .amount = -1.5, .currency = "EUR", .name = "", .category = "",
                            .accountId = 2, .account = ""};
    // Field names are written in snake_case, and Day(0) prints as an ISO day.
    EXPECT_EQ(recordJson(plain), nlohmann::json::parse(R"({"id":7,"date":"1970-01-01","amount":-1.5,
        "currency":"EUR","name":"","category":"","account_id":2,"account":""})"));

    // Every optional is set and every flag is true, so each one appears in the output.
    const Transaction full{.id = 8, .date = Day(1), .valueDate = Day(0), .amount = 2, .currency = "USD", .name = "N",
                           .purpose = "P", .category = "C", .uncategorized = true, .accountId = 3, .account = "A",
                           .pending = true, .checked = true, .comment = "K", .counterpartyAccount = "DE1",
                           .counterpartyBankCode = "BIC", .bookingText = "B", .splitParentId = 6};
    EXPECT_EQ(recordJson(full), nlohmann::json::parse(R"({"id":8,"date":"1970-01-02","value_date":"1970-01-01",
        "amount":2.0,"currency":"USD","name":"N","purpose":"P","category":"C","uncategorized":true,"account_id":3,
        "account":"A","pending":true,"checked":true,"comment":"K","counterparty_account":"DE1",
        "counterparty_bank_code":"BIC","booking_text":"B","split_parent_id":6})"));

    // Only the nested transaction appears; unset codes, an empty splits optional and a false
    // isSplitParent are all omitted.
    const TransactionDetails details{.transaction = plain};
    EXPECT_EQ(recordJson(details), nlohmann::json::parse(R"({"transaction":{"id":7,"date":"1970-01-01",
        "amount":-1.5,"currency":"EUR","name":"","category":"","account_id":2,"account":""}})"));

    // An empty parts vector prints as [], unlike an unset one, and an original amount keeps its
    // empty currency.
    const TransactionDetails split{.transaction = plain,
                                   .purposeCode = "OTHR",
                                   .originalAmount = Money(-3, ""),
                                   .splits = std::vector<Transaction>{},
                                   .isSplitParent = true};
    EXPECT_EQ(recordJson(split), nlohmann::json::parse(R"({"transaction":{"id":7,"date":"1970-01-01",
        "amount":-1.5,"currency":"EUR","name":"","category":"","account_id":2,"account":""},"purpose_code":"OTHR",
        "original_amount":{"amount":-3.0,"currency":""},"splits":[],"is_split_parent":true})"));

    // A page keeps total, offset and has_more even when they are zero or false, unlike the flags
    // of a record.
    const TransactionPage page{.total = 0, .offset = 40, .transactions = {}, .hasMore = false};
    EXPECT_EQ(recordJson(page),
              nlohmann::json::parse(R"({"total":0,"offset":40,"transactions":[],"has_more":false})"));
}

} // namespace
} // namespace quillbrook
