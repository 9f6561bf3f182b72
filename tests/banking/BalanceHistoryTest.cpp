/*
 * Tests the balance history, which yields per account and currency a series of balances on the
 * last day of each period, by walking back from the stored current balance over later bookings or,
 * for portfolios, by reading chart values. The suite writes three databases once and shares them:
 * a hand-made March 2024 one with crafted bookings, the generated sample, and one whose balance
 * queries fail. Cases check the values, the sample days, which accounts a shared access yields,
 * the 60000 point limit and its check order, and the JSON record and interval names.
 */
#include "banking/BalanceHistory.h"

#include "CatalogDatabase.h"
#include "banking/Catalog.h"
#include "banking/ResolutionError.h"
#include "database/AccountAccess.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"
#include "database/SQLiteError.h"
#include "fixtures/Encoding.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/Records.h"
#include "support/SharedDatabaseTest.h"
#include "support/ThrownBy.h"
#include "tools/RecordJson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quillbrook {

using tools::recordJson;

// Failure messages show records as their JSON.
[[maybe_unused]] static void PrintTo(const BalanceSeries &series, std::ostream *os)
{
    *os << recordJson(series).dump();
}

namespace {

namespace fs = std::filesystem;
namespace fx = fixtures;
using Interval = BalanceInterval;
using Points = std::vector<BalancePoint>;

using support::dayOf;
using support::thrownBy;

// Short form for days of March 2024, the month every hand-made booking and chart row falls in.
Day march(unsigned day) { return dayOf(2024, 3, day); }

// Reduces a series to its sample days so cases can compare dates without balances.
std::vector<Day> datesOf(const BalanceSeries &series)
{
    std::vector<Day> dates;
    for (const auto &point : series.points)
        dates.push_back(point.date);
    return dates;
}

// ---- a small hand-made database (March 2024) -----------------------------------------------------

std::string balances(const std::vector<std::pair<double, const char *>> &entries)
{
    // Amount text and currency alternate as netstrings, pair after pair in the given order; that
    // stored order is the order in which an account's series come back.
    std::vector<std::string> items;
    for (const auto &[amount, currency] : entries) {
        items.push_back(fx::amountText(amount));
        items.push_back(currency);
    }
    return fx::sqlBlob(fx::netstrings(items));
}

// The rowid doubles as the sort key, so the hand-made accounts keep their id order in the catalog;
// all sit in group 1 with EUR as account currency, while the balances blob decides which series an
// account yields.
std::string account(std::int64_t id, const char *name, int type, const std::string &balanceBlob)
{
    return "INSERT INTO accounts(rowid, name, type, currency, group_key, sort, balances) VALUES (" +
           std::to_string(id) + ", " + fx::sqlText(name) + ", " + std::to_string(type) + ", 'EUR', 1, " +
           std::to_string(id) + ", " + balanceBlob + ")";
}

// One transactions row whose defaults describe a booking that counts: booked, in EUR, check mark
// 0, not split; cases override the trailing fields to build the bookings that must be left out.
struct Booking {
    std::int64_t id;
    std::int64_t account;
    unsigned day; // of March 2024, booked at noon
    double amount;
    const char *currency = "EUR";
    int booked = 1;
    int checkmark = 0;
    int splitted = 0;
};

// Every booking falls at noon of its day and in category 1, so it lies well inside its day.
std::string insert(const Booking &b)
{
    return "INSERT INTO transactions(rowid, local_account_key, category_key, timestamp, amount, currency, booked, "
           "checkmark, splitted) VALUES (" +
           std::to_string(b.id) + ", " + std::to_string(b.account) + ", 1, " +
           std::to_string(fx::noon(fx::day(2024, 3, b.day))) + ", " + fx::numberText(b.amount) + ", '" + b.currency +
           "', " + std::to_string(b.booked) + ", " + std::to_string(b.checkmark) + ", " + std::to_string(b.splitted) +
           ")";
}

// A portfolio_chart row; securities_key 0 marks the value of the whole portfolio, other keys and
// other currencies build rows the history must ignore.
std::string chart(std::int64_t account, std::int64_t security, const char *currency, std::int64_t day, double value)
{
    return "INSERT INTO portfolio_chart(account_key, securities_key, currency, timestamp, balance) VALUES (" +
           std::to_string(account) + ", " + std::to_string(security) + ", '" + currency + "', " +
           std::to_string(fx::noon(day)) + ", " + fx::numberText(value) + ")";
}

// Account 6 stores NULL balances and yields no series; accounts 4 and 5 have type 7, the portfolio
// type, and their series never show their stored 1200 and 300.
std::vector<std::string> handMadeStatements()
{
    std::vector<std::string> statements = catalogtest::catalogSchema();
    statements.pop_back(); // its transactions table lacks what the history reads
    const std::vector<std::string> rows = {
        "CREATE TABLE transactions(local_account_key INTEGER, category_key INTEGER, timestamp INTEGER, amount REAL, "
        "currency TEXT, booked INTEGER, checkmark INTEGER, splitted INTEGER, split_key INTEGER)",
        "CREATE TABLE portfolio_chart(account_key INTEGER, securities_key INTEGER, currency TEXT, timestamp INTEGER, "
        "balance REAL)",
        "INSERT INTO account_groups(rowid, name, group_key, sort) VALUES (1, 'Konten', 0, 1)",
        account(1, "Giro", 1, balances({{100, "EUR"}})),
        account(2, "Zwei Währungen", 5, balances({{10, "USD"}, {50, "EUR"}})),
        account(3, "Später", 1, balances({{100, "EUR"}})),
        account(4, "Depot", 7, balances({{1200, "EUR"}})),
        account(5, "Leeres Depot", 7, balances({{300, "EUR"}})),
        account(6, "Ohne Saldo", 1, "NULL"),
        "INSERT INTO categories(rowid, name, type, group_key, sort) VALUES (1, 'Unkategorisiert', 0, 0, 0)",
        // Giro: +20 on the 10th and -5 on the 12th; what must never count: a pending booking, a
        // split parent, an odd check mark, another currency. +1000 on the 5th lies before the
        // samples of the daily cases.
        insert({301, 1, 5, 1000}),
        insert({302, 1, 10, 20}),
        insert({303, 1, 12, -5}),
        insert({304, 1, 11, -1000, "EUR", 0}),
        insert({305, 1, 12, -50, "EUR", 1, 0, 1}),
        insert({306, 1, 11, -70, "EUR", 1, 2}),
        insert({307, 1, 11, 999, "USD"}),
        insert({311, 2, 12, -10, "EUR"}),
        insert({312, 2, 11, 4, "USD"}),
        insert({321, 3, 20, -30}),
        // A portfolio's bookings never count; its chart does, only the whole portfolio in its currency.
        insert({331, 4, 15, -500}),
        chart(4, 0, "EUR", fx::day(2024, 3, 5), 1000),
        chart(4, 0, "EUR", fx::day(2024, 3, 20), 1100),
        chart(4, 5, "EUR", fx::day(2024, 3, 8), 9999),
        chart(4, 0, "USD", fx::day(2024, 3, 8), 7777),
        chart(4, 0, "EUR", fx::day(2024, 4, 2), 5555),
    };
    statements.insert(statements.end(), rows.begin(), rows.end());
    return statements;
}

// ---- the test fixture -------------------------------------------------------------------------

class BalanceHistoryTest : public support::SharedDatabaseTest<BalanceHistoryTest> {
protected:
    // Runs once for the suite, so every test opens the same three files.
    static void SetUpTestSuite()
    {
        makeFolder("quillbrook-balances");
        s_sample = writeSampleHome("home", fx::FixtureOptions{});
        s_handMade = writeHandMadeDatabase("handmade.sqlite", handMadeStatements());
        // The catalog's tables with a transactions table that has no booking columns: every
        // balance statement fails on it.
        std::vector<std::string> broken = catalogtest::catalogSchema();
        // Only Giro is inserted; the catalog tables are complete, so opening and resolving
        // accounts succeed and only the balance statements fail.
        broken.push_back("INSERT INTO account_groups(rowid, name, group_key, sort) VALUES (1, 'Konten', 0, 1)");
        broken.push_back(account(1, "Giro", 1, balances({{100, "EUR"}})));
        s_broken = writeHandMadeDatabase("broken.sqlite", broken);
    }

    // The sample database with 2000 generated transactions.
    static inline fs::path s_sample;
    // The March 2024 database built from handMadeStatements.
    static inline fs::path s_handMade;
    // Database whose catalog loads but whose every balance query fails.
    static inline fs::path s_broken;
};

// ---- walking back and portfolio values -------------------------------------------------------

TEST_F(BalanceHistoryTest, WalksBackFromTheCurrentBalanceAndReadsPortfolioValues)
{
    const auto database = open(s_handMade);
    // The weekly samples of the last case: Sundays 3, 10, 17, 24 and 31 March.
    const Points giroWeekly = {{march(3), -915}, {march(10), 105}, {march(17), 100}, {march(24), 100}, {march(31), 100}};
    // The first whole-portfolio EUR value is on the 5th, so Sunday the 3rd has no point; 1100 from
    // the 20th takes over on the 24th; the security row, the USD row and the April row never show.
    const Points depotWeekly = {{march(10), 1000}, {march(17), 1000}, {march(24), 1100}, {march(31), 1100}};
    // An empty accounts list asks for every account.
    struct Case {
        const char *name;
        std::vector<std::string> accounts;
        Day from;
        Day to;
        Interval interval;
        std::vector<BalanceSeries> series;
    };
    // First case traced: day 9 subtracts +20 and -5, 100-15=85; day 11 subtracts only -5, giving
    // 105. Counting the pending -1000, the split -50, the check mark 2 booking of -70 or the USD
    // 999 would shift these values. 'Später' shows that bookings after the end day still come off:
    // 100+30=130 on each sample. A period starting after the end day returns no series at all, not
    // empty series.
    const Case cases[] = {
        {"100.00 now, +20 on day 10, -5 on day 12: 85 on day 9, 105 on day 11, 100 on day 13",
         {"Giro"},
         march(9),
         march(13),
         Interval::day,
         {{1, "Giro", "EUR", {{march(9), 85}, {march(10), 105}, {march(11), 105}, {march(12), 100}, {march(13), 100}}}}},
        {"two currencies in their stored order, each walked with its own bookings",
         {"Zwei Währungen"},
         march(10),
         march(13),
         Interval::day,
         {{2, "Zwei Währungen", "USD", {{march(10), 6}, {march(11), 10}, {march(12), 10}, {march(13), 10}}},
          {2, "Zwei Währungen", "EUR", {{march(10), 60}, {march(11), 60}, {march(12), 50}, {march(13), 50}}}}},
        {"bookings after the end day are taken out of every sample",
         {"Später"},
         march(9),
         march(13),
         Interval::day,
         {{3, "Später", "EUR", {{march(9), 130}, {march(10), 130}, {march(11), 130}, {march(12), 130}, {march(13), 130}}}}},
        {"portfolio: no point before its first value, then the last value so far",
         {"Depot"},
         dayOf(2024, 2, 26),
         march(31),
         Interval::week,
         {{4, "Depot", "EUR", depotWeekly}}},
        {"a portfolio without values keeps its series", {"Leeres Depot"}, march(1), march(31), Interval::month,
         {{5, "Leeres Depot", "EUR", {}}}},
        {"an account without balance has no series", {"Ohne Saldo"}, march(1), march(31), Interval::month, {}},
        {"from after to, in the same month: the one sample is the end day",
         {"Giro"},
         march(20),
         march(10),
         Interval::month,
         {{1, "Giro", "EUR", {{march(10), 105}}}}},
        {"a period that starts after the end day: no series at all", {"Giro"}, dayOf(2024, 4, 5), march(10),
         Interval::month, {}},
        {"every account, in catalog order",
         {},
         dayOf(2024, 2, 26),
         march(31),
         Interval::week,
         {{1, "Giro", "EUR", giroWeekly},
          {2, "Zwei Währungen", "USD", {{march(3), 6}, {march(10), 6}, {march(17), 10}, {march(24), 10}, {march(31), 10}}},
          {2, "Zwei Währungen", "EUR", {{march(3), 60}, {march(10), 60}, {march(17), 50}, {march(24), 50}, {march(31), 50}}},
          {3, "Später", "EUR", {{march(3), 130}, {march(10), 130}, {march(17), 130}, {march(24), 100}, {march(31), 100}}},
          {4, "Depot", "EUR", depotWeekly},
          {5, "Leeres Depot", "EUR", {}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Series compare as whole records including id, name and currency; a mismatch prints as
        // JSON through PrintTo.
        EXPECT_EQ(database->balanceHistory(c.accounts, c.from, c.to, c.interval), c.series);
    }
}

// ---- sample days ------------------------------------------------------------------------------

TEST_F(BalanceHistoryTest, SamplesTheLastDayOfEveryPeriodUpToTheEndDay)
{
    const auto database = open(s_sample);
    struct Case {
        Interval interval;
        Day from;
        Day to;
        std::vector<Day> samples;
    };
    // Each period contributes its last day, and the last sample is capped at the end day: 15
    // January to 10 March by month gives 31 January, 29 February in the leap year 2024, then 10
    // March. A start in mid period still yields that period's end, and from after to within one
    // month yields only the end day.
    const Case cases[] = {
        {Interval::month, dayOf(2024, 1, 15), dayOf(2024, 3, 10), {dayOf(2024, 1, 31), dayOf(2024, 2, 29), dayOf(2024, 3, 10)}},
        {Interval::quarter, dayOf(2024, 5, 20), dayOf(2024, 12, 31),
         {dayOf(2024, 6, 30), dayOf(2024, 9, 30), dayOf(2024, 12, 31)}},
        {Interval::quarter, dayOf(2024, 11, 15), dayOf(2025, 2, 10), {dayOf(2024, 12, 31), dayOf(2025, 2, 10)}},
        {Interval::year, dayOf(2022, 6, 1), dayOf(2024, 12, 31),
         {dayOf(2022, 12, 31), dayOf(2023, 12, 31), dayOf(2024, 12, 31)}},
        {Interval::year, dayOf(2024, 3, 1), dayOf(2024, 6, 30), {dayOf(2024, 6, 30)}},
        // 2024-03-06 is a Wednesday: its week ends on Sunday the 10th.
        {Interval::week, dayOf(2024, 3, 6), dayOf(2024, 3, 20), {dayOf(2024, 3, 10), dayOf(2024, 3, 17), dayOf(2024, 3, 20)}},
        {Interval::day, dayOf(2024, 2, 27), dayOf(2024, 3, 2),
         {dayOf(2024, 2, 27), dayOf(2024, 2, 28), dayOf(2024, 2, 29), dayOf(2024, 3, 1), dayOf(2024, 3, 2)}},
        {Interval::month, dayOf(2024, 3, 20), dayOf(2024, 3, 10), {dayOf(2024, 3, 10)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.interval)) + " from " + c.from.description() + " to " + c.to.description());
        // One sample account; only the dates are checked here, not balances.
        const auto series = database->balanceHistory({"Girokonto"}, c.from, c.to, c.interval);
        ASSERT_EQ(series.size(), 1u);
        EXPECT_EQ(datesOf(series[0]), c.samples);
    }
}

TEST_F(BalanceHistoryTest, TheLastSampleIsTodayWhenToLiesLater)
{
    const auto database = open(s_sample);
    // Today is read before and after the call; if the run crosses midnight the last sample may be
    // either day, so both are accepted.
    const Day before = Day::today();
    // to lies 400 days after today, so the last sample is capped at today instead of at to.
    const auto series =
        database->balanceHistory({"Girokonto"}, before.addingDays(-70), before.addingDays(400), Interval::month);
    const Day after = Day::today();
    ASSERT_EQ(series.size(), 1u);
    ASSERT_FALSE(series[0].points.empty());
    const Day last = series[0].points.back().date;
    EXPECT_TRUE(last == before || last == after) << last.description();
}

// ---- the sample database against sums taken directly ------------------------------------------

TEST_F(BalanceHistoryTest, MonthlyBalancesMatchTheBookingsAndTheChart)
{
    const auto database = open(s_sample);
    // A second, raw connection to the same file computes expected values independently of
    // balanceHistory.
    const auto connection = SQLiteConnection::open(s_sample.string(), fx::kDefaultPassword);
    const auto series = database->balanceHistory({"Girokonto", "Depot"}, dayOf(2024, 7, 1), dayOf(2026, 6, 30),
                                                 Interval::month);
    ASSERT_EQ(series.size(), 2u);

    const BalanceSeries &giro = series[0];
    EXPECT_EQ(giro.accountId, fx::account::giro);
    // Monthly samples from July 2024 through June 2026: 24.
    ASSERT_EQ(giro.points.size(), 24u);
    for (const auto &point : giro.points) {
        SCOPED_TRACE(point.date.description());
        // Expected balance: the stored 2345.67 minus every counted booking from the start of the
        // day after the sample on, filtered as the hand-made bookings demand: booked, split state
        // 0 or 2, check mark 0 or 1, in the account currency; SQLite's total() gives 0.0 when no
        // row matches.
        const double later = connection
                                 ->query("SELECT total(amount) FROM transactions WHERE local_account_key = 1 AND "
                                         "currency = 'EUR' AND booked = 1 AND splitted IN (0,2) AND checkmark IN (0,1) "
                                         "AND timestamp >= ?",
                                         {SQLValue::integer(point.date.addingDays(1).startTimestamp())})
                                 .rows.at(0)
                                 .at(0)
                                 .doubleValue();
        // A tolerance absorbs rounding of the summed doubles.
        EXPECT_NEAR(point.balance, 2345.67 - later, 1e-6);
    }
    // No counted booking follows 30 June 2026, so the last sample equals the stored balance
    // exactly.
    EXPECT_EQ(giro.points.back().balance, 2345.67);

    const BalanceSeries &depot = series[1];
    EXPECT_EQ(depot.accountId, fx::account::depot);
    // The chart starts on 2025-01-02: the samples of July to December 2024 have no point.
    ASSERT_EQ(depot.points.size(), 18u);
    EXPECT_EQ(depot.points.front().date, dayOf(2025, 1, 31));
    for (const auto &point : depot.points) {
        SCOPED_TRACE(point.date.description());
        // The expected value is the latest whole-portfolio EUR chart row before the next day
        // begins, rounded as roundedAmount rounds.
        const QueryResult value = connection->query(
            "SELECT balance FROM portfolio_chart WHERE account_key = 8 AND currency = 'EUR' AND securities_key = 0 "
            "AND timestamp < ? ORDER BY timestamp DESC LIMIT 1",
            {SQLValue::integer(point.date.addingDays(1).startTimestamp())});
        EXPECT_EQ(point.balance, roundedAmount(value.rows.at(0).at(0).doubleValue()));
    }
    EXPECT_EQ(depot.points.back().balance, 24846.51);
}

TEST_F(BalanceHistoryTest, EverySharedAccountInCatalogOrderAndNoOther)
{
    // Expected result for full access: each account in catalog order with its first balance
    // currency, plus a second series where the account stores a second balance.
    std::vector<std::pair<std::int64_t, std::string>> all;
    for (const std::int64_t id : fx::kAccountCatalogOrder) {
        const auto &fact = fx::kAccounts[id - 1];
        all.emplace_back(id, fact.balance.currency);
        if (fact.balance2.currency)
            all.emplace_back(id, fact.balance2.currency);
    }
    // AccountAccess lists the shared accounts by UUID.
    const auto giroUuid = fx::kAccounts[fx::account::giro - 1].uuid;
    const auto depotUuid = fx::kAccounts[fx::account::depot - 1].uuid;
    struct Case {
        const char *name;
        AccountAccess access;
        std::vector<std::string> accounts;
        std::vector<std::pair<std::int64_t, std::string>> series;
    };
    // With only Giro and Depot shared, naming nothing yields ids 1 and 8, and naming the group
    // 'Privat' yields only its shared member Giro.
    const Case cases[] = {
        {"all shared, no reference", AccountAccess::all(), {}, all},
        {"two shared, no reference", AccountAccess{false, {giroUuid, depotUuid}}, {}, {{1, "EUR"}, {8, "EUR"}}},
        {"a shared account's group stands for its shared accounts only", AccountAccess{false, {giroUuid, depotUuid}},
         {"Privat"}, {{1, "EUR"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Access is set when the database opens, so each case opens its own.
        const auto database = open(s_sample, c.access);
        std::vector<std::pair<std::int64_t, std::string>> found;
        for (const auto &series : database->balanceHistory(c.accounts, dayOf(2026, 6, 1), dayOf(2026, 6, 30),
                                                           Interval::month)) {
            found.emplace_back(series.accountId, series.currency);
            // June 1 to 30 by month is a single sample.
            EXPECT_EQ(series.points.size(), 1u);
        }
        EXPECT_EQ(found, c.series);
    }

    // Naming an account outside the shared set fails with a ResolutionError that carries the kind
    // and the name.
    const auto restricted = open(s_sample, AccountAccess{false, {giroUuid}});
    EXPECT_EQ(thrownBy<ResolutionError>([&] {
                  restricted->balanceHistory({"Tagesgeld"}, dayOf(2026, 6, 1), dayOf(2026, 6, 30), Interval::month);
              }),
              ResolutionError("account", "Tagesgeld"));
}

// ---- the size limit ---------------------------------------------------------------------------

TEST_F(BalanceHistoryTest, RefusesMoreThanSixtyThousandPointsBeforeReadingAnyBalance)
{
    const Day end = dayOf(2026, 6, 30);
    const auto database = open(s_sample);

    // One series: 60,000 days are allowed, one more is not.
    EXPECT_EQ(database->balanceHistory({"Girokonto"}, end.addingDays(-59999), end, Interval::day).at(0).points.size(),
              60000u);
    // Both ends are inclusive: end-59999 to end spans 60000 days and fits; one day earlier gives
    // 60001 samples and is refused, reported as samples per series and series count.
    const auto oneTooMany = thrownBy<BalanceHistoryTooLargeError>(
        [&] { database->balanceHistory({"Girokonto"}, end.addingDays(-60000), end, Interval::day); });
    EXPECT_EQ(oneTooMany.samples, 60001);
    EXPECT_EQ(oneTooMany.series, 1);

    // Every account of the sample (17 series, PayPal has two) from year 1: only yearly samples fit.
    const Day yearOne = *Day::fromString("0001-01-01");
    struct Case {
        Interval interval;
        std::int64_t samples;
    };
    // Counts from year 1 to 30 June 2026: every day; weeks between the two week starts plus one;
    // 2025 full years of 12 months plus 6, 24306; quarters 2025*4+2, 8102. Even quarters times 17
    // series, 137734, exceed 60000.
    const Case refused[] = {
        {Interval::day, end.number - yearOne.number + 1},
        {Interval::week, (end.startOfWeek().number - yearOne.startOfWeek().number) / 7 + 1},
        {Interval::month, 2025 * 12 + 6},
        {Interval::quarter, 2025 * 4 + 2},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(rawValue(c.interval));
        const auto error =
            thrownBy<BalanceHistoryTooLargeError>([&] { database->balanceHistory({}, yearOne, end, c.interval); });
        EXPECT_EQ(error.samples, c.samples);
        EXPECT_EQ(error.series, 17);
    }
    // Yearly samples fit: 2026 per series times 17 is 34442 points.
    const auto yearly = database->balanceHistory({}, yearOne, end, Interval::year);
    ASSERT_EQ(yearly.size(), 17u);
    EXPECT_EQ(yearly[0].points.size(), 2026u);

    // 739796 is the day count of that range; the message multiplies it by 17 to 12576532.
    const BalanceHistoryTooLargeError error(739796, 17);
    EXPECT_EQ(error.description(),
              "The balance history would have 12576532 points (739796 dates for each of 17 series), more than the "
              "60000 one call can return. Narrow the date range with `from` and `to`, choose a wider `interval`, "
              "or ask for fewer `accounts`.");

    // The limit comes first: on a database where every balance statement fails, an oversized
    // request is refused and a small one reaches SQLite.
    const auto broken = open(s_broken);
    // The oversized request throws the size error on a database where every query fails, so the
    // limit is checked before any balance is read; six monthly samples pass the check and then
    // fail in SQLite.
    EXPECT_THROW(broken->balanceHistory({}, yearOne, end, Interval::day), BalanceHistoryTooLargeError);
    EXPECT_THROW(broken->balanceHistory({}, dayOf(2026, 1, 1), end, Interval::month), SQLiteError);
}

// ---- records ----------------------------------------------------------------------------------

TEST(BalanceRecordsTest, JsonAndIntervals)
{
    const BalanceSeries series{8, "Depot", "EUR", {{dayOf(2024, 3, 10), 1000.5}}};
    // Keys are snake_case and the date is written as year-month-day text.
    EXPECT_EQ(recordJson(series), nlohmann::json::parse(R"({"account_id": 8, "account": "Depot", "currency": "EUR",
        "points": [{"date": "2024-03-10", "balance": 1000.5}]})"));

    // Each interval's raw name parses back to that interval.
    for (const Interval interval : allBalanceIntervals)
        EXPECT_EQ(balanceInterval(rawValue(interval)), interval);
    // Parsing is exact: another capitalisation or word form gives no interval.
    EXPECT_EQ(balanceInterval("Month"), std::nullopt);
    EXPECT_EQ(balanceInterval("monthly"), std::nullopt);
}

} // namespace

} // namespace quillbrook
