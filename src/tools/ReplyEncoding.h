#pragma once

#include "database/Error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// The JSON step of every successful tool call. Tools::json() (declared in Tools.h, defined in
// ReplyEncoding.cpp) wraps a payload's JSON in the reply envelope and writes it once as text,
// which the call's result carries as its text and as its structured content.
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

// A reply longer than fits in the message that would carry it (protocol::ReplyTurn::resultRoom):
// MCP clients read no longer lines.
class ReplyTooLargeError : public Error {
public:
    // `bytes`: the tool result's length as it would be written; 0 when the reply was stopped before
    // it was made whole, its length unknown.
    explicit ReplyTooLargeError(std::size_t bytes, std::string advice = {})
        : m_bytes(bytes), m_advice(std::move(advice))
    {
    }

    // "The reply would be 9437265 bytes long, more than fits in one message of at most 8 MiB, the
    // most MCP clients read." ("The reply would be longer than fits in one message of …" without
    // its length) and the advice on how to ask for less, when there is one.
    std::string description() const override;

    std::size_t bytes() const { return m_bytes; }
    // The same error, saying how to ask for less ("Pass fewer `ids` at a time.").
    ReplyTooLargeError advising(std::string advice) const { return ReplyTooLargeError(m_bytes, std::move(advice)); }

private:
    std::size_t m_bytes;
    std::string m_advice;
};

// The length of a JSON text and how many of its bytes are quotes or backslashes. A tool result
// carries a reply's text twice (ToolResult::encoded()): as it stands as the structured content, and
// as its text item, a JSON string in which each quote and backslash is escaped once more (the
// text's other bytes are printable or UTF-8: the encoder escaped control characters already).
struct JsonTextSize {
    std::size_t bytes = 0;
    std::size_t quotesAndBackslashes = 0;

    // What the text takes in a tool result.
    std::size_t inToolResult() const { return 2 * bytes + quotesAndBackslashes; }
    JsonTextSize &operator+=(const JsonTextSize &other)
    {
        bytes += other.bytes;
        quotesAndBackslashes += other.quotesAndBackslashes;
        return *this;
    }
};
JsonTextSize jsonTextSize(std::string_view text);

// The compact JSON text of a reply: keys of every object in ascending order, "/" not escaped,
// non-ASCII written as UTF-8, invalid UTF-8 replaced by U+FFFD. Throws ReplyEncodingError when
// any number in the tree is not finite.
std::string replyText(const nlohmann::json &reply);
// The same for an object `payload` with the members of the object `envelope` among its own (the
// envelope's value where both have a key), as if they were one object.
std::string replyText(const nlohmann::json &payload, const nlohmann::json &envelope);

// What a reply holds while it is made and sent, for its turn in the message budget: its text
// several times over (the result's values, the payload's tree, the reply's text, the framed
// response with the text twice in it) and a few dozen bytes for each value of it.
inline constexpr std::size_t replyTextCopies = 6;
inline constexpr std::size_t replyValueCost = 96;
std::size_t replyFootprint(std::size_t textBytes, std::size_t values);

} // namespace quillbrook::tools
