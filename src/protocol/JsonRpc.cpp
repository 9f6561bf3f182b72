#include "protocol/JsonRpc.h"

namespace quillbrook::protocol::jsonrpc {

Excess excessOf(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t values = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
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
