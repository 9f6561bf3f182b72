/*
 * Holds each thread's innermost turn limit in a thread-local: a constructor saves the outer limit
 * and sets its own, and the destructor puts the saved one back, so nested limits unwind in reverse
 * order.
 */
#include "database/TurnDeadline.h"

namespace quillbrook {

namespace {

thread_local std::optional<TurnDeadline::Clock::time_point> currentLimit;

} // namespace

TurnDeadline::TurnDeadline(std::optional<Clock::time_point> limit) : m_outer(currentLimit)
{
    if (limit)
        currentLimit = limit;
}

TurnDeadline::~TurnDeadline()
{
    currentLimit = m_outer;
}

std::optional<TurnDeadline::Clock::time_point> TurnDeadline::current()
{
    return currentLimit;
}

std::string DatabaseBusyError::description() const
{
    return "Server busy: other sessions' requests hold the database for now; ask again later";
}

} // namespace quillbrook
