#include "database/UntrustedStatement.h"

#include <sqlite3.h>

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
    static_assert(std::size(kLimits) == kLimitCount);
    for (std::size_t i = 0; i < kLimitCount; ++i)
        m_previousLimits[i] = sqlite3_limit(handle, kLimits[i].id, kLimits[i].value);
    m_previousHeapLimit = sqlite3_hard_heap_limit64(-1);
    // Setting the hard limit lowers the soft one too, which would then stay lowered.
    m_previousSoftHeapLimit = sqlite3_soft_heap_limit64(-1);
    const std::int64_t limit = sqlite3_memory_used() + heapAllowance;
    if (m_previousHeapLimit <= 0 || limit < m_previousHeapLimit)
        sqlite3_hard_heap_limit64(limit);
}

UntrustedStatement::~UntrustedStatement()
{
    sqlite3_hard_heap_limit64(m_previousHeapLimit);
    sqlite3_soft_heap_limit64(m_previousSoftHeapLimit);
    for (std::size_t i = 0; i < kLimitCount; ++i)
        sqlite3_limit(m_handle, kLimits[i].id, m_previousLimits[i]);
}

} // namespace quillbrook
