/*
 * Tightens a connection for one agent-written statement and loosens it again afterwards. The
 * constructor sets each SQLite limit from the table, keeps the value it replaced, and installs the
 * agent's AccessPolicy. The destructor reinstalls the ordinary policy and restores every saved
 * limit. The message helpers turn SQLite's errors into the texts an agent is shown.
 */
#include "database/UntrustedStatement.h"

#include "database/AccessPolicy.h"

#include <sqlite3.h>

#include <cstring>
#include <iterator>

namespace quillbrook {

namespace {

struct Limit {
    int id;
    int value;
};

constexpr Limit kLimits[] = {
    {SQLITE_LIMIT_LENGTH, UntrustedStatement::maxValueLength},
    {SQLITE_LIMIT_SQL_LENGTH, UntrustedStatement::maxSqlLength},
    {SQLITE_LIMIT_COLUMN, 200},
    {SQLITE_LIMIT_EXPR_DEPTH, 100},
    {SQLITE_LIMIT_COMPOUND_SELECT, 10},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, UntrustedStatement::maxLikePatternLength},
    {SQLITE_LIMIT_VARIABLE_NUMBER, 100},
    {SQLITE_LIMIT_FUNCTION_ARG, 32},
    {SQLITE_LIMIT_ATTACHED, 0},
    {SQLITE_LIMIT_TRIGGER_DEPTH, 10},
    {SQLITE_LIMIT_VDBE_OP, 100000},
};

} // namespace

UntrustedStatement::UntrustedStatement(sqlite3 *handle) : m_handle(handle)
{
    // kLimitCount sizes m_previousLimits in the header. A limit added to the table without raising
    // the count stops the build here.
    static_assert(std::size(kLimits) == kLimitCount);
    // sqlite3_limit returns the value it replaces, so the destructor can restore exactly what the
    // connection had before, not SQLite's defaults.
    for (std::size_t i = 0; i < kLimitCount; ++i)
        m_previousLimits[i] = sqlite3_limit(handle, kLimits[i].id, kLimits[i].value);
    AccessPolicy::installForAgent(handle, m_refusedFunction);
}

std::string UntrustedStatement::tooBigMessage(const char *message, bool statementTooLong)
{
    static constexpr const char *explained = "string or blob too big: ";
    if (statementTooLong)
        return sqlTooLongMessage;
    // Only a message that already begins with SQLite's own prefix is passed through unchanged. A
    // null message or any other text gets valueTooLongMessage.
    if (message && std::strncmp(message, explained, std::strlen(explained)) == 0)
        return message;
    return valueTooLongMessage;
}

std::string UntrustedStatement::parameterTooLongMessage(int index)
{
    return "string or blob too big: values and table rows in an agent's statement may be at most 64 KiB long; "
           "parameter " + std::to_string(index) + " is longer: pass a shorter value";
}

std::string UntrustedStatement::noMemoryMessage(const char *message, bool preparing) const
{
    // A refusal counted by the budget is checked first, so memory running out while preparing is
    // reported as memory and not as a program too large.
    if (m_budget.refused())
        return outOfMemoryMessage;
    // Without the counting allocator no failure is seen, so nothing tells the two apart.
    if (preparing && MemoryBudget::installed())
        return programTooLargeMessage;
    return message ? message : "out of memory";
}

UntrustedStatement::~UntrustedStatement()
{
    AccessPolicy::install(m_handle);
    for (std::size_t i = 0; i < kLimitCount; ++i)
        sqlite3_limit(m_handle, kLimits[i].id, m_previousLimits[i]);
}

} // namespace quillbrook
