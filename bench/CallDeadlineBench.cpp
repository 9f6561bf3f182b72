// What it costs ordinary statements that our build of SQLite runs the progress handler after every
// function call, so that a statement with a time budget ends within one call of it. An agent's
// statement runs with a budget being watched: the handler runs after each call (SQLite's own
// functions, aggregate steps and finals) and looks at the coarse clock. Statements without a budget
// (the tools' own) have no handler and pay one look at the interrupt flag per call. Each statement
// runs on the large sample database (500,000 transactions, its pages cached) both ways, taking
// turns; "x_unwatched" is the watched time over the unwatched one, the floor of the same run, and
// "check_ns" the handler's cost per call.
//
// The database is written once and kept beside this program (CallDeadlineBench-large.sqlite);
// delete it to write it anew.

#include "BenchSupport.h"
#include "database/StatementDeadline.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace fx = quillbrook::fixtures;
using Clock = std::chrono::steady_clock;
using quillbrook::StatementDeadline;

struct Case {
    const char *sql;
    // Function calls per transaction row read.
    int callsPerRow;
};

// Two aggregate steps per row, and their finals.
const Case kTotals{"SELECT count(*), sum(amount) FROM transactions", 2};
// strftime() and two steps per row, a sort of every row.
const Case kMonths{"SELECT strftime('%Y-%m', timestamp, 'unixepoch') AS month, count(*), round(sum(amount), 2) "
                   "FROM transactions GROUP BY month",
                   3};
// The same with the category's name and currency, sorted by total, as an agent may ask.
const Case kCategories{"SELECT strftime('%Y-%m', t.timestamp, 'unixepoch') AS month, c.name AS category, t.currency, "
                       "round(sum(t.amount), 2) AS total, count(*) AS n FROM transactions t JOIN categories c ON "
                       "c.rowid = t.category_key WHERE t.splitted IN (0,2) GROUP BY month, c.name, t.currency "
                       "ORDER BY month DESC, total LIMIT 200",
                       3};
// A scalar function of each row's text, no aggregate.
const Case kNames{"SELECT upper(name), abs(amount) FROM transactions WHERE amount < 0", 2};

const fs::path &largeDatabase()
{
    static const fs::path path = quillbrook::bench::cachedDatabase("CallDeadlineBench-large.sqlite", fx::FixtureOptions::large());
    return path;
}

double runOnce(sqlite3 *handle, sqlite3_stmt *statement, bool watched)
{
    const std::optional<std::chrono::milliseconds> budget =
        watched ? std::optional(std::chrono::milliseconds(std::chrono::hours(1))) : std::nullopt;
    sqlite3_reset(statement);
    const StatementDeadline deadline(handle, budget);
    const auto start = Clock::now();
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (code != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(handle));
    return seconds;
}

void perStatement(benchmark::State &state, const Case &c)
{
    const auto connection = quillbrook::bench::bareSnapshotConnection(largeDatabase());
    sqlite3 *handle = connection.handle();
    // The whole file in the cache, as the database object's connections hold it.
    if (sqlite3_exec(handle, "PRAGMA cache_size = -400000; SELECT count(*) FROM transactions", nullptr, nullptr,
                     nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(handle));
    sqlite3_stmt *rows = nullptr;
    sqlite3_prepare_v2(handle, "SELECT count(*) FROM transactions", -1, &rows, nullptr);
    sqlite3_step(rows);
    const double calls = static_cast<double>(sqlite3_column_int64(rows, 0)) * c.callsPerRow;
    sqlite3_finalize(rows);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, c.sql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(handle));
    runOnce(handle, statement, false); // every page read once
    double watched = 0;
    double unwatched = 0;
    for (auto _ : state) {
        // Taking turns, so the machine's load falls on both alike.
        const double own = runOnce(handle, statement, true);
        unwatched += runOnce(handle, statement, false);
        watched += own;
        state.SetIterationTime(own);
    }
    sqlite3_finalize(statement);
    const double runs = static_cast<double>(state.iterations());
    state.counters["x_unwatched"] = watched / unwatched;
    state.counters["check_ns"] = (watched - unwatched) / runs / calls * 1e9;
    char label[160];
    std::snprintf(label, sizeof label, "%.1f ms watched, %.1f ms unwatched (%.3fx), about %.0f calls",
                  watched / runs * 1e3, unwatched / runs * 1e3, watched / unwatched, calls);
    state.SetLabel(label);
}

} // namespace

BENCHMARK_CAPTURE(perStatement, Totals, kTotals)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perStatement, Months, kMonths)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perStatement, CategoriesByMonth, kCategories)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perStatement, Names, kNames)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
