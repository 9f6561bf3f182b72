#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace quillbrook {

// The versions of MoneyMoney's schema ("PRAGMA user_version") this system was built and
// checked against. Other versions are read all the same, with a warning to the user.
namespace KnownSchema {

inline constexpr std::array<std::int64_t, 1> userVersions{220};

// Tables every version of MoneyMoney's database has and every tool reads: a database without
// them is some other database, whatever its user version.
inline constexpr std::array<std::string_view, 5> requiredTables{"account_groups", "accounts", "category_groups",
                                                                "categories", "transactions"};

constexpr bool isKnown(std::int64_t userVersion)
{
    return std::find(userVersions.begin(), userVersions.end(), userVersion) != userVersions.end();
}

} // namespace KnownSchema

} // namespace quillbrook
