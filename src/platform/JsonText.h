#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook::platform {

// Documents nested deeper than this are refused: parsing is iterative, but
// copying and writing a JSON tree recurse once per level.
inline constexpr std::size_t maxJsonDepth = 64;

// Parses `text` as one JSON object (valid UTF-8, nested at most `maxDepth`
// levels). Anything else (other JSON values included) gives nothing, and then
// `problem`, when given, says why in words ("parse error at line 1, column 9:
// …"); never throws.
std::optional<nlohmann::json> parseJsonObject(std::string_view text, std::size_t maxDepth = maxJsonDepth,
                                              std::string *problem = nullptr) noexcept;

} // namespace quillbrook::platform
