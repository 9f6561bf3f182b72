#include "database/StatementDeadline.h"

#include <sqlite3.h>

#include <ctime>

namespace quillbrook {

namespace {

// Virtual-machine steps between two looks at the clock at loops; the machine also looks after
// every function call.
constexpr int kProgressInterval = 1000;

thread_local const StatementDeadline *t_current = nullptr;

// By the coarse clock: SQLite runs this after every function call too, for the agent's ordinary
// statements as well (an aggregate over a whole table makes a call per row).
int checkDeadline(void *)
{
    return StatementDeadline::passedCoarse() ? 1 : 0;
}

} // namespace

StatementDeadline::StatementDeadline(sqlite3 *handle, std::optional<std::chrono::milliseconds> budget)
    : m_handle(handle), m_previous(t_current)
{
    if (!budget)
        return;
    // Clamped, as a budget near the clock's range would overflow the time point.
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::steady_clock::time_point::max() - now;
    if (*budget <= std::chrono::milliseconds::zero())
        m_end = std::chrono::steady_clock::time_point::min(); // used up already, by either clock
    else if (*budget >= std::chrono::duration_cast<std::chrono::milliseconds>(room))
        m_end = std::chrono::steady_clock::time_point::max();
    else
        m_end = now + *budget;
    sqlite3_progress_handler(m_handle, kProgressInterval, checkDeadline, nullptr);
    m_active = true;
    t_current = this;
}

StatementDeadline::~StatementDeadline()
{
    if (!m_active)
        return;
    sqlite3_progress_handler(m_handle, 0, nullptr, nullptr);
    t_current = m_previous;
}

bool StatementDeadline::passed()
{
    return t_current && std::chrono::steady_clock::now() >= t_current->m_end;
}

bool StatementDeadline::passedCoarse()
{
    if (!t_current)
        return false;
    // The steady clock is CLOCK_MONOTONIC; its coarse reading lags it by less than a tick.
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
        return passed();
    const auto since = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    return std::chrono::steady_clock::time_point(
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(since)) >= t_current->m_end;
}

} // namespace quillbrook
