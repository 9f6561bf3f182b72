/*
 * Tests the transaction summary operation: grouping by dimensions, ordering, cutting to a limit,
 * per-currency totals, restricted catalogs, and the JSON record form. A shared fixture writes
 * three databases once per suite: the sample with its hand-made bookings, the sample with
 * generated bookings too, and a small database built from handMadeStatements. Table-driven cases
 * go through check, which calls summarize and compares every Summary field against Expected rows
 * converted by rowsOf. An independent oracle rebuilds the sums from raw rows read on a plain
 * connection, with calendarLabel deriving dates without SQLite, to cross-check each grouping.
 */
#include "banking/Summaries.h"

#include "CatalogDatabase.h"
#include "banking/Catalog.h"
#include "banking/ResolutionError.h"
#include "banking/TransactionFilter.h"
#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"
#include "fixtures/Encoding.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/Records.h"
#include "support/SharedDatabaseTest.h"
#include "tools/RecordJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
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
[[maybe_unused]] static void PrintTo(const SummaryRow &row, std::ostream *os) { *os << recordJson(row).dump(); }

namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using Dimension = SummaryDimension;
using Labels = std::vector<std::string>;

using support::dayOf;

// A row as the operation should hand it out: the labels pair up with the dimensions asked for.
struct Expected {
    // Labels in the same order as the case's groupBy; rowsOf pairs them with dimensions by
    // position.
    Labels labels;
    // Empty when the booking has no currency, matching what oracle writes for a NULL currency and
    // what marchTotals expects.
    std::string currency;
    // Sum of the positive amounts.
    double income;
    // Sum of the spending amounts, so zero or negative, e.g. -513 for the March EUR bookings.
    double expense;
    // Number of bookings folded into the row.
    std::int64_t count;
};

// Builds rows in the order given, so every expected list must already be in the order summarize
// returns. Each label takes the raw name of the dimension at the same index; groupBy.at throws
// std::out_of_range if a row has more labels than dimensions. Totals pass an empty groupBy
// together with empty labels.
std::vector<SummaryRow> rowsOf(const std::vector<Dimension> &groupBy, const std::vector<Expected> &expected)
{
    std::vector<SummaryRow> rows;
    for (const auto &e : expected) {
        // Keys start empty and are filled in dimension order below.
        SummaryRow row{{}, e.currency, e.income, e.expense, e.count};
        for (std::size_t index = 0; index < e.labels.size(); ++index)
            row.keys.emplace_back(std::string(rawValue(groupBy.at(index))), e.labels[index]);
        rows.push_back(row);
    }
    return rows;
}

// ---- a small hand-made database ---------------------------------------------------------------
//
// Accounts 1 and 2 are both named "Gemeinsam"; account 3 "Reise" holds one booking per calendar
// edge case. The category "\Strom" in group "Wohnen" has the path "Wohnen\\Strom" (an empty piece).

constexpr std::int64_t kMarch = fx::noon(fx::day(2026, 3, 10));
// Both at noon on the tenth, well inside the month filters that the hand-made cases use.
constexpr std::int64_t kApril = fx::noon(fx::day(2026, 4, 10));

// Builds one INSERT with a fixed rowid. booked 1, checkmark 0 and splitted 0 keep every row inside
// the rule Bookings reads with (splitted 0 or 2, checkmark 0 or 1). A null currency or name
// becomes SQL NULL rather than an empty string, which is how bookings 102 and 105 get their
// missing values.
std::string transaction(std::int64_t id, std::int64_t account, std::int64_t category, std::int64_t timestamp,
                        double amount, const char *currency, const char *name)
{
    return "INSERT INTO transactions(rowid, local_account_key, category_key, timestamp, amount, currency, name, "
           "booked, checkmark, splitted) VALUES (" +
           std::to_string(id) + ", " + std::to_string(account) + ", " + std::to_string(category) + ", " +
           std::to_string(timestamp) + ", " + fx::numberText(amount) + ", " +
           (currency ? fx::sqlText(currency) : "NULL") + ", " + (name ? fx::sqlText(name) : "NULL") + ", 1, 0, 0)";
}

std::vector<std::string> handMadeStatements()
{
    // The account, group and category tables come from the catalog tests' schema.
    std::vector<std::string> statements = catalogtest::catalogSchema();
    // This relies on the transactions table being the last statement of catalogSchema; the wider
    // CREATE TABLE below must run before any transaction INSERT.
    statements.pop_back(); // its transactions table is too small for summaries
    // Order matters: the new transactions table, then account and category rows, then the bookings
    // that refer to them by rowid.
    const std::vector<std::string> rows = {
        "CREATE TABLE transactions(local_account_key INTEGER, category_key INTEGER, timestamp INTEGER, amount REAL, "
        "currency TEXT, name TEXT, unformatted_name TEXT, booked INTEGER, checkmark INTEGER, splitted INTEGER, "
        "split_key INTEGER)",
        "INSERT INTO account_groups(rowid, name, group_key, sort) VALUES (1, 'Konten', 0, 1)",
        "INSERT INTO accounts(rowid, name, type, currency, group_key, sort) VALUES (1, 'Gemeinsam', 1, 'EUR', 1, 1)",
        "INSERT INTO accounts(rowid, name, type, currency, group_key, sort) VALUES (2, 'Gemeinsam', 1, 'EUR', 1, 2)",
        "INSERT INTO accounts(rowid, name, type, currency, group_key, sort) VALUES (3, 'Reise', 1, 'USD', 1, 3)",
        "INSERT INTO category_groups(rowid, name, group_key, sort) VALUES (1, 'Wohnen', 0, 1)",
        "INSERT INTO categories(rowid, name, type, group_key, sort) VALUES (1, 'Unkategorisiert', 0, 0, 0)",
        "INSERT INTO categories(rowid, name, type, group_key, sort) VALUES (2, '\\Strom', 1, 1, 1)",
        "INSERT INTO categories(rowid, name, type, group_key, sort) VALUES (3, 'Miete', 1, 1, 2)",
        // March 2026: both "Gemeinsam" accounts, a category the catalog lacks, a booking without
        // counterparty (NULL) and one with an empty one, one without currency.
        transaction(101, 1, 2, kMarch, -10, "EUR", "Stadtwerke"),
        transaction(102, 2, 3, kMarch, -500, "EUR", nullptr),
        transaction(103, 2, 2, kMarch, 4, "EUR", ""),
        transaction(104, 1, 77, kMarch, -3, "EUR", "Kiosk"),
        transaction(105, 2, 1, kMarch, 7, nullptr, "Ohne Währung"),
        // April 2026: one counterparty spelt decomposed and composed, one whose net ties with it, and
        // one whose bookings cancel.
        transaction(111, 1, 3, kApril, -1, "EUR", "Mu\u0308ller"),
        transaction(112, 1, 3, kApril, -2, "EUR", "Müller"),
        transaction(113, 1, 3, kApril, 2, "EUR", "Schulze"),
        transaction(114, 1, 3, kApril, -2, "EUR", "Schulze"),
        transaction(115, 1, 3, kApril, 3, "EUR", "Adler"),
        // Calendar edges, all on "Reise", all in UTC.
        transaction(201, 3, 1, fx::noon(fx::day(2020, 12, 31)), -1, "USD", "Reise"),
        transaction(202, 3, 1, fx::timestamp(fx::day(2021, 1, 3), 23, 59) + 59, -1, "USD", "Reise"),
        transaction(203, 3, 1, fx::timestamp(fx::day(2021, 1, 4), 0), -1, "USD", "Reise"),
        transaction(204, 3, 1, fx::timestamp(fx::day(2024, 12, 30), 0), -1, "USD", "Reise"),
        transaction(205, 3, 1, fx::noon(fx::day(2025, 1, 1)), -1, "USD", "Reise"),
        transaction(206, 3, 1, fx::noon(fx::day(2026, 12, 31)), -1, "USD", "Reise"),
        transaction(207, 3, 1, fx::noon(fx::day(2027, 1, 1)), -1, "USD", "Reise"),
        transaction(208, 3, 1, fx::timestamp(fx::day(2027, 1, 4), 0), -1, "USD", "Reise"),
    };
    // Appended after the schema, so every table exists before its rows.
    statements.insert(statements.end(), rows.begin(), rows.end());
    return statements;
}

// ---- independent sums over the sample database -------------------------------------------------

std::string twoDigits(unsigned value)
{
    // Zero-pads to two digits: 3 becomes "03", 14 stays "14".
    char text[8];
    std::snprintf(text, sizeof text, "%02u", value);
    return text;
}

// Calendar labels from the day number alone, without SQLite.
std::string calendarLabel(Dimension dimension, std::int64_t days)
{
    // days counts from 1970-01-01, the day number that oracle takes from Day::fromTimestamp.
    const fx::CivilDate date = fx::civilDate(days);
    const std::string year = std::to_string(date.year);
    switch (dimension) {
    case Dimension::month:
        return year + "-" + twoDigits(date.month);
    case Dimension::quarter:
        // Quarter from month: (3+2)/3 = 1, (4+2)/3 = 2, (12+2)/3 = 4.
        return year + "-Q" + std::to_string((date.month + 2) / 3);
    case Dimension::year:
        return year;
    case Dimension::day:
        return year + "-" + twoDigits(date.month) + "-" + twoDigits(date.day);
    case Dimension::week: {
        // The ISO week is that of its Thursday; weeks start on Monday (1970-01-01 was a Thursday).
        const std::int64_t mondayBased = ((days + 3) % 7 + 7) % 7;
        // Thursday of the same Monday-based week.
        const std::int64_t thursday = days - mondayBased + 3;
        // The ISO year is the calendar year of that Thursday, which can differ from the day's own
        // year.
        const int isoYear = fx::civilDate(thursday).year;
        // Example: 2024-12-30 is a Monday, so thursday is 2025-01-02, isoYear 2025 and week 1/7 +
        // 1 = 1, giving "2025-W01" as the cases expect.
        const std::int64_t week = (thursday - fx::day(isoYear, 1, 1)) / 7 + 1;
        return std::to_string(isoYear) + "-W" + twoDigits(static_cast<unsigned>(week));
    }
    // Counterparty and any other non-calendar dimension land here with an empty label; none of the
    // oracle's groupings uses one.
    default:
        return {};
    }
}

// Every visible transaction of a database, read on a plain connection, with its catalog.
struct Bookings {
    // Loaded on the same connection as the rows, so labels come from the database's own catalog.
    Catalog catalog;
    // Each row holds category key, account key, timestamp, amount and currency, read as row[0] to
    // row[4] in oracle.
    QueryResult rows;

    explicit Bookings(const fs::path &database)
    {
        // Opened separately from the database under test, with the fixture's default password.
        const auto connection = SQLiteConnection::open(database.string(), fx::kDefaultPassword);
        catalog = Catalog::load(*connection);
        // Only bookings with splitted 0 or 2 and checkmark 0 or 1 take part, so split parents and
        // hidden bookings add nothing to the oracle's sums.
        rows = connection->query("SELECT category_key, local_account_key, timestamp, amount, currency FROM transactions "
                                 "WHERE splitted IN (0,2) AND checkmark IN (0,1)");
    }
};

// Sums per (labels, currency), added up one transaction at a time.
std::map<std::pair<Labels, std::string>, Expected> oracle(const Bookings &bookings,
                                                          const std::vector<Dimension> &groupBy, std::optional<int> level)
{
    const Catalog &catalog = bookings.catalog;
    std::map<std::pair<Labels, std::string>, Expected> sums;
    // Each booking adds to exactly one key, so counts summed over all keys equal the row count.
    for (const auto &row : bookings.rows.rows) {
        Labels labels;
        for (const Dimension dimension : groupBy) {
            if (dimension == Dimension::category) {
                // A category missing from the catalog becomes "#" plus its key, e.g. "#77",
                // whatever the level.
                const Category *category = catalog.category(row[0].intValue());
                // categoryPathAtLevel decides how much of the path survives: the cases show level
                // 1 keeping the top group and nullopt keeping the full path.
                labels.push_back(category ? categoryPathAtLevel(category->path, level)
                                          : "#" + std::to_string(row[0].intValue()));
            } else if (dimension == Dimension::account) {
                const Account *account = catalog.account(row[1].intValue());
                // Accounts are labelled by name, so two accounts sharing a name fall into one key.
                labels.push_back(account ? account->name : "#" + std::to_string(row[1].intValue()));
            } else {
                // Calendar dimensions work from the booking's day number alone.
                labels.push_back(calendarLabel(dimension, Day::fromTimestamp(row[2].intValue()).number));
            }
        }
        // A NULL currency becomes "", the same key that summarize uses for it in the March cases.
        const std::string currency = row[4].ifText() ? *row[4].ifText() : "";
        // try_emplace inserts the zeroed row only the first time a key appears; later bookings add
        // into that same row.
        Expected &sum = sums.try_emplace({labels, currency}, Expected{labels, currency, 0, 0, 0}).first->second;
        const double amount = row[3].doubleValue();
        (amount > 0 ? sum.income : sum.expense) += amount;
        ++sum.count;
    }
    return sums;
}

// ---- the test fixture -------------------------------------------------------------------------

class SummariesTest : public support::SharedDatabaseTest<SummariesTest> {
protected:
    // Runs once for the whole suite; every test opens these paths instead of writing its own
    // database.
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-summaries");
        s_facts = writeSampleHome("facts", support::sampleOptions());
        s_generated = writeSampleHome("generated", fx::FixtureOptions{});
        // The small database is written directly from handMadeStatements.
        s_handMade = writeHandMadeDatabase("handmade.sqlite", handMadeStatements());
    }

    // The sample database with only its hand-made transactions (TransactionFacts.h).
    static inline fs::path s_facts;
    // The sample database with 2000 generated transactions besides them.
    static inline fs::path s_generated;
    // Three accounts, three categories and the bookings 101 to 208 of handMadeStatements.
    static inline fs::path s_handMade;
};

// One table-driven scenario handed to check.
struct Case {
    // Shown by SCOPED_TRACE when any comparison of the case fails.
    const char *name;
    TransactionFilter filter;
    std::vector<Dimension> groupBy;
    // nullopt keeps full category paths; 1 keeps only the top group; a level deeper than every
    // path changes nothing.
    std::optional<int> level;
    // Maximum number of rows kept; 0 keeps none.
    int limit;
    // Rows after ordering and the limit cut, in the exact order expected.
    std::vector<Expected> rows;
    // Number of groups before the cut, e.g. 8 when a limit of 2 keeps only two rows.
    std::int64_t totalRows;
    // Per-currency totals over every group, untouched by the limit and listed in currency order.
    std::vector<Expected> totals;
};

// Compares all four fields of Summary; SCOPED_TRACE tags each failure with the case name so one
// loop can run many cases.
void check(MoneyMoneyDatabase &database, const Case &c)
{
    SCOPED_TRACE(c.name);
    const Summary summary = database.summarize(c.filter, c.groupBy, c.level, c.limit);
    std::vector<std::string> groupBy;
    for (const Dimension dimension : c.groupBy)
        groupBy.emplace_back(rawValue(dimension));
    // The dimensions come back as their raw names, in the order asked for.
    EXPECT_EQ(summary.groupBy, groupBy);
    EXPECT_EQ(summary.rows, rowsOf(c.groupBy, c.rows));
    EXPECT_EQ(summary.totalRows, c.totalRows);
    // Totals carry no keys, so rowsOf gets an empty groupBy.
    EXPECT_EQ(summary.totals, rowsOf({}, c.totals));
}

// ---- cases over the sample's hand-made transactions ---------------------------------------------

// The Girokonto's visible bookings: 1 (+3250 Gehalt), 2 (-850 Miete), 3 (-89.90) and 24 (+89.90)
// Online-Shopping, the split parts 7 (-80 Lebensmittel) and 8 (-40 Drogerie) but not their parent 6,
// the pending 10 (-23.45 Lebensmittel), 16 (-45.60 Versicherungen), 20 (-57 ÖPNV), 21 (-300
// Umbuchung); never 9 (split), 19 (check mark 2) or 29 (splitted 3).
const TransactionFilter kGiro{.accounts = {"Girokonto"}};
// Worked sum: income 3250 + 89.90 = 3339.9; expense -850 - 89.9 - 80 - 40 - 23.45 - 45.6 - 57 -
// 300 = -1485.95; ten bookings in all.
const std::vector<Expected> kGiroTotals = {{{}, "EUR", 3339.9, -1485.95, 10}};

TEST_F(SummariesTest, GroupsMergesOrdersAndCutsTheSampleBookings)
{
    const auto database = open(s_facts);
    // With a non-time first dimension rows go by absolute net, largest first: at level 1 Haushalt
    // nets 89.9 - 233.35 = -143.45, so it follows Umbuchung (300) and precedes Mobilität (57).
    // With no dimension, rows follow |net| (EUR 1913.69, USD 1475, CHF 12.35) while totals follow
    // currency. With month first, rows go by ascending labels instead.
    const Case cases[] = {
        {"category, top level: the three Haushalt categories merge",
         kGiro,
         {Dimension::category},
         1,
         100,
         {{{"Einnahmen"}, "EUR", 3250, 0, 1},
          {{"Wohnen"}, "EUR", 0, -850, 1},
          {{"Umbuchung"}, "EUR", 0, -300, 1},
          {{"Haushalt"}, "EUR", 89.9, -233.35, 5},
          {{"Mobilität"}, "EUR", 0, -57, 1},
          {{"Versicherungen"}, "EUR", 0, -45.6, 1}},
         6,
         kGiroTotals},
        {"category, full paths: a group that cancels has net 0 and comes last",
         kGiro,
         {Dimension::category},
         std::nullopt,
         100,
         {{{"Einnahmen\\Gehalt"}, "EUR", 3250, 0, 1},
          {{"Wohnen\\Miete"}, "EUR", 0, -850, 1},
          {{"Umbuchung"}, "EUR", 0, -300, 1},
          {{"Haushalt\\Lebensmittel"}, "EUR", 0, -103.45, 2},
          {{"Mobilität\\ÖPNV"}, "EUR", 0, -57, 1},
          {{"Versicherungen"}, "EUR", 0, -45.6, 1},
          {{"Haushalt\\Drogerie"}, "EUR", 0, -40, 1},
          {{"Haushalt\\Online-Shopping"}, "EUR", 89.9, -89.9, 2}},
         8,
         kGiroTotals},
        {"a level deeper than every path keeps them whole; the cut leaves totals alone",
         kGiro,
         {Dimension::category},
         7,
         2,
         {{{"Einnahmen\\Gehalt"}, "EUR", 3250, 0, 1}, {{"Wohnen\\Miete"}, "EUR", 0, -850, 1}},
         8,
         kGiroTotals},
        {"limit 0 keeps no row but counts and totals every group",
         kGiro,
         {Dimension::category},
         0,
         0,
         {},
         8,
         kGiroTotals},
        {"no dimension: one row per currency by absolute net, totals by currency",
         {},
         {},
         std::nullopt,
         100,
         {{{}, "EUR", 4889.9, -2976.21, 22}, {{}, "USD", 1500, -25, 2}, {{}, "CHF", 12.35, 0, 1}},
         3,
         {{{}, "CHF", 12.35, 0, 1}, {{}, "EUR", 4889.9, -2976.21, 22}, {{}, "USD", 1500, -25, 2}}},
        {"month first: by month, then category, ascending",
         {.accounts = {"Kreditkarte"}},
         {Dimension::month, Dimension::category},
         std::nullopt,
         100,
         {{{"2026-06", "Freizeit\\Reisen"}, "EUR", 0, -92.99, 2},
          {{"2026-06", "Freizeit\\Restaurant & Café"}, "EUR", 0, -4.8, 1},
          {{"2026-06", "Unkategorisiert"}, "EUR", 0, -107.43, 1}},
         3,
         {{{}, "EUR", 0, -205.22, 4}}},
        {"category first: by absolute net",
         {.accounts = {"Kreditkarte"}},
         {Dimension::category, Dimension::month},
         std::nullopt,
         100,
         {{{"Unkategorisiert", "2026-06"}, "EUR", 0, -107.43, 1},
          {{"Freizeit\\Reisen", "2026-06"}, "EUR", 0, -92.99, 2},
          {{"Freizeit\\Restaurant & Café", "2026-06"}, "EUR", 0, -4.8, 1}},
         3,
         {{{}, "EUR", 0, -205.22, 4}}},
        {"one label in two currencies: two rows and two totals",
         {.accounts = {"PayPal"}},
         {Dimension::category},
         std::nullopt,
         100,
         {{{"Freizeit\\Abonnements"}, "USD", 0, -25, 1}, {{"Freizeit\\Abonnements"}, "EUR", 0, -15.99, 1}},
         2,
         {{{}, "EUR", 0, -15.99, 1}, {{}, "USD", 0, -25, 1}}},
        {"an account the catalog lacks is #999 (booking 18)",
         {.from = dayOf(2026, 4, 1), .to = dayOf(2026, 4, 1)},
         {Dimension::account, Dimension::category},
         1,
         100,
         {{{"#999", "Haushalt"}, "EUR", 0, -9.99, 1}},
         1,
         {{{}, "EUR", 0, -9.99, 1}}},
        {"a category the catalog lacks is #999 at any level (booking 17)",
         {.accounts = {"Bargeld"}},
         {Dimension::category},
         1,
         100,
         {{{"#999"}, "EUR", 0, -12, 1}},
         1,
         {{{}, "EUR", 0, -12, 1}}},
        {"every calendar label of 2026-03-31 (booking 13)",
         {.accounts = {"Sparkonto CHF"}},
         {Dimension::day, Dimension::week, Dimension::month, Dimension::quarter, Dimension::year},
         std::nullopt,
         100,
         {{{"2026-03-31", "2026-W14", "2026-03", "2026-Q1", "2026"}, "CHF", 12.35, 0, 1}},
         1,
         {{{}, "CHF", 12.35, 0, 1}}},
        {"2024-12-30 is in 2025-W01 (booking 23)",
         {.accounts = {"Altes Girokonto"}},
         {Dimension::week, Dimension::year},
         std::nullopt,
         100,
         {{{"2025-W01", "2024"}, "EUR", 0, -1234.56, 1}},
         1,
         {{{}, "EUR", 0, -1234.56, 1}}},
        {"nothing matches",
         {.text = "Xylophonquartett"},
         {Dimension::category},
         std::nullopt,
         100,
         {},
         0,
         {}},
    };
    // Cases share the one opened database; each runs under its own trace.
    for (const auto &c : cases)
        check(*database, c);
}

// ---- cases over the small hand-made database -----------------------------------------------------

TEST_F(SummariesTest, LabelsOfAccountsCounterpartiesAndOddCategoryPaths)
{
    // Week labels below: 2021-01-03 23:59:59 is a Sunday and stays in 2020-W53, while 2027-01-01
    // is a Friday whose Thursday lies in 2026, so it is 2026-W53. In April, Müller's two spellings
    // net -3 and Adler +3 tie on |net| 3, Adler listed first; Schulze cancels to 0 and comes last.
    // The kept label is booking 111's decomposed spelling.
    const auto database = open(s_handMade);
    // The March range leaves out the April bookings and every booking on "Reise".
    const TransactionFilter march{.from = dayOf(2026, 3, 1), .to = dayOf(2026, 3, 31)};
    // Worked totals: only booking 105 lacks a currency (+7); EUR has 103's +4 and -10 - 500 - 3 =
    // -513 over four bookings. "" sorts before "EUR".
    const std::vector<Expected> marchTotals = {{{}, "", 7, 0, 1}, {{}, "EUR", 4, -513, 4}};
    // Counterparty merges 102 and 103 into net -496, ahead of Stadtwerke -10, Ohne Währung +7 and
    // Kiosk -3. "\Strom" keeps its leading backslash, so its full path holds two backslashes, and
    // level 2 stops at the empty piece, leaving "Wohnen\". At level 1 Wohnen nets 4 - 510 = -506.
    const Case cases[] = {
        {"two accounts of one name share a row",
         march,
         {Dimension::account},
         std::nullopt,
         100,
         {{{"Gemeinsam"}, "EUR", 4, -513, 4}, {{"Gemeinsam"}, "", 7, 0, 1}},
         2,
         marchTotals},
        {"no counterparty and an empty one are both the empty label",
         march,
         {Dimension::counterparty},
         std::nullopt,
         100,
         {{{""}, "EUR", 4, -500, 2},
          {{"Stadtwerke"}, "EUR", 0, -10, 1},
          {{"Ohne Währung"}, "", 7, 0, 1},
          {{"Kiosk"}, "EUR", 0, -3, 1}},
         4,
         marchTotals},
        {"full paths keep the double backslash; #77 is a category the catalog lacks",
         march,
         {Dimension::category},
         std::nullopt,
         100,
         {{{"Wohnen\\Miete"}, "EUR", 0, -500, 1},
          {{"Unkategorisiert"}, "", 7, 0, 1},
          {{"Wohnen\\\\Strom"}, "EUR", 4, -10, 2},
          {{"#77"}, "EUR", 0, -3, 1}},
         4,
         marchTotals},
        {"level 1",
         march,
         {Dimension::category},
         1,
         100,
         {{{"Wohnen"}, "EUR", 4, -510, 3}, {{"Unkategorisiert"}, "", 7, 0, 1}, {{"#77"}, "EUR", 0, -3, 1}},
         3,
         marchTotals},
        {"level 2 ends at the empty piece",
         march,
         {Dimension::category},
         2,
         100,
         {{{"Wohnen\\Miete"}, "EUR", 0, -500, 1},
          {{"Unkategorisiert"}, "", 7, 0, 1},
          {{"Wohnen\\"}, "EUR", 4, -10, 2},
          {{"#77"}, "EUR", 0, -3, 1}},
         4,
         marchTotals},
        {"a name spelt composed and decomposed is one counterparty; ties keep their first order",
         {.from = dayOf(2026, 4, 1), .to = dayOf(2026, 4, 30)},
         {Dimension::counterparty},
         std::nullopt,
         100,
         {{{"Adler"}, "EUR", 3, 0, 1}, {{"Mu\u0308ller"}, "EUR", 0, -3, 2}, {{"Schulze"}, "EUR", 2, -2, 2}},
         3,
         {{{}, "EUR", 5, -5, 5}}},
        {"ISO weeks across year ends, in UTC",
         {.accounts = {"Reise"}},
         {Dimension::week, Dimension::day},
         std::nullopt,
         100,
         {{{"2020-W53", "2020-12-31"}, "USD", 0, -1, 1},
          {{"2020-W53", "2021-01-03"}, "USD", 0, -1, 1},
          {{"2021-W01", "2021-01-04"}, "USD", 0, -1, 1},
          {{"2025-W01", "2024-12-30"}, "USD", 0, -1, 1},
          {{"2025-W01", "2025-01-01"}, "USD", 0, -1, 1},
          {{"2026-W53", "2026-12-31"}, "USD", 0, -1, 1},
          {{"2026-W53", "2027-01-01"}, "USD", 0, -1, 1},
          {{"2027-W01", "2027-01-04"}, "USD", 0, -1, 1}},
         8,
         {{{}, "USD", 0, -8, 8}}},
        {"weeks merge their days; months and quarters follow the calendar year",
         {.accounts = {"Reise"}},
         {Dimension::week},
         std::nullopt,
         100,
         {{{"2020-W53"}, "USD", 0, -2, 2},
          {{"2021-W01"}, "USD", 0, -1, 1},
          {{"2025-W01"}, "USD", 0, -2, 2},
          {{"2026-W53"}, "USD", 0, -2, 2},
          {{"2027-W01"}, "USD", 0, -1, 1}},
         5,
         {{{}, "USD", 0, -8, 8}}},
        {"quarters",
         {.accounts = {"Reise"}},
         {Dimension::quarter},
         std::nullopt,
         100,
         {{{"2020-Q4"}, "USD", 0, -1, 1},
          {{"2021-Q1"}, "USD", 0, -2, 2},
          {{"2024-Q4"}, "USD", 0, -1, 1},
          {{"2025-Q1"}, "USD", 0, -1, 1},
          {{"2026-Q4"}, "USD", 0, -1, 1},
          {{"2027-Q1"}, "USD", 0, -2, 2}},
         6,
         {{{}, "USD", 0, -8, 8}}},
    };
    // Same loop as the first test, over the small database.
    for (const auto &c : cases)
        check(*database, c);
}

// ---- every dimension against sums of single transactions -----------------------------------------

TEST_F(SummariesTest, SumsMatchTheTransactionsOneByOne)
{
    // The same generated database is opened twice: through the operation under test and, via
    // Bookings, on a plain connection for the oracle.
    const auto database = open(s_generated);
    const Bookings bookings(s_generated);
    struct Grouping {
        std::vector<Dimension> groupBy;
        std::optional<int> level;
    };
    // Covers category at two levels, every calendar dimension and account, alone and paired with
    // others in either order.
    const Grouping groupings[] = {
        {{Dimension::category}, std::nullopt},
        {{Dimension::category}, 1},
        {{Dimension::month}, std::nullopt},
        {{Dimension::quarter, Dimension::account}, std::nullopt},
        {{Dimension::year}, std::nullopt},
        {{Dimension::week}, std::nullopt},
        {{Dimension::day}, std::nullopt},
        {{Dimension::account, Dimension::month}, std::nullopt},
        {{Dimension::month, Dimension::category}, 1},
    };
    for (const auto &grouping : groupings) {
        std::string name;
        for (const Dimension dimension : grouping.groupBy)
            name += std::string(rawValue(dimension)) + " ";
        // A nullopt level shows as "level 0" in the trace.
        SCOPED_TRACE(name + "level " + std::to_string(grouping.level.value_or(0)));

        const auto expected = oracle(bookings, grouping.groupBy, grouping.level);
        // No filter and a limit of 100000 so no group is cut and rows can match the oracle one to
        // one.
        const Summary summary = database->summarize({}, grouping.groupBy, grouping.level, 100000);
        // Equal group counts, together with every row being found below, mean the keys match
        // exactly.
        ASSERT_EQ(summary.totalRows, static_cast<std::int64_t>(expected.size()));
        ASSERT_EQ(summary.rows.size(), expected.size());

        // Per-currency sums of the returned rows, rebuilt to check summary.totals; std::map keeps
        // the currencies sorted.
        std::map<std::string, std::tuple<double, double, std::int64_t>> totals;
        for (std::size_t index = 0; index < summary.rows.size(); ++index) {
            const SummaryRow &row = summary.rows[index];
            Labels labels;
            for (const auto &[dimension, label] : row.keys)
                labels.push_back(label);
            // Looked up by labels plus currency, the same key oracle builds.
            const auto found = expected.find({labels, row.currency});
            ASSERT_NE(found, expected.end()) << recordJson(row).dump();
            // A tolerance, since adding doubles in another order can change the last bits.
            EXPECT_NEAR(row.income, found->second.income, 1e-6);
            EXPECT_NEAR(row.expense, found->second.expense, 1e-6);
            EXPECT_EQ(row.count, found->second.count);
            auto &[income, expense, count] = totals[row.currency];
            income += row.income;
            expense += row.expense;
            count += row.count;
            if (index == 0)
                continue;
            const SummaryRow &previous = summary.rows[index - 1];
            // The ordering rule depends only on the first dimension: time first means ascending by
            // labels then currency; otherwise absolute net never grows from one row to the next.
            if (isTimeDimension(grouping.groupBy.front())) {
                Labels before;
                for (const auto &[dimension, label] : previous.keys)
                    before.push_back(label);
                EXPECT_LE(std::tie(before, previous.currency), std::tie(labels, row.currency));
            } else {
                EXPECT_GE(std::fabs(previous.net()), std::fabs(row.net()));
            }
        }
        // Totals are compared in map order, so summary.totals must come sorted by currency.
        ASSERT_EQ(summary.totals.size(), totals.size());
        std::size_t index = 0;
        for (const auto &[currency, sums] : totals) {
            const SummaryRow &total = summary.totals[index++];
            EXPECT_EQ(total.currency, currency);
            // A total belongs to a currency alone and has no keys.
            EXPECT_TRUE(total.keys.empty());
            EXPECT_NEAR(total.income, std::get<0>(sums), 1e-6);
            EXPECT_NEAR(total.expense, std::get<1>(sums), 1e-6);
            EXPECT_EQ(total.count, std::get<2>(sums));
        }
    }
}

// ---- sharing ------------------------------------------------------------------------------------

TEST_F(SummariesTest, ARestrictedCatalogSumsOnlyTheSharedAccounts)
{
    // "Karten" holds the Kreditkarte and the Prepaid-Karte (which has no bookings).
    const auto database = open(s_facts, AccountAccess{false, {fx::kAccountGroups[fx::accountGroup::karten - 1].uuid}});
    // The share holds only the "Karten" group, and only its Kreditkarte has bookings, so one row
    // remains; its -205.22 over four bookings matches the Kreditkarte cases above.
    const Summary byAccount = database->summarize({}, {Dimension::account}, std::nullopt, 100);
    EXPECT_EQ(byAccount.rows, rowsOf({Dimension::account}, {{{"Kreditkarte"}, "EUR", 0, -205.22, 4}}));
    EXPECT_EQ(byAccount.totals, rowsOf({}, {{{}, "EUR", 0, -205.22, 4}}));

    // Naming an account outside the share fails with ResolutionError instead of summing nothing.
    EXPECT_THROW(database->summarize({.accounts = {"Girokonto"}}, {Dimension::account}, std::nullopt, 100),
                 ResolutionError);
}

// ---- records ------------------------------------------------------------------------------------

TEST(SummaryRecordsTest, JsonWritesOneKeyPerDimensionAndRoundedAmounts)
{
    // Fields in order: groupBy, rows, totalRows, totals.
    const Summary summary{
        {"month", "category"},
        {SummaryRow{{{"month", "2026-06"}, {"category", "Haushalt"}}, "EUR", 0.1 + 0.2, -0.3, 3}},
        7,
        {SummaryRow{{}, "EUR", 1, -2, 9}},
    };
    // 0.1 + 0.2 is not exactly 0.3 as a double, yet the JSON expects 0.3 and a net of 0, so
    // amounts are written rounded; net is income plus expense, each key becomes its own field, and
    // total_rows is written as given rather than counted from rows.
    EXPECT_EQ(recordJson(summary), nlohmann::json::parse(R"({
        "group_by": ["month", "category"],
        "rows": [{"month": "2026-06", "category": "Haushalt", "currency": "EUR",
                  "income": 0.3, "expense": -0.3, "net": 0, "count": 3}],
        "total_rows": 7,
        "totals": [{"currency": "EUR", "income": 1, "expense": -2, "net": -1, "count": 9}]
    })"));
}

// Every dimension must round-trip through its raw value.
TEST(SummaryRecordsTest, DimensionsReadOnlyTheirExactRawValues)
{
    for (const Dimension dimension : allSummaryDimensions)
        EXPECT_EQ(summaryDimension(rawValue(dimension)), dimension);
    // Matching is exact: other casing, a plural and the empty string all yield nullopt.
    EXPECT_EQ(summaryDimension("Month"), std::nullopt);
    EXPECT_EQ(summaryDimension("weeks"), std::nullopt);
    EXPECT_EQ(summaryDimension(""), std::nullopt);
}

} // namespace

} // namespace quillbrook
