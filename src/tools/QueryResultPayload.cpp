/*
 * Copies a query result into the sql_query payload and encodes it. The constructor keeps the
 * column names, the truncated flag and every value wrapped in a Cell. The recordJson overloads
 * turn each cell into one JSON value of its own kind.
 */
#include "tools/QueryResultPayload.h"

#include "tools/RecordJson.h"

namespace quillbrook::tools {

QueryResultPayload::QueryResultPayload(const QueryResult &result) : columns(result.columns), truncated(result.truncated)
{
    rows.reserve(result.rows.size());
    for (const auto &row : result.rows) {
        std::vector<Cell> cells;
        cells.reserve(row.size());
        for (const SQLValue &value : row)
            cells.push_back(Cell{value});
        rows.push_back(std::move(cells));
    }
}

nlohmann::json recordJson(const QueryResultPayload::Cell &cell)
{
    switch (cell.value.kind()) {
    case SQLValue::Kind::integer:
        return *cell.value.ifInteger();
    case SQLValue::Kind::real:
        return *cell.value.ifReal();
    case SQLValue::Kind::text:
        return *cell.value.ifText();
    case SQLValue::Kind::blob:
        // Only the size is written: a 10-byte blob becomes "<blob 10 bytes>", the same text that
        // encodedCellSize counts when it fits the reply.
        return "<blob " + std::to_string(cell.value.ifBlob()->size()) + " bytes>";
    case SQLValue::Kind::null:
        break;
    }
    return nullptr;
}

nlohmann::json recordJson(const QueryResultPayload &payload)
{
    nlohmann::json json = nlohmann::json::object();
    json["columns"] = recordJson(payload.columns);
    json["rows"] = recordJson(payload.rows);
    json["truncated"] = payload.truncated;
    return json;
}

} // namespace quillbrook::tools
