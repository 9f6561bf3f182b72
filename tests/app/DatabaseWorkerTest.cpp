// The setup model's database worker on sample databases of the fixture generator: its end stops
// the job it finds running, wherever that job's database operation waits.

#include "model/DatabaseWorker.h"

#include "database/CancellationError.h"
#include "database/MoneyMoneyDatabase.h"
#include "database/OperationStop.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "support/MoneyMoneyWriting.h"
#include "support/TemporaryFolder.h"
#include "support/ThreadState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillbrook::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DatabaseWorkerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        templates = std::make_unique<support::TemporaryFolder>("quillbrook-worker");
        fixtures::FixtureOptions options;
        options.transactions = 20;
        fixtures::writeDatabase((templates->path() / "sample.sqlite").string(), options);
    }
    static void TearDownTestSuite() { templates.reset(); }

    void SetUp() override
    {
        fs::create_directories(live.parent_path());
        fs::copy_file(templates->path() / "sample.sqlite", live);
    }

    // An object on the live file whose sharing choice is read through `hook`.
    std::shared_ptr<MoneyMoneyDatabase> make(std::function<void()> hook)
    {
        SnapshotManager snapshots(MoneyMoneyLocation{live}, root.path() / "snapshots");
        snapshots.retryInterval = 5ms;
        return MoneyMoneyDatabase::create(
            [hook = std::move(hook)] {
                hook();
                return AccountAccess::all();
            },
            std::move(snapshots), 1h, [] {
                return std::vector<PasswordLookup>{
                    [] { return std::optional(PasswordCandidate{fixtures::kDefaultPassword}); }};
            });
    }

    // MoneyMoney writes: a hot journal, and a new modification time.
    void startWriting() const
    {
        support::writeHotJournal(live);
        support::nudgeModification(live);
    }
    void stopWriting() const { fs::remove(MoneyMoneyLocation{live}.journalURL()); }

    static inline std::unique_ptr<support::TemporaryFolder> templates;

    support::TemporaryFolder root{"quillbrook-worker"};
    fs::path live = fixtures::databasePath((root.path() / "home").string());
};

// The worker goes (the app quits) while its job waits for MoneyMoney's lock, for its turn behind
// another caller, or on a statement that runs on: the job's operation ends with CancellationError
// at once, not when its wait would end, and the object serves the next operation.
TEST_F(DatabaseWorkerTest, ItsEndStopsTheRunningJobWhereverItWaits)
{
    const std::string endless = "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r) SELECT count(*) FROM r";
    enum class Wait { snapshot, inLine, statement };
    struct Case {
        const char *what;
        Wait wait;
    };
    const std::vector<Case> cases = {
        {"waiting for MoneyMoney's lock (a hot journal)", Wait::snapshot},
        {"waiting for its turn behind another caller", Wait::inLine},
        {"running a statement without end", Wait::statement},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<std::thread::id> holderThread;
        std::promise<void> held;
        std::promise<void> letGo;
        std::shared_future<void> released = letGo.get_future().share();
        const auto database = make([&] {
            if (std::this_thread::get_id() != holderThread)
                return;
            held.set_value();
            // Bounded, so that a worker that waits for the job cannot wait for ever.
            released.wait_for(30s);
        });
        database->status();
        std::thread holder;
        if (c.wait == Wait::snapshot) {
            startWriting();
        } else if (c.wait == Wait::inLine) {
            holder = std::thread([&] {
                holderThread = std::this_thread::get_id();
                database->query("SELECT 1");
            });
            held.get_future().wait();
        }

        std::string outcome = "not run";
        std::atomic<pid_t> jobThread{0};
        {
            DatabaseWorker worker;
            worker.run([&] {
                jobThread = gettid();
                try {
                    if (c.wait == Wait::statement)
                        database->query(endless, {}, SQLiteConnection::noLimit, 60'000ms);
                    else
                        database->status();
                    outcome = "returned";
                } catch (const CancellationError &) {
                    outcome = "cancelled";
                } catch (const std::exception &error) {
                    outcome = error.what();
                }
                return 0;
            });
            while (jobThread == 0)
                std::this_thread::sleep_for(1ms);
            if (c.wait == Wait::statement)
                support::waitForProcessorTicks(jobThread, 20);
            else
                support::waitUntilAsleep(jobThread);
        }
        EXPECT_EQ(outcome, "cancelled");

        letGo.set_value();
        if (holder.joinable())
            holder.join();
        stopWriting();
        EXPECT_EQ(database->status().userVersion, 220);
        EXPECT_FALSE(database->query("SELECT count(*) FROM accounts").rows.empty());
    }
}

// A job runs under the worker's OperationStop, which its end requests after it has dropped the
// jobs not started: their futures end cancelled, without a result.
TEST_F(DatabaseWorkerTest, ItsEndDropsTheJobsNotStartedAndStopsTheRunningOne)
{
    std::promise<void> entered;
    QFuture<int> running;
    QFuture<int> queued;
    std::atomic<bool> queuedRan{false};
    {
        DatabaseWorker worker;
        running = worker.run([&] {
            entered.set_value();
            const std::stop_token stop = OperationStop::current();
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            return 1;
        });
        queued = worker.run([&] {
            queuedRan = true;
            return 2;
        });
        entered.get_future().wait();
    }
    EXPECT_EQ(running.result(), 1);
    EXPECT_FALSE(queuedRan);
    EXPECT_TRUE(queued.isCanceled());
}

} // namespace
} // namespace quillbrook::app
