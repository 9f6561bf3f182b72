#include "tools/Tools.h"

namespace quillbrook::tools {

ToolResult ToolResult::error(const std::string &message)
{
    ToolResult result;
    result.content = nlohmann::json::array({{{"type", "text"}, {"text", message}}});
    result.isError = true;
    return result;
}

nlohmann::json ToolResult::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    json["content"] = content;
    if (structuredContent)
        json["structuredContent"] = *structuredContent;
    // Left out rather than written as false.
    if (isError)
        json["isError"] = true;
    return json;
}

} // namespace quillbrook::tools
