#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace quillbrook::protocol {

// What a request handler answers with: a JSON value, or the result already written as compact
// JSON text, which the server puts into the response as it stands. The second form lets a large
// answer be written once, without a tree of it to write it from.
class HandlerResult {
public:
    HandlerResult(nlohmann::json value) : m_value(std::move(value)) {}

    // `text` must be one compact JSON value, written as jsonrpc::encode() writes.
    static HandlerResult encoded(std::string text)
    {
        HandlerResult result{nlohmann::json()};
        result.m_text = std::move(text);
        return result;
    }

    // The result as text (written now unless it was given as text); leaves this result empty.
    std::string takeText();

private:
    nlohmann::json m_value;
    std::optional<std::string> m_text;
};

} // namespace quillbrook::protocol
