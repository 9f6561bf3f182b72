#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quillbrook::platform {

// The text of one JSON object, edited member by member. Setting or removing a member changes the
// bytes of that member only: every other member keeps its value exactly as written (also a number
// no double can hold, or a string with escapes), the members keep their order and the text its
// layout. A new member goes last, laid out like the one before it.
class JsonObjectText {
public:
    // An object without members, as a new file holds it.
    JsonObjectText();
    // `text` must hold one JSON object, as parseJsonObject() accepts it; a byte order mark and white
    // space around the object stay. Throws std::invalid_argument for anything else.
    explicit JsonObjectText(std::string text);

    // Gives every member named `key` the value `value`, or adds one when there is none.
    void set(std::string_view key, const nlohmann::json &value);
    // Removes every member named `key`; nothing when there is none.
    void remove(std::string_view key);

    const std::string &text() const { return m_text; }

private:
    std::string m_text;
};

} // namespace quillbrook::platform
