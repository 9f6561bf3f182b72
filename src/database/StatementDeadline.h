#pragma once

#include <chrono>
#include <optional>

struct sqlite3;

namespace quillbrook {

// The time budget of one statement on a connection, watched while the object lives: SQLite's
// progress handler interrupts the statement once the budget is used up (SQLITE_INTERRUPT). Work
// that runs inside one SQLite call, where the handler never fires (a sort comparing with the
// localized collation), looks at passed() itself. Without a budget nothing is watched.
class StatementDeadline {
public:
    StatementDeadline(sqlite3 *handle, std::optional<std::chrono::milliseconds> budget);
    ~StatementDeadline();
    StatementDeadline(const StatementDeadline &) = delete;
    StatementDeadline &operator=(const StatementDeadline &) = delete;

    // Whether a statement watched on this thread has used up its budget.
    static bool passed();
    // passed() by the coarse clock: a few nanoseconds instead of a few dozen, and a few
    // milliseconds late at most. For functions SQLite calls once per value: SQLite runs its
    // progress handler only between rows and at loops, never between the calls of one row's
    // expressions, so such a function is where a long row can be stopped.
    static bool passedCoarse();

private:
    sqlite3 *m_handle;
    std::chrono::steady_clock::time_point m_end;
    bool m_active = false;
    const StatementDeadline *m_previous;
};

} // namespace quillbrook
