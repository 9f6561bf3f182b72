#pragma once

#include "database/MemoryBudget.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;

namespace quillbrook {

// The bounds SQLite's own advice for running untrusted SQL asks for, applied to a connection while
// one statement written by an agent is prepared and run, and lifted again when it ends, so the
// system's own statements keep SQLite's defaults. While it lasts:
// - tighter limits: values of at most 64 KiB, statements of at most 10,000 bytes, 200 result
//   columns, expressions 100 deep, 10 compound parts, LIKE and GLOB patterns of 50 bytes, 100
//   parameters, 32 function arguments, programs of 100,000 operations (SQLite grows a program by
//   doubling and refuses the step past it, so in fact 86,016, or up to 86,697 where glibc maps the
//   last steps on whole pages: src/database/README.md), no attached databases.
//   When the time budget runs out, SQLite is interrupted (StatementDeadline) and looks at that
//   after every function call, so a statement runs on past it by one call at most; the value limit
//   bounds what one call of SQLite's own functions costs (a fifth of a second for the costliest known, src/database/README.md), while
//   the largest values MoneyMoney stores are a few kilobytes;
// - the statement's own memory (values, sorts, temporary tables, functions' buffers) is bounded by
//   `heapAllowance` (MemoryBudget: allocations beyond fail with SQLITE_NOMEM); pages of the
//   database file in the page cache never count, nor does memory of other threads;
// - AccessPolicy refuses what no time budget can stop (full-text MATCH); refusedFunction() names it.
// Every statement of a connection runs instr(), replace(), LIKE and GLOB in linear time
// (LinearFunctions).
class UntrustedStatement {
public:
    static constexpr int maxValueLength = 64 * 1024;
    static constexpr int maxSqlLength = 10000;
    // What a statement beyond maxSqlLength, or one that makes a value beyond maxValueLength, is told.
    static constexpr const char *sqlTooLongMessage =
        "string or blob too big: an agent's statement may be at most 10000 bytes long";
    static constexpr const char *valueTooLongMessage =
        "string or blob too big: values and table rows in an agent's statement may be at most 64 KiB long; "
        "select shorter values, e.g. with substr() or length(), and leave out longer rows";
    // What a statement refused with SQLite's code for a value too big is told: `message`, SQLite's
    // own, where it already says why (the trim functions' refusal of too many characters), else
    // sqlTooLongMessage for a statement beyond maxSqlLength, else valueTooLongMessage.
    static std::string tooBigMessage(const char *message, bool statementTooLong);
    // What a statement is told when parameter `index` (1-based) is bound to a text or blob beyond
    // maxValueLength.
    static std::string parameterTooLongMessage(int index);
    // What a statement that SQLite failed with SQLITE_NOMEM is told: outOfMemoryMessage where an
    // allocation failed (the statement's own memory passed heapAllowance, or the system had none
    // left); programTooLargeMessage where none did while it was prepared, as SQLite reports its
    // limit on a program's operations with that code too; else `message`, SQLite's own.
    std::string noMemoryMessage(const char *message, bool preparing) const;
    static constexpr const char *outOfMemoryMessage =
        "out of memory: the statement needed more than its 128 MiB of memory and was stopped";
    static constexpr const char *programTooLargeMessage =
        "the statement is too large to compile: its program would pass SQLite's limit of operations for an "
        "agent's statement; make it simpler, with fewer references to common table expressions and views, "
        "smaller views or fewer terms";
    static constexpr int maxLikePatternLength = 50;
    static constexpr std::int64_t heapAllowance = 128 * 1024 * 1024;

    explicit UntrustedStatement(sqlite3 *handle);
    ~UntrustedStatement();
    UntrustedStatement(const UntrustedStatement &) = delete;
    UntrustedStatement &operator=(const UntrustedStatement &) = delete;

    // The function AccessPolicy refused to the statement as beyond a time budget; empty when none.
    const std::string &refusedFunction() const { return m_refusedFunction; }

private:
    static constexpr std::size_t kLimitCount = 11;

    sqlite3 *m_handle;
    int m_previousLimits[kLimitCount];
    MemoryBudget m_budget{heapAllowance};
    std::string m_refusedFunction;
};

} // namespace quillbrook
