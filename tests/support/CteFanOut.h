#pragma once

#include <string>

namespace quillbrook::support {

// A statement whose CTE names each refer to the one below `refs` times, `levels` deep. SQLite
// copies every reference while it prepares the statement, so the work before the first step
// grows as refs to the power of levels; count(*) of the top is 1.
inline std::string cteFanOut(int refs, int levels, const std::string &hint)
{
    std::string sql = "WITH c0(x) AS (SELECT 1)";
    for (int level = 1; level <= levels; ++level) {
        sql += ", c" + std::to_string(level) + " AS " + hint + "(SELECT 1 AS x FROM ";
        for (int ref = 0; ref < refs; ++ref)
            sql += (ref == 0 ? "c" : ",c") + std::to_string(level - 1);
        sql += ")";
    }
    return sql + " SELECT count(*) FROM c" + std::to_string(levels);
}

// The same fan-out in scalar subqueries: each level's one row is the sum of `refs` subqueries of
// the one below, so the top is refs to the power of levels. NOT MATERIALIZED, SQLite codes every
// subquery anew: the program grows as refs to the power of levels, its copies of the tree little.
inline std::string cteScalarFanOut(int refs, int levels, const std::string &hint)
{
    std::string sql = "WITH c0(x) AS (SELECT 1)";
    for (int level = 1; level <= levels; ++level) {
        sql += ", c" + std::to_string(level) + " AS " + hint + "(SELECT ";
        for (int ref = 0; ref < refs; ++ref)
            sql += (ref == 0 ? "" : " + ") + std::string("(SELECT x FROM c") + std::to_string(level - 1) + ")";
        sql += " AS x)";
    }
    return sql + " SELECT x FROM c" + std::to_string(levels);
}

} // namespace quillbrook::support
