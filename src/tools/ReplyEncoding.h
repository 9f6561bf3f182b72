#pragma once

#include "database/Error.h"

#include <nlohmann/json.hpp>

#include <string>

// The JSON step of every successful tool call. Tools::json() (declared in Tools.h, defined in
// ReplyEncoding.cpp) wraps a payload's JSON in the reply envelope and returns it as text and as
// structured content; replyText() is the one encoder behind it.
namespace quillbrook::tools {

// A reply that JSON cannot carry: a number that is not finite (nlohmann would write null).
class ReplyEncodingError : public Error {
public:
    // `location` is the JSON pointer of the value ("/rows/0/1").
    explicit ReplyEncodingError(std::string location) : m_location(std::move(location)) {}

    // "The reply could not be encoded: the number at /rows/0/1 is not finite."
    std::string description() const override;

    const std::string &location() const { return m_location; }

private:
    std::string m_location;
};

// The compact JSON text of a reply: keys of every object in ascending order, "/" not escaped,
// non-ASCII written as UTF-8, invalid UTF-8 replaced by U+FFFD. Throws ReplyEncodingError when
// any number in the tree is not finite.
std::string replyText(const nlohmann::json &reply);

} // namespace quillbrook::tools
