/*
 * Checks that OperationStop keeps a stack of stop tokens for each thread. Constructing one makes
 * its token current, and destroying it brings back the one before. throwIfRequested looks only at
 * the current token.
 */
#include "database/OperationStop.h"

#include "database/CancellationError.h"

#include <gtest/gtest.h>

#include <future>
#include <stop_token>

namespace quillbrook {
namespace {

// The innermost stop of the thread holds until it goes, an empty one included; other threads keep
// their own.
TEST(OperationStop, TheInnermostStopOfTheThreadHolds)
{
    EXPECT_FALSE(OperationStop::current().stop_possible());
    EXPECT_NO_THROW(OperationStop::throwIfRequested());
    std::stop_source outer;
    std::stop_source inner;
    {
        const OperationStop outerStop(outer.get_token());
        EXPECT_EQ(OperationStop::current(), outer.get_token());
        {
            const OperationStop innerStop(inner.get_token());
            EXPECT_EQ(OperationStop::current(), inner.get_token());
            // A stop requested on the outer token does not show while the inner one is current.
            outer.request_stop();
            EXPECT_NO_THROW(OperationStop::throwIfRequested());
            {
                // An empty token hides every outer one for as long as it lives.
                const OperationStop none{std::stop_token()};
                EXPECT_FALSE(OperationStop::current().stop_possible());
            }
            EXPECT_EQ(OperationStop::current(), inner.get_token());
            EXPECT_FALSE(std::async(std::launch::async, [] { return OperationStop::current().stop_possible(); }).get())
                << "another thread has none";
        }
        EXPECT_EQ(OperationStop::current(), outer.get_token());
        // Once the inner stop is gone, the outer request made earlier takes effect.
        EXPECT_THROW(OperationStop::throwIfRequested(), CancellationError);
    }
    EXPECT_FALSE(OperationStop::current().stop_possible());
}

} // namespace
} // namespace quillbrook
