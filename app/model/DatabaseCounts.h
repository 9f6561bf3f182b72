#pragma once

#include "database/QueryResult.h"

#include <optional>

namespace quillbrook::app {

// The numbers of accounts and transactions in the first row of the setup check's count query.
struct DatabaseCounts {
    long long accounts = 0;
    long long transactions = 0;

    // Nothing unless the result has a first row whose first two values are integers.
    static std::optional<DatabaseCounts> read(const QueryResult &result);

    bool operator==(const DatabaseCounts &) const = default;
};

} // namespace quillbrook::app
