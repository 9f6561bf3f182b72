// What many MCP sessions at once cost the process that serves them, served as the agent serves
// them (tests/tools/SessionLoad.h). Reported in MiB above the memory resident before the burst:
//  - LargestReplies/30: 30 sessions ask for the largest sql_query reply (16 MiB) at once:
//    "peak" and, as the floor, "peak_one" for one session alone ("x_one" = peak / peak_one);
//    "after" is the memory 30 s after the burst ended, "back_s" the seconds until it was back
//    within 64 MiB of its size before (target: peak under 1 GiB, back within 30 s);
//  - HeldLines/800: 800 sessions each send 1,000 KiB of a line and then close at once, so that
//    every last line is read to its end and answered; "peak" and the floor "peak_one".
//  - SessionBurst/2000: 2,000 sessions each send 1,000 KiB of a line and close; "after" is the
//    memory above before right after the last one ended, "after_30" 30 s later, "back_s" the
//    seconds until it was within 64 MiB of before (target: within 30 s), "peak" as above.

#include "BenchSupport.h"
#include "tools/SessionLoad.h"
#include "database/MoneyMoneyDatabase.h"
#include "support/FixtureDatabase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <thread>

#include <malloc.h>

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

void largestReplies(benchmark::State &state)
{
    const int sessions = static_cast<int>(state.range(0));
    const std::string request = support::largestReplyRequest();
    support::askAtOnce(database(), 1, request); // the snapshot and the statement's first run
    for (auto _ : state) {
        const Measured one = measure([&] { support::askAtOnce(database(), 1, request); });
        support::Burst burst;
        const Measured many = measure([&] { burst = support::askAtOnce(database(), sessions, request); });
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
        state.counters["refused"] = static_cast<double>(burst.refusals);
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

BENCHMARK(largestReplies)->Name("LargestReplies")->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(heldLines)->Name("HeldLines")->Arg(800)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(sessionBurst)->Name("SessionBurst")->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
