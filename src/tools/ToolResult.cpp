#include "tools/Tools.h"

namespace quillbrook::tools {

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

std::string ToolResult::encoded() &&
{
    // The members in key order, as the compact writer puts them: "content", "isError",
    // "structuredContent". The structured content is the reply's text itself, which the reply
    // encoder wrote compact, sorted and valid UTF-8: exactly what writing its tree would give.
    const nlohmann::json item(std::move(text));
    const std::string &itemText = item.get_ref<const std::string &>();
    std::string out;
    out.reserve(2 * itemText.size() + 96);
    out.append(R"({"content":[{"text":)");
    nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char, std::string>(out),
                                                        ' ', nlohmann::json::error_handler_t::replace);
    writer.dump(item, false, false, 0);
    out.append(R"(,"type":"text"}])");
    if (isError)
        out.append(R"(,"isError":true)");
    if (structured)
        out.append(R"(,"structuredContent":)").append(itemText);
    out.push_back('}');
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
