#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace quillbrook {

// The versions of MoneyMoney's schema ("PRAGMA user_version") this system was built and
// checked against. Other versions are read all the same, with a warning to the user.
namespace KnownSchema {

inline constexpr std::array<std::int64_t, 1> userVersions{220};

constexpr bool isKnown(std::int64_t userVersion)
{
    return std::find(userVersions.begin(), userVersions.end(), userVersion) != userVersions.end();
}

} // namespace KnownSchema

} // namespace quillbrook
