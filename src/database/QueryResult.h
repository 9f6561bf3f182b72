#pragma once

#include "database/SQLValue.h"

#include <string>
#include <vector>

namespace quillbrook {

// The rows of one statement, read completely.
struct QueryResult {
    // Result column names in result order, as SQLite reports them.
    std::vector<std::string> columns;
    // One SQLValue per column in each row.
    std::vector<std::vector<SQLValue>> rows;
    // The statement had more rows than the row limit allowed.
    bool truncated = false;

    bool operator==(const QueryResult &) const = default;
};

} // namespace quillbrook
