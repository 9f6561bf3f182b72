#pragma once

#include "database/QueryResult.h"
#include "database/SQLValue.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace quillbrook::tools {

// The payload of "sql_query": {"columns": [...], "rows": [[...], ...], "truncated": bool}, all
// three always written. Each cell is one JSON value of its own kind, whatever the other cells of
// its column hold: an integer, a number, a string, "<blob N bytes>" for a blob (the bytes are
// never written) or null.
struct QueryResultPayload {
    struct Cell {
        SQLValue value;

        bool operator==(const Cell &) const = default;
    };

    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
    bool truncated = false;

    QueryResultPayload() = default;
    explicit QueryResultPayload(const QueryResult &result);
};

// A real that is not finite is written as it is; the reply encoding then refuses the reply.
nlohmann::json recordJson(const QueryResultPayload::Cell &cell);
nlohmann::json recordJson(const QueryResultPayload &payload);

} // namespace quillbrook::tools
