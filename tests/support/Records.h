#pragma once

// Helpers for comparing records with what the sample database holds.

#include "database/Day.h"
#include "fixtures/FixtureFacts.h"

#include <cstdint>
#include <vector>

namespace quillbrook::support {

// The ids of records (anything with a member `id`), in their order.
template <typename Record> std::vector<std::int64_t> idsOf(const std::vector<Record> &records)
{
    std::vector<std::int64_t> ids;
    for (const auto &record : records)
        ids.push_back(record.id);
    return ids;
}

// The day of a calendar date.
inline Day dayOf(int year, unsigned month, unsigned day) { return Day(fixtures::day(year, month, day)); }

} // namespace quillbrook::support
