#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string_view>
#include <utility>

// Small builders of property schemas, shared by the tool and record schemas.
namespace quillbrook::tools::OutputSchema::properties {

inline nlohmann::json typed(std::string_view type) { return {{"type", type}}; }

inline nlohmann::json integer() { return typed("integer"); }
inline nlohmann::json number() { return typed("number"); }
inline nlohmann::json text() { return typed("string"); }
inline nlohmann::json boolean() { return typed("boolean"); }
// A calendar day, "YYYY-MM-DD".
inline nlohmann::json day() { return {{"type", "string"}, {"format", "date"}}; }
// A point in time as an ISO 8601 date-time.
inline nlohmann::json instant() { return {{"type", "string"}, {"format", "date-time"}}; }
inline nlohmann::json arrayOf(const nlohmann::json &items) { return {{"type", "array"}, {"items", items}}; }

inline nlohmann::json described(nlohmann::json schema, std::string_view description) {
    schema["description"] = description;
    return schema;
}

// A property map from name and schema pairs.
inline nlohmann::json map(std::initializer_list<std::pair<std::string_view, nlohmann::json>> entries) {
    nlohmann::json result = nlohmann::json::object();
    for (const auto &[name, schema] : entries)
        result[std::string(name)] = schema;
    return result;
}

} // namespace quillbrook::tools::OutputSchema::properties
