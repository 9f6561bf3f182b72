/*
 * Bounds, builds and frames JSON-RPC messages. excessOf checks raw text against the depth and
 * value limits before any parse. encodeResultResponse wraps a pre-written result in the same
 * framing encode() gives resultResponse. idAtStart recovers a request id from a line's readable
 * start through StartReader. resultRoom and the limit texts derive from maxWrittenMessageBytes.
 */
#include "protocol/JsonRpc.h"

namespace quillbrook::protocol::jsonrpc {

Excess excessOf(std::string_view text)
{
    std::size_t depth = 0;
    // The count starts at one because bare "42" is still a value. {"a":1,"b":2} counts 1, plus 1
    // for the brace, 2 for the colons and 1 for the comma, giving 5.
    std::size_t values = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // Inside a string only escapes and the closing quote matter, so brackets and commas in
            // text count for nothing. A backslash hides the next byte, so \" does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxNestingDepth)
                return Excess::depth;
            [[fallthrough]];
        case ',':
        case ':':
            if (++values > maxValueCount)
                return Excess::values;
            break;
        case ']':
        case '}':
            // Stray closing brackets never take depth below zero: the scan checks the bounds only,
            // not validity.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return Excess::none;
}

std::string excessMessage(Excess excess)
{
    if (excess == Excess::depth)
        return "Parse error: JSON nested deeper than " + std::to_string(maxNestingDepth) + " levels";
    return "Parse error: JSON holding more than " + std::to_string(maxValueCount) + " values";
}

std::string encode(const nlohmann::json &message)
{
    // Indent -1 writes compactly, and ensure_ascii false keeps non-ASCII as UTF-8. The replace
    // handler puts U+FFFD in place of invalid UTF-8 instead of throwing.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json resultResponse(const nlohmann::json &id, nlohmann::json result)
{
    nlohmann::json response = nlohmann::json::object();
    response["jsonrpc"] = "2.0";
    response["id"] = id;
    response["result"] = std::move(result);
    return response;
}

namespace {

// A response with a result, in the order encode() sorts its members: "id", "jsonrpc", "result".
constexpr std::string_view beforeId = R"({"id":)";
constexpr std::string_view beforeResult = R"(,"jsonrpc":"2.0","result":)";
constexpr std::string_view afterResult = "}";

} // namespace

std::size_t resultRoom(std::size_t idBytes)
{
    // The + 1 is the line break. For an id written as 1, the framing is 6 + 1 + 26 + 1 + 1 = 35
    // bytes, which leaves 8388608 - 35 = 8388573 for the result.
    const std::size_t framing = beforeId.size() + idBytes + beforeResult.size() + afterResult.size() + 1;
    return framing < maxWrittenMessageBytes ? maxWrittenMessageBytes - framing : 0;
}

std::string messageLimit()
{
    return "message of at most " + std::to_string(maxWrittenMessageBytes / (1024 * 1024))
        + " MiB, the most MCP clients read";
}

std::string beyondMessageLimit(std::size_t bytes)
{
    return std::to_string(bytes) + " bytes long, more than fits in one " + messageLimit();
}

std::string encodeResultResponse(const nlohmann::json &id, std::string result)
{
    // The framing goes before the moved-in result and the brace after it, in the member order
    // encode() sorts into.
    result.insert(0, std::string(beforeId) + encode(id) + std::string(beforeResult));
    result.append(afterResult);
    return result;
}

namespace {

// Reads the start of a JSON text value by value, without building anything.
class StartReader {
public:
    explicit StartReader(std::string_view text) : m_text(text) {}

    bool take(char c)
    {
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // The text of the next string, quotes included; empty when it does not end within the text.
    std::string_view string()
    {
        skipSpace();
        const std::size_t begin = m_at;
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return {};
        // A backslash skips the byte after it, so an escaped quote never ends the string. Running
        // out of text returns empty, which callers read as failure.
        for (++m_at; m_at < m_text.size(); ++m_at) {
            if (m_text[m_at] == '\\')
                ++m_at;
            else if (m_text[m_at] == '"')
                return m_text.substr(begin, ++m_at - begin);
        }
        return {};
    }
    // The text of the next value, when it ends within the text (a scalar must be followed by
    // something, or it may go on); empty when it does not.
    std::string_view value()
    {
        skipSpace();
        if (m_at >= m_text.size())
            return {};
        if (m_text[m_at] == '"')
            return string();
        const std::size_t begin = m_at;
        std::size_t depth = 0;
        // Nested strings are skipped whole and brackets change the depth. The value ends at the
        // bracket that brings the depth back to zero, or at depth zero at a comma, closing bracket
        // or white space, which stays unread. In {"id":12,...} the value is 12.
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '"') {
                if (string().empty())
                    return {};
                continue;
            }
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']' || c == ',') {
                if (depth == 0)
                    return m_text.substr(begin, m_at - begin);
                if (c != ',' && --depth == 0) {
                    ++m_at;
                    return m_text.substr(begin, m_at - begin);
                }
            } else if (depth == 0 && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
                return m_text.substr(begin, m_at - begin);
            }
            ++m_at;
        }
        // Reaching the end means the value may go on past the readable start, so nothing is
        // returned.
        return {};
    }

private:
    void skipSpace()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\r'
                                        || m_text[m_at] == '\n'))
            ++m_at;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

nlohmann::json idAtStart(std::string_view start)
{
    StartReader reader(start);
    if (!reader.take('{'))
        return nullptr;
    // Members are read in order until "id" turns up; a malformed or cut-off member before it ends
    // the search with null.
    for (bool first = true;; first = false) {
        if (!first && !reader.take(','))
            return nullptr;
        const std::string_view key = reader.string();
        if (key.empty() || !reader.take(':'))
            return nullptr;
        const std::string_view value = reader.value();
        if (value.empty())
            return nullptr;
        if (nlohmann::json::parse(key, nullptr, false) != "id")
            continue;
        nlohmann::json id = nlohmann::json::parse(value, nullptr, false);
        // Only a string or a number is taken as an id; null, booleans, objects and arrays give
        // null.
        if (id.is_string() || id.is_number())
            return id;
        return nullptr;
    }
}

nlohmann::json errorResponse(const nlohmann::json &id, int code, std::string_view message)
{
    nlohmann::json error = nlohmann::json::object();
    error["code"] = code;
    error["message"] = std::string(message);
    nlohmann::json response = nlohmann::json::object();
    response["jsonrpc"] = "2.0";
    response["id"] = id;
    response["error"] = std::move(error);
    return response;
}

} // namespace quillbrook::protocol::jsonrpc
