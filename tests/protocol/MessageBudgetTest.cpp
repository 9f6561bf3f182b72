#include "protocol/MessageBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace quillbrook::protocol {
namespace {

using namespace std::chrono_literals;

TEST(MessageBudgetTest, OnlyTheFirstHoldersGetTheAllowance)
{
    MessageBudget budget(100, 10, 2);
    auto first = std::make_unique<MessageBudget::Share>(budget);
    MessageBudget::Share second(budget);
    MessageBudget::Share third(budget);
    EXPECT_EQ(first->allowance(), 10u);
    EXPECT_EQ(second.allowance(), 10u);
    EXPECT_EQ(third.allowance(), 0u) << "every seat was taken";

    // Without a seat everything held comes from the shared capacity.
    EXPECT_TRUE(second.cover(10));
    EXPECT_TRUE(third.cover(10));
    EXPECT_EQ(budget.taken(), 10u);

    first.reset();
    const MessageBudget::Share fourth(budget);
    EXPECT_EQ(fourth.allowance(), 10u) << "a seat given back is taken again";
}

TEST(MessageBudgetTest, OnlyShortLinesTakeTheReserve)
{
    constexpr std::size_t shortLine = MessageBudget::shortLine;
    MessageBudget budget(shortLine * 2, 0, SIZE_MAX, 10s, shortLine);
    MessageBudget::Share longLine(budget);
    MessageBudget::Share shortOne(budget);
    MessageBudget::Share another(budget);

    // A long line takes the capacity, never the reserve.
    ASSERT_TRUE(longLine.coverLine(shortLine * 2));
    EXPECT_FALSE(longLine.coverLine(shortLine * 2 + 1));
    EXPECT_EQ(budget.reserved(), 0u);

    // Short lines take the reserve while the capacity is used up, as long as they stay short.
    EXPECT_TRUE(shortOne.coverLine(shortLine / 2));
    EXPECT_EQ(shortOne.reserved(), shortLine / 2);
    EXPECT_FALSE(shortOne.coverLine(shortLine + 1)) << "grown long, it needs the capacity";
    EXPECT_EQ(shortOne.reserved(), shortLine / 2) << "a refused share is unchanged";
    EXPECT_FALSE(another.coverLine(shortLine / 2 + 1)) << "the reserve is used up";
    EXPECT_TRUE(another.coverLine(shortLine / 2));

    // Once the capacity has room a short line that grows moves there, whole.
    longLine.coverLine(0);
    EXPECT_TRUE(shortOne.coverLine(shortLine + 1));
    EXPECT_EQ(shortOne.reserved(), 0u);
    EXPECT_EQ(shortOne.taken(), shortLine + 1);
    EXPECT_EQ(budget.reserved(), shortLine / 2);

    // Covering less always succeeds, in the part the share holds.
    EXPECT_TRUE(another.coverLine(10));
    EXPECT_EQ(another.reserved(), 10u);
    EXPECT_TRUE(another.coverLine(0));
    EXPECT_EQ(budget.reserved(), 0u);
}

TEST(MessageBudgetTest, AnAnswerTakesItsTurnAndRequestsAreRefusedMeanwhile)
{
    MessageBudget budget(100, 0, SIZE_MAX, 10s);
    MessageBudget::Share request(budget);
    MessageBudget::Share first(budget);
    MessageBudget::Share second(budget);

    // Requests hold the budget up: an answer still goes, alone, beyond the capacity.
    ASSERT_TRUE(request.cover(100));
    ASSERT_TRUE(first.coverInTurn(150));
    EXPECT_EQ(budget.taken(), 250u);
    request.cover(0);
    EXPECT_FALSE(request.cover(1)) << "requests are refused while an answer exceeds the capacity";

    // The next answer waits until the first one gives its bytes back.
    auto waiting = std::async(std::launch::async, [&] { return second.coverInTurn(80); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    first.cover(0);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(budget.taken(), 80u);

    // An answer that fits beside others needs no turn of its own.
    MessageBudget::Share small(budget);
    EXPECT_TRUE(small.coverInTurn(20));
    EXPECT_EQ(budget.taken(), 100u);
}

TEST(MessageBudgetTest, AnAnswerWhoseTurnDoesNotComeGivesUpHoldingNothing)
{
    MessageBudget budget(100, 0, SIZE_MAX, 50ms);
    MessageBudget::Share holding(budget);
    MessageBudget::Share late(budget);
    MessageBudget::Share next(budget);
    ASSERT_TRUE(holding.coverInTurn(90));
    EXPECT_FALSE(late.coverInTurn(50));
    EXPECT_EQ(late.taken(), 0u);
    EXPECT_TRUE(next.coverInTurn(10)) << "who gave up leaves the line";
    holding.cover(0);
    EXPECT_EQ(budget.taken(), 10u);
}

TEST(MessageBudgetTest, AnAnswerThatStepsAsideLetsTheNextGoWhileItsRoomLasts)
{
    // Room aside for 250 bytes: two and a half times the capacity.
    MessageBudget budget(100, 0, SIZE_MAX, 50ms);
    MessageBudget::Share first(budget);
    MessageBudget::Share second(budget);
    MessageBudget::Share third(budget);
    MessageBudget::Share fourth(budget);
    ASSERT_TRUE(first.coverInTurn(150));
    EXPECT_FALSE(second.tryCoverInTurn(150)) << "the turn is held";
    EXPECT_EQ(second.taken(), 0u);

    EXPECT_TRUE(first.stepAside());
    EXPECT_EQ(budget.taken(), 0u);
    EXPECT_EQ(budget.takenAside(), 150u);
    EXPECT_TRUE(second.tryCoverInTurn(150)) << "the next answer goes at once";
    EXPECT_FALSE(second.stepAside()) << "no room aside for a second one of 150";
    EXPECT_FALSE(third.coverInTurn(10)) << "so it keeps its turn";

    // What stepped aside is given back there.
    first.cover(0);
    EXPECT_EQ(budget.takenAside(), 0u);
    EXPECT_TRUE(second.stepAside());
    EXPECT_TRUE(third.coverInTurn(90));
    EXPECT_TRUE(fourth.cover(10));
    EXPECT_FALSE(fourth.cover(11)) << "bytes aside do not take requests' room";
    second.cover(0);
    third.cover(0);
    EXPECT_EQ(budget.taken() + budget.takenAside(), 10u);
}

} // namespace
} // namespace quillbrook::protocol
