#include "tools/Tools.h"

#include "tools/ReplyEncoding.h"

#include <string_view>

namespace quillbrook::tools {

namespace {

// The members in key order, as the compact writer puts them: "content", "isError",
// "structuredContent".
constexpr std::string_view beforeText = R"({"content":[{"text":)";
constexpr std::string_view afterText = R"(,"type":"text"}])";
constexpr std::string_view errorFlag = R"(,"isError":true)";
constexpr std::string_view beforeStructured = R"(,"structuredContent":)";
constexpr std::string_view afterAll = "}";
// The response's members around a result, with an id of a few dozen bytes.
constexpr std::size_t framingRoom = 128;

} // namespace

ToolResult ToolResult::error(const std::string &message)
{
    ToolResult result;
    result.text = message;
    result.isError = true;
    return result;
}

ToolResult ToolResult::reply(std::string json)
{
    ToolResult result;
    result.text = std::move(json);
    result.structured = true;
    return result;
}

nlohmann::json ToolResult::content() const
{
    return nlohmann::json::array({{{"type", "text"}, {"text", text}}});
}

std::optional<nlohmann::json> ToolResult::structuredContent() const
{
    if (!structured)
        return std::nullopt;
    return nlohmann::json::parse(text);
}

std::size_t ToolResult::encodedReplySize(std::string_view json)
{
    // The text item is the reply's text quoted, each quote and backslash escaped.
    return beforeText.size() + 2 + afterText.size() + beforeStructured.size() + afterAll.size()
        + jsonTextSize(json).inToolResult();
}

std::string ToolResult::encoded() &&
{
    // The structured content is the reply's text itself, which the reply encoder wrote compact,
    // sorted and valid UTF-8: exactly what writing its tree would give.
    const nlohmann::json item(std::move(text));
    const std::string &itemText = item.get_ref<const std::string &>();
    std::string out;
    // Its whole length, and room for the response's framing around it (jsonrpc::encodeResultResponse
    // inserts it in place): a buffer that grows doubles, and a large reply would be copied into one
    // of twice its size.
    const std::size_t measured =
        encodedBytes && structured && !isError ? *encodedBytes : encodedReplySize(itemText) + errorFlag.size();
    out.reserve(measured + framingRoom);
    out.append(beforeText);
    nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char, std::string>(out),
                                                        ' ', nlohmann::json::error_handler_t::replace);
    writer.dump(item, false, false, 0);
    out.append(afterText);
    if (isError)
        out.append(errorFlag);
    if (structured)
        out.append(beforeStructured).append(itemText);
    out.append(afterAll);
    return out;
}

nlohmann::json ToolResult::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    json["content"] = content();
    if (structured)
        json["structuredContent"] = *structuredContent();
    // Left out rather than written as false.
    if (isError)
        json["isError"] = true;
    return json;
}

} // namespace quillbrook::tools
