// What the time budget's look at the clock costs the project's functions per call: instr(),
// replace(), trim(), unhex(), LIKE and GLOB look at the statement's deadline themselves on entry
// (SQLite's look at its interrupt flag after every call comes on top; bench/CallDeadlineBench
// measures it on ordinary statements). Each statement runs a million calls on an in-memory
// connection three ways, taking turns: with a budget being watched (every call looks at the
// clock), with none (as the tools' own statements run: no clock is read), and on a connection of
// nothing but SQLite as the floor. "x_floor" is each time over the floor's;
// "check_ns" is the look's cost per call.
//
// The looks themselves: the coarse clock the functions use against the steady clock that the
// localized sort reads.

#include "BenchSupport.h"
#include "database/StatementDeadline.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using quillbrook::StatementDeadline;

constexpr double kCalls = 1'000'000;
// One call of the function per row, on a short text that changes with the row, so the call's own
// work is small and the look at the clock stands out.
const char *const kInstr = "SELECT count(*) FROM r WHERE instr('Zahlung ' || i, 'x') > 0";
const char *const kLike = "SELECT count(*) FROM r WHERE ('Zahlung ' || i) LIKE '%9%'";
const char *const kTrim = "SELECT count(*) FROM r WHERE trim('xx' || i || 'xx', 'x') <> ''";

double runOnce(sqlite3 *handle, const char *sql, bool watched)
{
    const std::string text = std::string(quillbrook::bench::kMillionRows) + sql;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(handle, text.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(handle));
    const std::optional<std::chrono::milliseconds> budget =
        watched ? std::optional(std::chrono::milliseconds(std::chrono::hours(1))) : std::nullopt;
    const StatementDeadline deadline(handle, budget);
    const auto start = Clock::now();
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sqlite3_finalize(statement);
    return seconds;
}

void perCall(benchmark::State &state, const char *sql)
{
    sqlite3 *ours = quillbrook::bench::openMemoryDatabase(true);
    sqlite3 *plain = quillbrook::bench::openMemoryDatabase(false);
    double watched = 0;
    double unwatched = 0;
    double floor = 0;
    for (auto _ : state) {
        const double own = runOnce(ours, sql, true);
        unwatched += runOnce(ours, sql, false);
        floor += runOnce(plain, sql, false);
        watched += own;
        state.SetIterationTime(own);
    }
    sqlite3_close(ours);
    sqlite3_close(plain);
    const double runs = static_cast<double>(state.iterations());
    state.counters["x_floor"] = watched / floor;
    state.counters["x_floor_unwatched"] = unwatched / floor;
    state.counters["check_ns"] = (watched - unwatched) / runs / kCalls * 1e9;
    char label[160];
    std::snprintf(label, sizeof label,
                  "per call: %.1f ns watched, %.1f ns unwatched, %.1f ns SQLite alone (%.2fx and %.2fx)",
                  watched / runs / kCalls * 1e9, unwatched / runs / kCalls * 1e9, floor / runs / kCalls * 1e9,
                  watched / floor, unwatched / floor);
    state.SetLabel(label);
}

void look(benchmark::State &state, bool coarse)
{
    sqlite3 *handle = quillbrook::bench::openMemoryDatabase(false);
    {
        const StatementDeadline deadline(handle, std::chrono::milliseconds(std::chrono::hours(1)));
        for (auto _ : state)
            benchmark::DoNotOptimize(coarse ? StatementDeadline::passedCoarse() : StatementDeadline::passed());
    }
    sqlite3_close(handle);
}

void lookUnwatched(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(StatementDeadline::passedCoarse());
}

} // namespace

BENCHMARK_CAPTURE(perCall, Instr, kInstr)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perCall, LikeKept, kLike)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perCall, TrimKept, kTrim)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(look, CoarseClock, true);
BENCHMARK_CAPTURE(look, SteadyClock, false);
BENCHMARK(lookUnwatched);

BENCHMARK_MAIN();
