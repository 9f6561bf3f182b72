// What many sessions at once cost the process that serves them, as the agent serves them: the peak
// resident memory read from /proc against the memory resident before the burst, with wide margins
// (the machine is shared). Without a shared bound the first burst took about 140 MB a session and
// kept most of it, the second about 2.7 MB a session.

#include "SessionLoad.h"

#include "database/MoneyMoneyDatabase.h"
#include "fixtures/MoneyMoneyFixture.h"
#include "protocol/JsonRpc.h"
#include "support/FixtureDatabase.h"
#include "support/Sanitizer.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <malloc.h>

namespace quillbrook::support {
namespace {

constexpr std::size_t mebibyte = 1024 * 1024;

class ReplyMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto live = m_folder.path() / "MoneyMoney.sqlite";
        fixtures::writeDatabase(live.string(), sampleOptions());
        m_database = openDatabase(live, m_folder.path() / "snapshots");
    }

    // The memory resident once the set-up's own garbage is given back, and the peak started anew.
    std::size_t settledMemory()
    {
        malloc_trim(0);
        resetPeakMemory();
        return residentMemory();
    }

    TemporaryFolder m_folder;
    std::shared_ptr<MoneyMoneyDatabase> m_database;
};

TEST_F(ReplyMemoryTest, SessionsAskingForTheLargestReplyAtOnceTakeTurnsAndGiveTheMemoryBack)
{
    // A large buffer freed before the first session (the agent reads files before it serves): glibc
    // then keeps that much at the top of each thread's heap unless the server says otherwise.
    {
        std::vector<char> large(24 * mebibyte);
        volatile char *touched = large.data();
        touched[large.size() - 1] = 1;
    }
    const std::string request = largestReplyRequest();
    const Burst warmUp = askAtOnce(m_database, 1, request);
    ASSERT_EQ(warmUp.answers, 1u);
    ASSERT_EQ(warmUp.refusals, 0u);
    ASSERT_GT(warmUp.answerBytes, 7 * mebibyte) << "not the largest reply";
    ASSERT_LE(warmUp.answerBytes, protocol::jsonrpc::maxWrittenMessageBytes);

    const std::size_t before = settledMemory();
    // Replies are made one after another, each when its turn comes, however late: on a loaded
    // machine the last would wait past the limits of the agent's answers and be refused, as it
    // should be (one that never came would end the test at its time-out). A sanitizer build asks
    // fewer, as its replies are slower.
    constexpr int sessions = 16 / sanitizerTimeFactor;
    const Burst burst = askAtOnce(m_database, sessions, request, std::chrono::hours(1));
    const std::size_t peak = peakMemory();
    EXPECT_EQ(burst.answers, static_cast<std::size_t>(sessions));
    EXPECT_EQ(burst.refusals, 0u) << "every session gets its reply, one after another";
    EXPECT_LT(peak, before + 180 * mebibyte * sanitizerMemoryFactor)
        << "before " << before / mebibyte << " MiB, peak " << peak / mebibyte << " MiB";

    // The replies' memory goes back to the system once they are sent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (residentMemory() > before + 64 * mebibyte && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(residentMemory(), before + 64 * mebibyte + sanitizerQuarantineBytes)
        << "before " << before / mebibyte << " MiB";
}

TEST_F(ReplyMemoryTest, ResultsOfSessionsWaitingForTheirTurnAreNotKept)
{
    const std::string request = largestReplyRequest();
    ASSERT_EQ(askAtOnce(m_database, 1, request).refusals, 0u);
    const std::size_t before = settledMemory();
    // Kept while waiting, the results alone (4 MB each) would take 160 MiB.
    constexpr int sessions = 40 / sanitizerTimeFactor;
    const Burst burst = askAtOnce(m_database, sessions, request);
    const std::size_t peak = peakMemory();
    EXPECT_EQ(burst.answers, static_cast<std::size_t>(sessions));
    EXPECT_EQ(burst.refusals, burst.busy) << "each is answered, or refused as busy";
    EXPECT_LT(peak, before + 120 * mebibyte * sanitizerMemoryFactor)
        << "before " << before / mebibyte << " MiB, peak " << peak / mebibyte << " MiB";
}

TEST_F(ReplyMemoryTest, SlowReadersOfTheLargestRepliesHoldNoOtherSessionsReply)
{
    // Three clients take their largest replies just above the slowest pace allowed; a fourth
    // session's reply of 1 MB, asked meanwhile, is answered, not refused as busy. Its answer may
    // take 4 minutes, for a loaded machine: still well before a slow client could have taken its
    // whole reply (33 MB, 7 minutes at that pace), which it would wait for if they held it.
    const std::vector<AnswerTiming> timings = askBesideSlowReaders(
        m_database, 3, largestReplyRequest(), {sizedReplyRequest(10, 50 * 1000)}, 80 * 1000, std::chrono::minutes(4));
    ASSERT_EQ(timings.size(), 1u);
    EXPECT_GE(timings[0].whole, 0.0) << "the 1 MB reply was refused";
}

TEST_F(ReplyMemoryTest, ManySessionsHoldingLongLinesStayWithinTheSharedBound)
{
    const std::size_t before = settledMemory();
    constexpr int sessions = 400;
    const Burst burst = holdLinesThenClose(m_database, sessions, 1000 * 1024);
    const std::size_t peak = peakMemory();
    // Every line is answered: as the unfinished JSON it is, or as over the budget.
    EXPECT_EQ(burst.answers, static_cast<std::size_t>(sessions));
    EXPECT_EQ(burst.refusals, static_cast<std::size_t>(sessions));
    // The transports' buffers grow as their lines arrive: under AddressSanitizer each one they
    // outgrow waits in its quarantine.
    EXPECT_LT(peak, before + 400 * mebibyte * sanitizerMemoryFactor + sanitizerQuarantineBytes)
        << "before " << before / mebibyte << " MiB, peak " << peak / mebibyte << " MiB";
}

} // namespace
} // namespace quillbrook::support
