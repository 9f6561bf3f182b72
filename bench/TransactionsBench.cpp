// Transaction search and details on the large sample database (500,000 transactions over 10 years
// and 40 accounts). Each operation runs next to its floor: the same statements with the same
// arguments on a plain connection to the same data, so the difference is what the operation adds
// (taking the object, checking the live file, copying the catalog, building SQL, reading rows).
//
// The database is written once and kept beside this program (TransactionsBench-large.sqlite, with
// the database object's snapshot folder TransactionsBench-snapshots); delete it to write it anew. Every benchmark runs its statements once before timing, so the
// page cache is warm.

#include "BenchSupport.h"
#include "banking/Catalog.h"
#include "banking/TransactionFilter.h"
#include "banking/Transactions.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"
#include "fixtures/MoneyMoneyFixture.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace fx = quillbrook::fixtures;
using namespace quillbrook;

// The database object under test and a plain connection beside it, shared by all benchmarks.
bench::DatabaseSetup &shared()
{
    static bench::DatabaseSetup setup = [] {
        const fs::path live = bench::cachedDatabase("TransactionsBench-large.sqlite", fx::FixtureOptions::large());
        return bench::DatabaseSetup(live, live.parent_path() / "TransactionsBench-snapshots");
    }();
    return setup;
}

struct SearchCase {
    TransactionFilter filter;
    TransactionOrder order = TransactionOrder::dateDescending;
    std::int64_t limit = 50;
    std::int64_t offset = 0;
};

const SearchCase kDefaultPage{};
const SearchCase kText{.filter = {.text = "Müller"}};
const SearchCase kAccountYear{
    .filter = {.accounts = {"Girokonto"}, .from = Day(fx::day(2025, 7, 1)), .to = Day(fx::day(2026, 6, 30))}};
const SearchCase kPending{.filter = {.booked = false}};

void searchOperation(benchmark::State &state, const SearchCase &c)
{
    auto &setup = shared();
    TransactionPage page = setup.database->searchTransactions(c.filter, c.order, c.limit, c.offset);
    for (auto _ : state) {
        page = setup.database->searchTransactions(c.filter, c.order, c.limit, c.offset);
        benchmark::DoNotOptimize(page);
    }
    state.counters["total"] = static_cast<double>(page.total);
    state.counters["rows"] = static_cast<double>(page.transactions.size());
}

// The count and page statements of the search, built once, run as they are.
void searchFloor(benchmark::State &state, const SearchCase &c)
{
    auto &setup = shared();
    const SQLFilter sql(c.filter, setup.catalog);
    const std::string count = "SELECT count(*) FROM " + sql.from + " WHERE " + sql.conditions;
    const std::int64_t total = setup.connection->query(count, sql.arguments).rows.at(0).at(0).intValue();
    const BoundStatement page = searchPageStatement(sql, setup.catalog, c.order, c.limit, c.offset, total);
    setup.connection->query(page.sql, page.arguments);
    for (auto _ : state) {
        QueryResult counted = setup.connection->query(count, sql.arguments);
        QueryResult rows = setup.connection->query(page.sql, page.arguments);
        benchmark::DoNotOptimize(counted);
        benchmark::DoNotOptimize(rows);
    }
}

// For comparison: the page statement without the cut from the index, ordering every match.
void searchPlainPage(benchmark::State &state, const SearchCase &c)
{
    auto &setup = shared();
    const SQLFilter sql(c.filter, setup.catalog);
    const BoundStatement page = searchPageStatement(sql, setup.catalog, c.order, c.limit, c.offset, 0);
    setup.connection->query(page.sql, page.arguments);
    for (auto _ : state) {
        QueryResult rows = setup.connection->query(page.sql, page.arguments);
        benchmark::DoNotOptimize(rows);
    }
}

// 500 ids spread over the whole table, among them the two split bookings of the sample data.
std::vector<std::int64_t> detailIds()
{
    std::vector<std::int64_t> ids = {fx::transaction::splitParent, fx::transaction::splitWithoutParts};
    const auto generated = static_cast<std::int64_t>(fx::FixtureOptions::large().transactions);
    for (std::int64_t index = 0; ids.size() < 500; ++index)
        ids.push_back(fx::kFirstGeneratedTransactionId + index * (generated / 498));
    return ids;
}

void detailsOperation(benchmark::State &state)
{
    auto &setup = shared();
    const auto ids = detailIds();
    std::vector<TransactionDetails> details = setup.database->transactionDetails(ids);
    for (auto _ : state) {
        details = setup.database->transactionDetails(ids);
        benchmark::DoNotOptimize(details);
    }
    state.counters["records"] = static_cast<double>(details.size());
}

std::string detailsStatement(const Catalog &catalog, const std::vector<std::int64_t> &ids,
                             std::vector<SQLValue> &arguments)
{
    std::string placeholders;
    for (const std::int64_t id : ids) {
        placeholders += placeholders.empty() ? "?" : ",?";
        arguments.push_back(SQLValue::integer(id));
    }
    return "SELECT " + TransactionColumns::list(catalog) + ", " + TransactionColumns::detailColumns +
           " FROM transactions t WHERE t.rowid IN (" + placeholders + ")";
}

// The details statement and the one statement for the parts of both split bookings.
void detailsFloor(benchmark::State &state)
{
    auto &setup = shared();
    std::vector<SQLValue> arguments;
    const std::string details = detailsStatement(setup.catalog, detailIds(), arguments);
    const std::string parts = "SELECT " + TransactionColumns::list(setup.catalog) +
                              " FROM transactions t WHERE t.rowid IN (SELECT rowid FROM transactions WHERE "
                              "splitted = 2) AND t.split_key IN (6,9) AND t.splitted = 2 ORDER BY t.rowid";
    setup.connection->query(details, arguments);
    setup.connection->query(parts);
    for (auto _ : state) {
        QueryResult rows = setup.connection->query(details, arguments);
        QueryResult split = setup.connection->query(parts);
        benchmark::DoNotOptimize(rows);
        benchmark::DoNotOptimize(split);
    }
}

// For comparison: the plain way to find the parts, one statement per split booking, each a scan of
// the whole table since MoneyMoney keeps no index on split_key.
void detailsWithPartsByTableScan(benchmark::State &state)
{
    auto &setup = shared();
    std::vector<SQLValue> arguments;
    const std::string details = detailsStatement(setup.catalog, detailIds(), arguments);
    const std::string parts = "SELECT " + TransactionColumns::list(setup.catalog) +
                              " FROM transactions t WHERE t.split_key = ? AND t.splitted = 2 ORDER BY t.rowid";
    setup.connection->query(details, arguments);
    for (auto _ : state) {
        QueryResult rows = setup.connection->query(details, arguments);
        benchmark::DoNotOptimize(rows);
        for (const std::int64_t parent : {fx::transaction::splitParent, fx::transaction::splitWithoutParts}) {
            QueryResult split = setup.connection->query(parts, {SQLValue::integer(parent)});
            benchmark::DoNotOptimize(split);
        }
    }
}

BENCHMARK_CAPTURE(searchOperation, DefaultPage, kDefaultPage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchFloor, DefaultPage, kDefaultPage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchPlainPage, DefaultPage, kDefaultPage)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchOperation, Text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchFloor, Text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchOperation, AccountYear, kAccountYear)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchFloor, AccountYear, kAccountYear)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchOperation, Pending, kPending)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(searchFloor, Pending, kPending)->Unit(benchmark::kMillisecond);
BENCHMARK(detailsOperation)->Unit(benchmark::kMillisecond);
BENCHMARK(detailsFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(detailsWithPartsByTableScan)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
