// What many MCP sessions at once cost the process that serves them, served as the agent serves
// them (tests/tools/SessionLoad.h). Reported in MiB above the memory resident before the burst:
//  - LargestReplies/N: N sessions ask at once for the largest sql_query reply (hex(randomblob(32000))
//    of 2,000 rows, cut at 8 MiB): "peak" and, as the floor, "peak_one" for one session alone
//    ("x_one" = peak / peak_one); "after" is the memory 30 s after the burst ended, "back_s" the
//    seconds until it was back within 64 MiB of its size before; "answered", "refused" and "busy"
//    (refused with "Server busy") count the answer lines, "unanswered" the sessions without one
//    (target: peak under 512 MiB, no session unanswered, every refusal busy, back within 30 s);
//    "runs" counts the statements run (a result whose reply waited for its turn runs again in it),
//    "cpu_s" the processor time the burst took and "slowest_s" the longest a session waited for its
//    answer (target: at most 45 s);
//  - OrdinaryReplies/10: 10 sessions ask at once for large replies of the ordinary tools on the
//    500,000-transaction database (500 transactions, 2,000 summary rows); "extra" is the peak
//    above one session's alone ("peak_one"; target: at most 30 MiB);
//  - LongTextDetails/8 and LongTextSummary/8: 8 sessions at once ask, on a database of very long
//    texts (every transaction's name and unformatted name of 20,000 characters, its purpose of
//    10,000; 5,000 transactions), for replies that cannot fit in their message: get_transactions of
//    500 ids, and summarize_transactions by month and counterparty (2,000 rows). "peak" and, as the
//    floor, "peak_one" for one session alone; "extra" = peak - peak_one (target: at most 100 MiB);
//    "refused" counts the refusals;
//  - BesideSlowReaders/N/rate: replies of 320 KB, 1 MB and the largest (8 MiB) while N sessions read
//    theirs slowly (80,000 bytes a second is just above the floor of 64 KiB/s) or not at all (see below);
//  - HeldLines/800: 800 sessions each send 1,000 KiB of a line and then close at once, so that
//    every last line is read to its end and answered; "peak" and the floor "peak_one".
//  - SessionBurst/2000: 2,000 sessions each send 1,000 KiB of a line and close; "after" is the
//    memory above before right after the last one ended, "after_30" 30 s later, "back_s" the
//    seconds until it was within 64 MiB of before (target: within 30 s), "peak" as above.

#include "BenchSupport.h"
#include "tools/SessionLoad.h"
#include "database/MoneyMoneyDatabase.h"
#include "support/BareConnection.h"
#include "support/FixtureDatabase.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

#include <malloc.h>
#include <sys/resource.h>

namespace {

using namespace quillbrook;
using Clock = std::chrono::steady_clock;

constexpr double mebibyte = 1024.0 * 1024.0;

std::shared_ptr<MoneyMoneyDatabase> database()
{
    static const auto object = support::openDatabase(
        bench::cachedDatabase("ReplyMemoryBench.sqlite", support::sampleOptions()), bench::sharedSnapshotFolder());
    return object;
}

std::shared_ptr<MoneyMoneyDatabase> largeDatabase()
{
    static const auto object = support::openDatabase(
        bench::cachedDatabase("ReplyMemoryBench-large.sqlite", fixtures::FixtureOptions::large()),
        bench::sharedSnapshotFolder());
    return object;
}

// The sample of 5,000 transactions with texts far longer than MoneyMoney's own, written once.
std::shared_ptr<MoneyMoneyDatabase> longTextsDatabase()
{
    static const auto object = [] {
        fixtures::FixtureOptions options = support::sampleOptions();
        options.transactions = 5000;
        const auto file = bench::cachedDatabase("ReplyMemoryBench-long-texts.sqlite", options);
        support::BareConnection connection(file.string(), fixtures::kDefaultPassword, SQLITE_OPEN_READWRITE);
        // Each name its own, so that a summary by counterparty has a row for every transaction.
        if (connection.value("SELECT max(length(name)) FROM transactions") != "20000"
            && connection.exec(std::string("UPDATE transactions SET name = printf('%.*c%d', 20000 - length(rowid), 'n', "
                                        "rowid), unformatted_name = printf('%.*c%d', 20000 - length(rowid), 'u', "
                                        "rowid), ") + fixtures::kPurposeColumn + " = printf('%.*c', 10000, 'p')")
                   != SQLITE_OK)
            throw std::runtime_error("cannot write the long texts: " + std::string(sqlite3_errmsg(connection.handle())));
        return support::openDatabase(file, bench::sharedSnapshotFolder());
    }();
    return object;
}

struct Measured {
    double peak = 0;   // MiB above the memory before
    double before = 0; // MiB
};

Measured measure(const std::function<void()> &burst)
{
    malloc_trim(0);
    support::resetPeakMemory();
    const std::size_t before = support::residentMemory();
    burst();
    return {(static_cast<double>(support::peakMemory()) - static_cast<double>(before)) / mebibyte,
            static_cast<double>(before) / mebibyte};
}

// The processor time this process has used (user and system), in seconds.
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void largestReplies(benchmark::State &state)
{
    const int sessions = static_cast<int>(state.range(0));
    const std::string request = support::largestRandomReplyRequest();
    support::askAtOnce(database(), 1, request); // the snapshot and the statement's first run
    for (auto _ : state) {
        const Measured one = measure([&] { support::askAtOnce(database(), 1, request); });
        support::Burst burst;
        const std::uint64_t turns = database()->turnsTaken();
        const double cpu = processorSeconds();
        const Measured many = measure([&] { burst = support::askAtOnce(database(), sessions, request); });
        state.counters["cpu_s"] = processorSeconds() - cpu;
        state.counters["runs"] = static_cast<double>(database()->turnsTaken() - turns);
        const auto ended = Clock::now();
        double back = -1;
        while (Clock::now() - ended < std::chrono::seconds(30)) {
            const double over = static_cast<double>(support::residentMemory()) / mebibyte - many.before;
            if (back < 0 && over <= 64)
                back = std::chrono::duration<double>(Clock::now() - ended).count();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        state.counters["peak"] = many.peak;
        state.counters["peak_one"] = one.peak;
        state.counters["x_one"] = many.peak / one.peak;
        state.counters["before"] = many.before;
        state.counters["after"] = static_cast<double>(support::residentMemory()) / mebibyte - many.before;
        state.counters["back_s"] = back;
        state.counters["answered"] = static_cast<double>(burst.answers);
        state.counters["refused"] = static_cast<double>(burst.refusals);
        state.counters["busy"] = static_cast<double>(burst.busy);
        state.counters["unanswered"] = static_cast<double>(burst.unanswered);
        state.counters["slowest_s"] = burst.slowest;
    }
}

// The ordinary tools' large replies: 500 transactions, 2,000 summary rows.
const std::vector<std::string> &ordinaryRequests()
{
    static const std::vector<std::string> requests = {
        support::toolRequest("search_transactions", R"({"limit": 500})"),
        support::toolRequest("summarize_transactions",
                             R"({"group_by": ["category", "month", "account"], "limit": 2000})"),
    };
    return requests;
}

// `sessions` sessions at once, taking the requests in turn.
support::Burst askOrdinary(int sessions)
{
    const auto &requests = ordinaryRequests();
    std::vector<support::Burst> bursts(requests.size());
    std::vector<std::thread> kinds;
    for (std::size_t kind = 0; kind < requests.size(); ++kind) {
        const int count = sessions / static_cast<int>(requests.size())
            + (static_cast<int>(kind) < sessions % static_cast<int>(requests.size()) ? 1 : 0);
        kinds.emplace_back([&, kind, count] { bursts[kind] = support::askAtOnce(largeDatabase(), count, requests[kind]); });
    }
    for (std::thread &thread : kinds)
        thread.join();
    support::Burst total;
    for (const support::Burst &burst : bursts) {
        total.answers += burst.answers;
        total.answerBytes += burst.answerBytes;
        total.refusals += burst.refusals;
    }
    return total;
}

void ordinaryReplies(benchmark::State &state)
{
    const int sessions = static_cast<int>(state.range(0));
    askOrdinary(2); // the snapshot, the catalog and the cache
    for (auto _ : state) {
        // The floor: the costlier of one session of each kind alone.
        double one = 0;
        for (const std::string &request : ordinaryRequests())
            one = std::max(one, measure([&] { support::askAtOnce(largeDatabase(), 1, request); }).peak);
        support::Burst burst;
        const Measured many = measure([&] { burst = askOrdinary(sessions); });
        state.counters["peak"] = many.peak;
        state.counters["peak_one"] = one;
        state.counters["extra"] = many.peak - one;
        state.counters["answered"] = static_cast<double>(burst.answers);
        state.counters["refused"] = static_cast<double>(burst.refusals);
        state.counters["reply_MiB"] = static_cast<double>(burst.answerBytes) / mebibyte / sessions;
    }
}

// `range(0)` sessions at once ask for `request` on the database of long texts.
void longTexts(benchmark::State &state, const std::string &request)
{
    const int sessions = static_cast<int>(state.range(0));
    support::askAtOnce(longTextsDatabase(), 1, request); // the snapshot and the catalog
    for (auto _ : state) {
        const Measured one = measure([&] { support::askAtOnce(longTextsDatabase(), 1, request); });
        support::Burst burst;
        const Measured many = measure([&] { burst = support::askAtOnce(longTextsDatabase(), sessions, request); });
        state.counters["peak"] = many.peak;
        state.counters["peak_one"] = one.peak;
        state.counters["extra"] = many.peak - one.peak;
        state.counters["answered"] = static_cast<double>(burst.answers);
        state.counters["refused"] = static_cast<double>(burst.refusals);
        state.counters["busy"] = static_cast<double>(burst.busy);
    }
}

void longTextDetails(benchmark::State &state)
{
    std::string ids;
    for (std::int64_t id = fixtures::kFirstGeneratedTransactionId; id < fixtures::kFirstGeneratedTransactionId + 500; ++id)
        ids += (ids.empty() ? "" : ",") + std::to_string(id);
    longTexts(state, support::toolRequest("get_transactions", R"({"ids": [)" + ids + "]}"));
}

void longTextSummary(benchmark::State &state)
{
    longTexts(state,
              support::toolRequest("summarize_transactions", R"({"group_by": ["month", "counterparty"], "limit": 2000})"));
}

// Replies of 320 KB, 1 MB and the largest, one after another, while `range(0)` sessions that asked
// for the largest reply read theirs at `range(1)` bytes a second (0: not at all): the seconds until
// each reply began to arrive ("first_320k", "first_1m", "first_max"; target: within 5 s of its
// statement's end) and until it was whole ("s_320k", "s_1m", "s_max"; -1 when refused), and the
// peak above the memory before.
void besideSlowReaders(benchmark::State &state)
{
    const int stalled = static_cast<int>(state.range(0));
    const auto rate = static_cast<std::size_t>(state.range(1));
    const std::vector<std::string> requests = {support::sizedReplyRequest(4, 40 * 1000),
                                               support::sizedReplyRequest(10, 50 * 1000),
                                               support::largestRandomReplyRequest()};
    support::askAtOnce(database(), 1, requests.back());
    for (auto _ : state) {
        std::vector<support::AnswerTiming> timings;
        const Measured measured = measure([&] {
            timings = support::askBesideSlowReaders(database(), stalled, support::largestRandomReplyRequest(),
                                                    requests, rate);
        });
        const char *names[] = {"320k", "1m", "max"};
        for (std::size_t i = 0; i < timings.size(); ++i) {
            state.counters[std::string("first_") + names[i]] = timings[i].firstByte;
            state.counters[std::string("s_") + names[i]] = timings[i].whole;
        }
        state.counters["peak"] = measured.peak;
    }
}

void heldLines(benchmark::State &state)
{
    const int sessions = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const Measured one = measure([&] { support::holdLinesThenClose(database(), 1, 1000 * 1024); });
        const Measured many = measure([&] { support::holdLinesThenClose(database(), sessions, 1000 * 1024); });
        state.counters["peak"] = many.peak;
        state.counters["peak_one"] = one.peak;
        state.counters["before"] = many.before;
    }
}

// The memory above `before` (MiB) from now on for 30 s: what it is at once, at the end, and when it
// is first within 64 MiB.
struct Afterwards {
    double atOnce = 0;
    double after30 = 0;
    double back = -1;
};

Afterwards watchForThirtySeconds(double before)
{
    Afterwards seen;
    const auto ended = Clock::now();
    seen.atOnce = static_cast<double>(support::residentMemory()) / mebibyte - before;
    while (Clock::now() - ended < std::chrono::seconds(30)) {
        const double over = static_cast<double>(support::residentMemory()) / mebibyte - before;
        if (seen.back < 0 && over <= 64)
            seen.back = std::chrono::duration<double>(Clock::now() - ended).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    seen.after30 = static_cast<double>(support::residentMemory()) / mebibyte - before;
    return seen;
}

void sessionBurst(benchmark::State &state)
{
    const int sessions = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const Measured burst = measure([&] { support::holdLinesThenClose(database(), sessions, 1000 * 1024); });
        const Afterwards seen = watchForThirtySeconds(burst.before);
        state.counters["peak"] = burst.peak;
        state.counters["before"] = burst.before;
        state.counters["after"] = seen.atOnce;
        state.counters["after_30"] = seen.after30;
        state.counters["back_s"] = seen.back;
    }
}

} // namespace

BENCHMARK(largestReplies)->Name("LargestReplies")->Arg(4)->Arg(10)->Arg(30)->Arg(100)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ordinaryReplies)->Name("OrdinaryReplies")->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(longTextDetails)->Name("LongTextDetails")->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(longTextSummary)->Name("LongTextSummary")->Arg(8)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(besideSlowReaders)
    ->Name("BesideSlowReaders")
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 4096})
    ->Args({3, 0})
    ->Args({3, 80000})
    ->Args({10, 0})
    ->Args({10, 80000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(heldLines)->Name("HeldLines")->Arg(800)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(sessionBurst)->Name("SessionBurst")->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
