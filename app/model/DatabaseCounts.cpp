/*
 * Reads the setup check's count query result into account and transaction counts, refusing
 * malformed rows.
 */
#include "model/DatabaseCounts.h"

namespace quillbrook::app {

std::optional<DatabaseCounts> DatabaseCounts::read(const QueryResult &result)
{
    // An empty result or a one-column row gives nothing.
    if (result.rows.empty() || result.rows.front().size() < 2)
        return std::nullopt;
    const std::int64_t *accounts = result.rows.front()[0].ifInteger();
    const std::int64_t *transactions = result.rows.front()[1].ifInteger();
    if (!accounts || !transactions)
        return std::nullopt;
    return DatabaseCounts{*accounts, *transactions};
}

} // namespace quillbrook::app
