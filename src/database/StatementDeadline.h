#pragma once

#include <chrono>
#include <optional>

struct sqlite3;

namespace quillbrook {

// The time budget of one statement on a connection, watched while the object lives, from the
// statement's preparation to its end. One watchdog thread of the process raises the connection's
// interrupt flag (sqlite3_interrupt) once the budget is used up, and raises it again every
// couple of milliseconds until the object goes: SQLite clears the flag as a statement starts
// preparing and as it starts running. SQLite looks at the flag at every loop, and our build also
// after every function call and while it prepares a statement (cmake/sqlite-progress-after-calls.patch,
// cmake/sqlite-interruptible-prepare.patch), so a statement ends with SQLITE_INTERRUPT within a
// few milliseconds and one call of its budget. The flag is raised only while the object lives
// (under the watchdog's lock): never for a later statement of the connection. Work that runs inside
// one SQLite call without a look at the flag (a sort comparing with the localized collation, our
// own functions' loops) looks at passed() itself. Without a budget nothing is watched.
class StatementDeadline {
public:
    StatementDeadline(sqlite3 *handle, std::optional<std::chrono::milliseconds> budget);
    ~StatementDeadline();
    StatementDeadline(const StatementDeadline &) = delete;
    StatementDeadline &operator=(const StatementDeadline &) = delete;

    // Whether a statement watched on this thread has used up its budget.
    static bool passed();
    // passed() by the coarse clock: a few nanoseconds instead of a few dozen, and a few
    // milliseconds late at most. For what runs once per call or value (a function that ends its
    // own long loop).
    static bool passedCoarse();

    // When the connection is interrupted: end of the budget plus at most this, and again every
    // this long while the statement still runs.
    static constexpr std::chrono::milliseconds repeat{2};

private:
    friend class DeadlineWatchdog;

    sqlite3 *m_handle;
    std::chrono::steady_clock::time_point m_end;
    bool m_active = false;
    const StatementDeadline *m_previous;
};

} // namespace quillbrook
