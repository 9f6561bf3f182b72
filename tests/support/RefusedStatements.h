#pragma once

#include "support/CteFanOut.h"

#include <string>
#include <vector>

namespace quillbrook::support {

// Agents' statements that SQLite cannot run for want of a statement, of room in its program or of
// memory, with the text each is refused with: the form of every SQLite error, the code agents read
// from it, and words that say what happened.
struct RefusedStatement {
    std::string sql;
    int code;
    std::string description;
};

inline std::vector<RefusedStatement> refusedStatements()
{
    const std::string noStatement = "SQLite error 0: the SQL text holds no statement, only blanks, comments or "
                                    "semicolons: send one statement, such as a SELECT.";
    const std::string tooLarge =
        "SQLite error 7: the statement is too large to compile: its program would pass SQLite's limit of operations "
        "for an agent's statement; make it simpler, with fewer references to common table expressions and views, "
        "smaller views or fewer terms";
    const std::string outOfMemory =
        "SQLite error 7: out of memory: the statement needed more than its 128 MiB of memory and was stopped";
    return {
        {"-- only a comment", 0, noStatement},
        {" ;; /* c */ ;\n", 0, noStatement},
        // SQLite reports a program past its limit as out of memory, though nothing ran out: 114,677
        // operations in 12 MB, and 458,741 (1 KB of SQL, 14 levels) in 40 MB.
        {cteScalarFanOut(2, 12, "NOT MATERIALIZED "), 7, tooLarge},
        {cteScalarFanOut(2, 14, "NOT MATERIALIZED "), 7, tooLarge},
        // What does run out of the statement's memory, while it is prepared (copies of 218 MB) and
        // while it runs (a sort of 180 MB).
        {cteFanOut(4, 9, "MATERIALIZED "), 7, outOfMemory},
        {"WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 3000) "
         "SELECT randomblob(60000) AS b FROM r ORDER BY b",
         7, outOfMemory},
    };
}

} // namespace quillbrook::support
