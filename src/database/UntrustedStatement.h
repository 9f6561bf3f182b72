#pragma once

#include <cstddef>
#include <cstdint>

struct sqlite3;

namespace quillbrook {

// The bounds SQLite's own advice for running untrusted SQL asks for, applied to a connection while
// one statement written by an agent is prepared and run, and lifted again when it ends, so the
// system's own statements keep SQLite's defaults. While it lasts:
// - tighter limits: values of at most 32 MiB, statements of at most 100,000 bytes, 200 result
//   columns, expressions 100 deep, 10 compound parts, LIKE and GLOB patterns of 50 bytes, 100
//   parameters, 32 function arguments, programs of 100,000 operations, no attached databases;
// - SQLite may take at most `heapAllowance` more heap than it held at the start (a hard limit:
//   allocations beyond fail with SQLITE_NOMEM).
// Every statement of a connection runs instr(), replace(), LIKE and GLOB in linear time
// (LinearFunctions).
//
// The heap limit is process-wide: it assumes, as the database object guarantees, that no other
// statement runs in the process meanwhile.
class UntrustedStatement {
public:
    static constexpr int maxValueLength = 32 * 1024 * 1024;
    static constexpr int maxSqlLength = 100000;
    static constexpr int maxLikePatternLength = 50;
    static constexpr std::int64_t heapAllowance = 128 * 1024 * 1024;

    explicit UntrustedStatement(sqlite3 *handle);
    ~UntrustedStatement();
    UntrustedStatement(const UntrustedStatement &) = delete;
    UntrustedStatement &operator=(const UntrustedStatement &) = delete;

private:
    static constexpr std::size_t kLimitCount = 11;

    sqlite3 *m_handle;
    int m_previousLimits[kLimitCount];
    std::int64_t m_previousHeapLimit;
    std::int64_t m_previousSoftHeapLimit;
};

} // namespace quillbrook
