#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

struct sqlite3;

namespace quillbrook {

// The time budget of one statement on a connection, watched while the object lives, from the
// statement's preparation to its end. One watchdog thread of the process raises the connection's
// interrupt flag (sqlite3_interrupt) once the budget is used up, and again every couple of
// milliseconds until the object goes, as SQLite clears the flag when a statement starts to prepare
// and to run. SQLite looks at the flag at every loop, and our build also after every function call
// and while it prepares a statement (cmake/sqlite-progress-after-calls.patch and
// cmake/sqlite-interruptible-prepare.patch), so a statement ends with SQLITE_INTERRUPT a few
// milliseconds and at most one call after its budget. The flag is raised under the watchdog's lock
// and only while the object lives: never for a later statement of the connection. Work that runs
// inside one SQLite call without a look at the flag (a sort comparing with the localized
// collation, our own functions' loops) looks at passed() itself.
//
// The thread's OperationStop ends a statement the same way, budget or not: once its stop is
// requested the watchdog interrupts the connection at once and then as it does past a budget, and
// passed() holds. Without a budget and without a stop that can be requested nothing is watched.
class StatementDeadline {
public:
    StatementDeadline(sqlite3 *handle, std::optional<std::chrono::milliseconds> budget);
    ~StatementDeadline();
    StatementDeadline(const StatementDeadline &) = delete;
    StatementDeadline &operator=(const StatementDeadline &) = delete;

    // Whether a statement watched on this thread has used up its budget or was asked to stop.
    static bool passed();
    // passed() by the coarse clock: a few nanoseconds instead of a few dozen, and a few
    // milliseconds late at most. For what runs once per call or value (a function that ends its
    // own long loop).
    static bool passedCoarse();

    // Whether the stop of the thread's OperationStop was requested while this statement was
    // watched: it then ended for that, whatever SQLite reports.
    bool stopped() const;

private:
    friend class DeadlineWatchdog;

    // How often a connection is interrupted again while its statement runs on past its budget.
    static constexpr std::chrono::milliseconds repeat{2};

    // Tells the watchdog that a stop was requested.
    struct WakeWatchdog {
        void operator()() const;
    };

    bool usedUp(std::chrono::steady_clock::time_point now) const;

    sqlite3 *m_handle;
    std::chrono::steady_clock::time_point m_end = std::chrono::steady_clock::time_point::max();
    std::stop_token m_stop;
    bool m_active = false;
    const StatementDeadline *m_previous;
    std::optional<std::stop_callback<WakeWatchdog>> m_wakeOnStop;
};

} // namespace quillbrook
