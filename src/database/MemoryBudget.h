#pragma once

#include <cstdint>

namespace quillbrook {

// A bound on the heap SQLite takes on one thread while an object of this class lives there: an
// allocation that would take the thread's count past `allowance` fails, and SQLite answers
// SQLITE_NOMEM. Meant for one statement written by an agent, so that it cannot exhaust the
// process, while
// - pages of database files held in page caches never count: a statement that reads a large
//   database on a cold snapshot would otherwise fail for the cache's sake, and the cache is
//   bounded by its own size;
// - other threads never count: another session's statement runs with its own bound or none.
// Pages of the statement's in-memory temporary tables (sorts, DISTINCT, recursive queues) do count.
//
// The count rests on an allocator and a page cache wrapper that SQLite takes only before it
// starts: this library hands them over while the program starts, before any SQLite call. The same
// allocator takes the pages of files' page caches from PageArena, apart from the heap.
class MemoryBudget {
public:
    explicit MemoryBudget(std::int64_t allowance);
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    // The bytes counted on this thread so far, the allocator's own rounding included.
    std::int64_t used() const;

    // Whether an allocation on this thread failed while this budget lived: one past the allowance,
    // or one the system could not give. SQLite answers SQLITE_NOMEM also where no allocation failed
    // (a program past its operation limit), so this tells a true shortage from that.
    bool refused() const;

    // Whether SQLite took the counting allocator (false when SQLite had started before).
    static bool installed();

private:
    std::uint64_t m_previousId;
    std::int64_t m_previousUsed;
    std::int64_t m_previousAllowance;
    bool m_previousRefused;
};

} // namespace quillbrook
