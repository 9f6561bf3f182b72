#pragma once

#include <chrono>
#include <optional>

struct sqlite3;

namespace quillbrook {

// The time budget of one statement on a connection, watched while the object lives: SQLite's
// progress handler interrupts the statement once the budget is used up (SQLITE_INTERRUPT). Our
// build of SQLite runs the handler after every function call (SQLite's own and ours, aggregate
// steps too) besides every thousand steps at loops, so a statement ends at its budget plus the
// cost of one call. Work that runs inside one SQLite call, where the handler never fires (a sort
// comparing with the localized collation), looks at passed() itself. Without a budget nothing is
// watched.
class StatementDeadline {
public:
    StatementDeadline(sqlite3 *handle, std::optional<std::chrono::milliseconds> budget);
    ~StatementDeadline();
    StatementDeadline(const StatementDeadline &) = delete;
    StatementDeadline &operator=(const StatementDeadline &) = delete;

    // Whether a statement watched on this thread has used up its budget.
    static bool passed();
    // passed() by the coarse clock: a few nanoseconds instead of a few dozen, and a few
    // milliseconds late at most. For what runs once per call or value (the progress handler, a
    // function that ends its own long loop).
    static bool passedCoarse();

private:
    sqlite3 *m_handle;
    std::chrono::steady_clock::time_point m_end;
    bool m_active = false;
    const StatementDeadline *m_previous;
};

} // namespace quillbrook
