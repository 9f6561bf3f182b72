#include "database/StatementDeadline.h"

#include "database/OperationStop.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <vector>

namespace quillbrook {

namespace {

thread_local const StatementDeadline *t_current = nullptr;

} // namespace

// The one thread that interrupts the connections whose statements ran out of time. A statement
// costs its thread no look at the clock: SQLite looks at the flag, one load.
class DeadlineWatchdog {
public:
    // Made once and never destroyed: its thread may be waiting while the process ends.
    static DeadlineWatchdog &instance()
    {
        static DeadlineWatchdog *const watchdog = new DeadlineWatchdog();
        return *watchdog;
    }

    void watch(const StatementDeadline *deadline)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_watched.push_back(deadline);
        }
        m_wake.notify_one();
    }

    // Looks at the watched deadlines again now: a stop was requested. Under the lock, so that a
    // watchdog between its look and its wait cannot miss it.
    void wake()
    {
        const std::lock_guard lock(m_mutex);
        m_wake.notify_one();
    }

    // After this returns the watchdog never touches the deadline's connection again.
    void forget(const StatementDeadline *deadline)
    {
        const std::lock_guard lock(m_mutex);
        if (const auto found = std::find(m_watched.begin(), m_watched.end(), deadline); found != m_watched.end())
            m_watched.erase(found);
    }

private:
    DeadlineWatchdog()
    {
        s_instance = this;
        // A child of fork() has only the forking thread: it gets a watchdog thread, lock and
        // condition of its own (the parent's waiting thread is not there to take a signal),
        // watching that thread's deadlines alone. The lock is held over the fork, so the list is
        // whole.
        pthread_atfork([] { s_instance->m_mutex.lock(); }, [] { s_instance->m_mutex.unlock(); },
                       [] { s_instance->restartInChild(); });
        start();
    }

    void start()
    {
        std::thread([this] { run(); }).detach();
    }

    void restartInChild()
    {
        // The old ones are left as they are: destroying them could wait for the parent's thread.
        new (&m_mutex) std::mutex();
        new (&m_wake) std::condition_variable();
        std::erase_if(m_watched, [](const StatementDeadline *deadline) {
            for (const StatementDeadline *own = t_current; own; own = own->m_previous) {
                if (own == deadline)
                    return false;
            }
            return true;
        });
        start();
    }

    [[noreturn]] void run()
    {
        using Clock = std::chrono::steady_clock;
        std::unique_lock lock(m_mutex);
        for (;;) {
            const auto now = Clock::now();
            auto next = Clock::time_point::max();
            for (const StatementDeadline *deadline : m_watched) {
                if (deadline->usedUp(now)) {
                    // Under the lock: the connection stays open and its statement unfinished meanwhile.
                    sqlite3_interrupt(deadline->m_handle);
                    next = std::min(next, now + StatementDeadline::repeat);
                } else {
                    next = std::min(next, deadline->m_end);
                }
            }
            if (next == Clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, next);
        }
    }

    static inline DeadlineWatchdog *s_instance = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // A handful at most: one per connection running an agent's statement.
    std::vector<const StatementDeadline *> m_watched;
};

void StatementDeadline::WakeWatchdog::operator()() const
{
    DeadlineWatchdog::instance().wake();
}

StatementDeadline::StatementDeadline(sqlite3 *handle, std::optional<std::chrono::milliseconds> budget)
    : m_handle(handle), m_stop(OperationStop::current()), m_previous(t_current)
{
    if (!m_stop.stop_possible())
        m_stop = {};
    if (!budget && !m_stop.stop_possible())
        return;
    if (budget) {
        // Clamped, as a budget near the clock's range would overflow the time point.
        const auto now = std::chrono::steady_clock::now();
        const auto room = std::chrono::steady_clock::time_point::max() - now;
        if (*budget <= std::chrono::milliseconds::zero())
            m_end = std::chrono::steady_clock::time_point::min(); // used up already, by either clock
        else if (*budget < std::chrono::duration_cast<std::chrono::milliseconds>(room))
            m_end = now + *budget;
    }
    DeadlineWatchdog::instance().watch(this);
    m_active = true;
    t_current = this;
    // A stop requested already wakes the watchdog right here.
    if (m_stop.stop_possible())
        m_wakeOnStop.emplace(m_stop, WakeWatchdog{});
}

StatementDeadline::~StatementDeadline()
{
    if (!m_active)
        return;
    // Waits for a wake-up that runs on the requesting thread; it touches only the watchdog.
    m_wakeOnStop.reset();
    DeadlineWatchdog::instance().forget(this);
    t_current = m_previous;
}

bool StatementDeadline::stopped() const
{
    return m_active && m_stop.stop_requested();
}

bool StatementDeadline::usedUp(std::chrono::steady_clock::time_point now) const
{
    return m_stop.stop_requested() || now >= m_end;
}

bool StatementDeadline::passed()
{
    if (!t_current)
        return false;
    // A statement watched for its stop alone reads no clock: a sort asks at every comparison.
    if (t_current->m_end == std::chrono::steady_clock::time_point::max())
        return t_current->m_stop.stop_requested();
    return t_current->usedUp(std::chrono::steady_clock::now());
}

bool StatementDeadline::passedCoarse()
{
    if (!t_current)
        return false;
    if (t_current->m_stop.stop_requested())
        return true;
    if (t_current->m_end == std::chrono::steady_clock::time_point::max())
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
