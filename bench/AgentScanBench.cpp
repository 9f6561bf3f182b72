// An agent's statement that reads a whole large table on a fresh snapshot, whose page cache starts
// empty: about 2 million transactions (some 600 MB), more than an agent statement's own memory
// may be. The statement's bound counts its own memory only, never the pages it reads, so the scan
// must run as the system's own statement does. Reported: the agent statement's time against the
// same statement run as the system's ("x_system"), and the agent statements that failed ("failed",
// which must stay 0).
//
// The database is written once and kept beside this program (AgentScanBench-2M.sqlite); delete it
// to write it anew.

#include "BenchSupport.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteError.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/FixtureDatabase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace quillbrook;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char *kScan = "SELECT count(*), sum(amount) FROM transactions";

const fs::path &largeDatabase()
{
    static const fs::path path = [] {
        fixtures::FixtureOptions options;
        options.transactions = 2'000'000;
        options.years = 10;
        options.accounts = 40;
        return bench::cachedDatabase("AgentScanBench-2M.sqlite", options);
    }();
    return path;
}

// Seconds of one scan on a snapshot of its own, as an agent's statement (with the budgets of
// sql_query) or as the system's; nothing when it failed.
std::optional<double> scanOnFreshSnapshot(bool agent)
{
    const auto database = support::openDatabase(largeDatabase(), bench::sharedSnapshotFolder());
    database->currentConnection(); // the snapshot made and opened: only the schema is read yet
    const auto start = Clock::now();
    try {
        if (agent)
            benchmark::DoNotOptimize(database->query(kScan, {}, 500, 10000ms, 1 << 20));
        else
            benchmark::DoNotOptimize(database->query(kScan));
    } catch (const SQLiteError &error) {
        std::fprintf(stderr, "%s\n", error.description().c_str());
        return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_AgentScanOnAFreshSnapshot(benchmark::State &state)
{
    double agentTotal = 0;
    double systemTotal = 0;
    int failed = 0;
    for (auto _ : state) {
        const std::optional<double> agent = scanOnFreshSnapshot(true);
        const std::optional<double> system = scanOnFreshSnapshot(false);
        failed += agent ? 0 : 1;
        agentTotal += agent.value_or(0);
        systemTotal += system.value_or(0);
        state.SetIterationTime(agent.value_or(0));
    }
    state.counters["failed"] = failed;
    state.counters["x_system"] = systemTotal > 0 ? agentTotal / systemTotal : 0;
    char label[64];
    std::snprintf(label, sizeof label, "%.2fx system (floor %.0f ms)", systemTotal > 0 ? agentTotal / systemTotal : 0,
                  systemTotal * 1e3 / static_cast<double>(state.iterations()));
    state.SetLabel(label);
}
BENCHMARK(BM_AgentScanOnAFreshSnapshot)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
