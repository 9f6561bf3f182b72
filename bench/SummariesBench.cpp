// Summaries and balance histories on the large sample database (500,000 transactions over 10 years
// and 40 accounts). Each operation runs next to its floor: the same statements with the same
// arguments on a plain connection to the same data, so the difference is what the operation adds
// (taking the object, checking the live file, copying the catalog, labelling, merging, ordering,
// walking the balances).
//
// The database is written once and kept beside this program (SummariesBench-large.sqlite); delete
// it to write it anew. Every benchmark runs once before timing, so the page cache is warm.

#include "BenchSupport.h"
#include "banking/BalanceHistory.h"
#include "banking/Catalog.h"
#include "banking/Summaries.h"
#include "banking/TransactionFilter.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"
#include "fixtures/MoneyMoneyFixture.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

namespace fx = quillbrook::fixtures;
using namespace quillbrook;

// The database object under test and a plain connection beside it, shared by all benchmarks.
bench::DatabaseSetup &shared()
{
    static bench::DatabaseSetup setup(
        bench::cachedDatabase("SummariesBench-large.sqlite", fx::FixtureOptions::large()));
    return setup;
}

// ---- summaries over every transaction ---------------------------------------------------------

const std::vector<SummaryDimension> kByCategory = {SummaryDimension::category};
const std::vector<SummaryDimension> kByMonth = {SummaryDimension::month};

void summarizeOperation(benchmark::State &state, const std::vector<SummaryDimension> &groupBy)
{
    auto &setup = shared();
    Summary summary = setup.database->summarize({}, groupBy, std::nullopt, 2000);
    for (auto _ : state) {
        summary = setup.database->summarize({}, groupBy, std::nullopt, 2000);
        benchmark::DoNotOptimize(summary);
    }
    state.counters["rows"] = static_cast<double>(summary.totalRows);
}

// The aggregate statement of the summary, built once, run as it is.
void summarizeFloor(benchmark::State &state, const std::vector<SummaryDimension> &groupBy)
{
    auto &setup = shared();
    const SQLFilter sql(TransactionFilter{}, setup.catalog);
    std::string keys;
    for (const SummaryDimension dimension : groupBy)
        keys += std::string(sqlKey(dimension)) + ", ";
    keys += "t.currency";
    const std::string statement = "SELECT " + keys +
                                  ",\n       sum(CASE WHEN t.amount > 0 THEN t.amount ELSE 0 END),\n"
                                  "       sum(CASE WHEN t.amount < 0 THEN t.amount ELSE 0 END),\n"
                                  "       count(*)\nFROM " +
                                  sql.from + " WHERE " + sql.conditions + "\nGROUP BY " + keys;
    QueryResult rows = setup.connection->query(statement, sql.arguments);
    for (auto _ : state) {
        rows = setup.connection->query(statement, sql.arguments);
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = static_cast<double>(rows.rows.size());
}

// ---- daily balances of every account over one year --------------------------------------------

const Day kFrom = Day(fx::day(2025, 7, 1));
const Day kTo = Day(fx::day(2026, 6, 30));

void balanceHistoryOperation(benchmark::State &state)
{
    auto &setup = shared();
    std::vector<BalanceSeries> series = setup.database->balanceHistory({}, kFrom, kTo, BalanceInterval::day);
    for (auto _ : state) {
        series = setup.database->balanceHistory({}, kFrom, kTo, BalanceInterval::day);
        benchmark::DoNotOptimize(series);
    }
    std::size_t points = 0;
    for (const auto &entry : series)
        points += entry.points.size();
    state.counters["series"] = static_cast<double>(series.size());
    state.counters["points"] = static_cast<double>(points);
}

// The one statement per series, with the arguments the history binds.
void balanceHistoryFloor(benchmark::State &state)
{
    auto &setup = shared();
    const std::string portfolio = "SELECT timestamp, balance FROM portfolio_chart\n"
                                  "WHERE account_key = ? AND currency = ? AND securities_key = 0 AND timestamp < ?\n"
                                  "ORDER BY timestamp";
    const std::string backward = "SELECT t.timestamp, sum(t.amount) FROM transactions t\n"
                                 "WHERE t.local_account_key = ? AND t.splitted IN (0,2) AND t.checkmark IN (0,1)\n"
                                 "  AND t.currency = ? AND t.booked = 1 AND t.timestamp >= ?\n"
                                 "GROUP BY t.timestamp ORDER BY t.timestamp DESC";
    struct Statement {
        const std::string *sql;
        std::vector<SQLValue> arguments;
    };
    std::vector<Statement> statements;
    for (const Account &account : setup.catalog.accounts) {
        for (const Money &balance : account.balance) {
            if (account.type == AccountType::portfolio)
                statements.push_back({&portfolio,
                                      {SQLValue::integer(account.id), SQLValue::text(balance.currency),
                                       SQLValue::integer(kTo.addingDays(1).startTimestamp())}});
            else
                statements.push_back({&backward,
                                      {SQLValue::integer(account.id), SQLValue::text(balance.currency),
                                       SQLValue::integer(kFrom.addingDays(1).startTimestamp())}});
        }
    }
    for (const auto &statement : statements)
        setup.connection->query(*statement.sql, statement.arguments);
    for (auto _ : state) {
        for (const auto &statement : statements) {
            QueryResult rows = setup.connection->query(*statement.sql, statement.arguments);
            benchmark::DoNotOptimize(rows);
        }
    }
    state.counters["series"] = static_cast<double>(statements.size());
}

BENCHMARK_CAPTURE(summarizeOperation, Category, kByCategory)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(summarizeFloor, Category, kByCategory)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(summarizeOperation, Month, kByMonth)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(summarizeFloor, Month, kByMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(balanceHistoryOperation)->Unit(benchmark::kMillisecond);
BENCHMARK(balanceHistoryFloor)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
