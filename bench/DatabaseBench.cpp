// The database object's own costs on a sample database of about 100 MB:
// - a call while the live file is unchanged (currentConnection, status, catalog), next to a bare
//   stat of the same file ("x_stat": how many stats one call costs);
// - a new snapshot of the file, next to /bin/cp of the same file into the same folder, run in the
//   same process ("x_cp": how many copies by cp one snapshot costs);
// - opening a snapshot, which SQLCipher's key derivation makes slow on purpose, and the whole
//   road after MoneyMoney wrote (stat, snapshot, open with the kept key, delete); opening with the
//   key kept from an earlier snapshot of the same file skips the derivation.
//
// The database is written once and kept beside this program (DatabaseBench-100MB.sqlite); delete
// it to write it anew. Snapshots and cp's copies go to a folder beside it, on the same file
// system, and are deleted between iterations, outside the timed part.

#include "BenchSupport.h"
#include "banking/Catalog.h"
#include "database/DatabaseKey.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/SQLiteConnection.h"
#include "database/SnapshotManager.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/FixtureDatabase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
namespace fx = quillbrook::fixtures;
using namespace quillbrook;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fx::FixtureOptions bigOptions()
{
    fx::FixtureOptions options;
    options.transactions = 340'000; // about 300 bytes each on disk
    options.years = 10;
    options.accounts = 40;
    return options;
}

fs::path bigDatabase()
{
    static const fs::path path = bench::cachedDatabase("DatabaseBench-100MB.sqlite", bigOptions());
    return path;
}

// A folder beside the database for snapshots and copies, removed when the program ends.
struct WorkFolder {
    fs::path path = bench::programFolder() / "DatabaseBench-work";
    WorkFolder()
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~WorkFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    static const WorkFolder &shared()
    {
        static const WorkFolder folder;
        return folder;
    }
};

SnapshotManager snapshotManager()
{
    return SnapshotManager(MoneyMoneyLocation{bigDatabase()}, WorkFolder::shared().path / "snapshots");
}

std::shared_ptr<MoneyMoneyDatabase> makeDatabase()
{
    return support::openDatabase(bigDatabase(), WorkFolder::shared().path / "snapshots");
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// One bare stat of the live file, in seconds (the mean of many).
double statFloor()
{
    static const double floor = [] {
        const std::string path = bigDatabase().string();
        struct stat status{};
        constexpr int rounds = 200'000;
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i)
            stat(path.c_str(), &status);
        return seconds(Clock::now() - start) / rounds;
    }();
    return floor;
}

// Copies the live file with /bin/cp to `target`; the time cp took, start and wait included.
Clock::duration copyWithCp(const fs::path &target)
{
    const std::string source = bigDatabase().string();
    const std::string destination = target.string();
    char *arguments[] = {const_cast<char *>("cp"), const_cast<char *>(source.c_str()),
                         const_cast<char *>(destination.c_str()), nullptr};
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/cp", nullptr, nullptr, arguments, environ) != 0)
        throw std::runtime_error("cannot start /bin/cp");
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    const auto took = Clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("/bin/cp failed");
    return took;
}

// One copy by cp, in seconds (the median of five, after a first one to warm the page cache).
double cpFloor()
{
    static const double floor = [] {
        const fs::path target = WorkFolder::shared().path / "cp-floor.sqlite";
        std::vector<double> times;
        for (int i = 0; i < 6; ++i) {
            const double took = seconds(copyWithCp(target));
            fs::remove(target);
            if (i > 0)
                times.push_back(took);
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }();
    return floor;
}

void reportRatio(benchmark::State &state, const char *name, double perCall, double floor)
{
    state.counters[name] = perCall / floor;
    char label[96];
    if (floor >= 1e-3)
        std::snprintf(label, sizeof label, "%.1fx %s (floor %.1f ms)", perCall / floor, name + 2, floor * 1e3);
    else
        std::snprintf(label, sizeof label, "%.1fx %s (floor %.2f us)", perCall / floor, name + 2, floor * 1e6);
    state.SetLabel(label);
}

// ---- calls while the live file is unchanged ----

void BM_StatOfLiveFile(benchmark::State &state)
{
    const std::string path = bigDatabase().string();
    struct stat status{};
    for (auto _ : state)
        benchmark::DoNotOptimize(stat(path.c_str(), &status));
}
BENCHMARK(BM_StatOfLiveFile);

template <typename Call> void unchangedCall(benchmark::State &state, Call call)
{
    const auto database = makeDatabase();
    call(*database); // the one snapshot, open and catalog load
    const double floor = statFloor();
    const auto start = Clock::now();
    for (auto _ : state)
        call(*database);
    reportRatio(state, "x_stat", seconds(Clock::now() - start) / static_cast<double>(state.iterations()), floor);
}

void BM_CurrentConnectionWhileUnchanged(benchmark::State &state)
{
    unchangedCall(state, [](MoneyMoneyDatabase &database) { benchmark::DoNotOptimize(database.currentConnection()); });
}
BENCHMARK(BM_CurrentConnectionWhileUnchanged);

void BM_StatusWhileUnchanged(benchmark::State &state)
{
    // status() also looks for MoneyMoney's Info.plist at every call.
    unchangedCall(state, [](MoneyMoneyDatabase &database) { benchmark::DoNotOptimize(database.status()); });
}
BENCHMARK(BM_StatusWhileUnchanged);

void BM_CatalogWhileUnchanged(benchmark::State &state)
{
    // The cached catalog, copied as restricted to all accounts (40 accounts here).
    unchangedCall(state, [](MoneyMoneyDatabase &database) { benchmark::DoNotOptimize(database.catalog()); });
}
BENCHMARK(BM_CatalogWhileUnchanged);

// ---- new snapshots ----

void BM_CopyWithCp(benchmark::State &state)
{
    const fs::path target = WorkFolder::shared().path / "cp.sqlite";
    cpFloor();
    for (auto _ : state) {
        state.SetIterationTime(seconds(copyWithCp(target)));
        fs::remove(target);
    }
    state.SetLabel(std::to_string(fs::file_size(bigDatabase()) / 1'000'000) + " MB");
}
BENCHMARK(BM_CopyWithCp)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MakeSnapshot(benchmark::State &state)
{
    const SnapshotManager snapshots = snapshotManager();
    const double floor = cpFloor();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const Snapshot snapshot = snapshots.makeSnapshot(10s);
        const double took = seconds(Clock::now() - start);
        state.SetIterationTime(took);
        total += took;
        snapshots.discard(snapshot);
    }
    reportRatio(state, "x_cp", total / static_cast<double>(state.iterations()), floor);
}
BENCHMARK(BM_MakeSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenSnapshot(benchmark::State &state)
{
    const SnapshotManager snapshots = snapshotManager();
    const Snapshot snapshot = snapshots.makeSnapshot(10s);
    for (auto _ : state)
        benchmark::DoNotOptimize(SQLiteConnection::open(snapshot.url.string(), fx::kDefaultPassword));
    snapshots.discard(snapshot);
}
BENCHMARK(BM_OpenSnapshot)->Unit(benchmark::kMillisecond);

void BM_OpenSnapshotWithTheKeptKey(benchmark::State &state)
{
    // The key derived for an earlier snapshot of the same file (same salt): no derivation.
    const SnapshotManager snapshots = snapshotManager();
    const Snapshot snapshot = snapshots.makeSnapshot(10s);
    const DatabaseKey key = DatabaseKey::derived(fx::kDefaultPassword, DatabaseKey::readSalt(snapshot.url).value());
    for (auto _ : state)
        benchmark::DoNotOptimize(SQLiteConnection::open(snapshot.url.string(), key));
    snapshots.discard(snapshot);
}
BENCHMARK(BM_OpenSnapshotWithTheKeptKey)->Unit(benchmark::kMillisecond);

void BM_CurrentConnectionAfterAWrite(benchmark::State &state)
{
    // Each iteration moves the live file's modification time by a nanosecond, as a write by
    // MoneyMoney would, then takes the connection: stat, snapshot, open, delete.
    const auto database = makeDatabase();
    database->currentConnection();
    const std::string path = bigDatabase().string();
    struct stat status{};
    stat(path.c_str(), &status);
    const timespec original = status.st_mtim;
    const double floor = cpFloor();
    double total = 0;
    long step = 0;
    for (auto _ : state) {
        timespec moved = original;
        moved.tv_nsec = (original.tv_nsec + ++step) % 1'000'000'000;
        const timespec times[2] = {moved, moved};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(database->currentConnection());
        const double took = seconds(Clock::now() - start);
        state.SetIterationTime(took);
        total += took;
    }
    const timespec times[2] = {original, original};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    reportRatio(state, "x_cp", total / static_cast<double>(state.iterations()), floor);
}
BENCHMARK(BM_CurrentConnectionAfterAWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
