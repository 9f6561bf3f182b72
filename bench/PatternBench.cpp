// The cost per row of the project's LIKE, GLOB and unhex(X, Y) against SQLite's own, over a million
// rows of an in-memory connection: once with a pattern (or set of characters) that changes with
// every row, once with one kept for the whole statement as the tools' searches bind it. Each
// figure runs next to the same statement on a connection of nothing but SQLite, measured in the
// same run; "x_sqlite" is the project's time over SQLite's.

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
    const char *sql;
};

// A pattern or set made from the row's number, so no two neighbouring rows share it.
const Case kLikePerRow{"SELECT count(*) FROM r WHERE ('Zahlung an Müller ' || i) LIKE ('%' || (i % 977) || '%')"};
const Case kGlobPerRow{"SELECT count(*) FROM r WHERE ('Zahlung an Müller ' || i) GLOB ('*' || (i % 977) || '*')"};
const Case kUnhexPerRow{"SELECT count(unhex(printf('%04X-%04X', i, i * 7), '-' || (i % 10))) FROM r"};
// The same pattern for every row, as in a text search.
const Case kLikeKept{"SELECT count(*) FROM r WHERE ('Zahlung an Meier ' || i || ' Müller') LIKE '%müller%'"};

double runOnce(sqlite3 *handle, const Case &c)
{
    const std::string sql = std::string(quillbrook::bench::kMillionRows) + c.sql;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(handle));
    const auto start = Clock::now();
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(statement);
    return seconds;
}

void perRow(benchmark::State &state, const Case &c)
{
    sqlite3 *ours = quillbrook::bench::openMemoryDatabase(true);
    sqlite3 *plain = quillbrook::bench::openMemoryDatabase(false);
    double oursTotal = 0;
    double plainTotal = 0;
    for (auto _ : state) {
        // Taking turns, so the machine's load falls on both alike.
        const double own = runOnce(ours, c);
        plainTotal += runOnce(plain, c);
        oursTotal += own;
        state.SetIterationTime(own);
    }
    sqlite3_close(ours);
    sqlite3_close(plain);
    state.counters["x_sqlite"] = oursTotal / plainTotal;
    char label[96];
    std::snprintf(label, sizeof label, "%.2fx SQLite's (%.0f ns per row against %.0f)", oursTotal / plainTotal,
                  oursTotal / static_cast<double>(state.iterations()) * 1e3,
                  plainTotal / static_cast<double>(state.iterations()) * 1e3);
    state.SetLabel(label);
}

} // namespace

BENCHMARK_CAPTURE(perRow, LikePatternPerRow, kLikePerRow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, GlobPatternPerRow, kGlobPerRow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, UnhexSetPerRow, kUnhexPerRow)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perRow, LikePatternKept, kLikeKept)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
